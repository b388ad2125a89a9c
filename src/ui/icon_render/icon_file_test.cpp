// The icon file: its directory and images as Windows reads them, each image the drawing's pixels,
// and the file in the tree (the source of kesp-ui.exe's icon group) what the drawing gives now.
#include "ui/icon_render/icon_file.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "ui/icon_render/icon_render.hpp"

namespace kesp::ui::icon {
namespace {

std::uint32_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return u16(b, at) | (u16(b, at + 2) << 16);
}

TEST(IconFile, DirectoryAndImagesAreTheDrawingAtEachSize) {
  const std::vector<std::uint8_t> file = icon_file(kIconFileSizes);
  ASSERT_GE(file.size(), 6u);
  EXPECT_EQ(u16(file, 0), 0u);
  EXPECT_EQ(u16(file, 2), 1u);
  ASSERT_EQ(u16(file, 4), kIconFileSizes.size());
  std::size_t next = 6 + 16 * kIconFileSizes.size();
  for (std::size_t n = 0; n < kIconFileSizes.size(); ++n) {
    const std::uint32_t size = kIconFileSizes[n];
    SCOPED_TRACE(size);
    const std::size_t entry = 6 + 16 * n;
    EXPECT_EQ(file.at(entry), size % 256);
    EXPECT_EQ(file.at(entry + 1), size % 256);
    EXPECT_EQ(u16(file, entry + 4), 1u);
    EXPECT_EQ(u16(file, entry + 6), 32u);
    const std::uint32_t bytes = u32(file, entry + 8);
    const std::uint32_t offset = u32(file, entry + 12);
    // The images follow one another without gaps, in the directory's order.
    ASSERT_EQ(offset, next);
    const std::uint32_t mask_row = (size + 31) / 32 * 4;
    ASSERT_EQ(bytes, 40 + size * size * 4 + mask_row * size);
    ASSERT_LE(std::size_t{offset} + bytes, file.size());
    next = std::size_t{offset} + bytes;

    EXPECT_EQ(u32(file, offset), 40u);
    EXPECT_EQ(u32(file, offset + 4), size);
    EXPECT_EQ(u32(file, offset + 8), 2 * size);
    EXPECT_EQ(u16(file, offset + 14), 32u);
    EXPECT_EQ(u32(file, offset + 16), 0u);

    const std::vector<std::uint8_t> rgba = render_straight(size, std::nullopt, false);
    const std::size_t pixels = offset + 40;
    const std::size_t mask = pixels + std::size_t{size} * size * 4;
    std::size_t transparent = 0;
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::size_t from = (std::size_t{y} * size + x) * 4;
        // Rows bottom first, blue-green-red-alpha.
        const std::size_t to = pixels + (std::size_t{size - 1 - y} * size + x) * 4;
        ASSERT_EQ(file[to], rgba[from + 2]) << x << "," << y;
        ASSERT_EQ(file[to + 1], rgba[from + 1]) << x << "," << y;
        ASSERT_EQ(file[to + 2], rgba[from]) << x << "," << y;
        ASSERT_EQ(file[to + 3], rgba[from + 3]) << x << "," << y;
        const std::uint8_t bits = file[mask + std::size_t{size - 1 - y} * mask_row + x / 8];
        const bool masked = (bits & (0x80u >> (x % 8))) != 0;
        ASSERT_EQ(masked, rgba[from + 3] == 0) << x << "," << y;
        if (masked) ++transparent;
      }
    }
    // The shield leaves the corners clear and covers the middle.
    EXPECT_GT(transparent, 0u);
    EXPECT_LT(transparent, std::size_t{size} * size / 2);
  }
  EXPECT_EQ(next, file.size());
}

#ifdef KESP_UI_ICON_FILE
// After a change to the drawing: build/linux/bin/kesp-ui-icon-file src/ui/main/kesp-ui.ico
TEST(IconFile, TheFileInTheTreeIsWhatTheDrawingGives) {
  std::ifstream in(KESP_UI_ICON_FILE, std::ios::binary);
  ASSERT_TRUE(in) << KESP_UI_ICON_FILE;
  const std::vector<std::uint8_t> stored{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
  EXPECT_TRUE(stored == icon_file(kIconFileSizes))
      << KESP_UI_ICON_FILE
      << " is not what the drawing gives now; write it anew with kesp-ui-icon-file";
}
#endif

}  // namespace
}  // namespace kesp::ui::icon
