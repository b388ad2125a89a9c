/*
 * Checks the pixel arithmetic that needs no shell: how a mask fills in alpha, and which sizes and
 * buffers count as an icon.
 */
#include "ui/details/program_icon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kesp::ui::details {
namespace {

// One pixel for each alpha given, with colours that differ by pixel: {0, 1} gives 10, 11, 12, 0,
// 20, 21, 22, 1. A misplaced write then shows in the comparison.
std::vector<std::uint8_t> pixels(std::initializer_list<std::uint8_t> alpha) {
  std::vector<std::uint8_t> out;
  std::uint8_t colour = 10;
  for (std::uint8_t a : alpha) {
    out.insert(out.end(), {colour, static_cast<std::uint8_t>(colour + 1),
                           static_cast<std::uint8_t>(colour + 2), a});
    colour = static_cast<std::uint8_t>(colour + 10);
  }
  return out;
}

TEST(ProgramIconPixels, MaskGivesAlphaOnlyWithoutAnAlphaChannel) {
  // Black mask (0) is the icon, white (255) is transparent.
  const std::vector<std::uint8_t> mask = {0, 0, 0, 0, 255, 255, 255, 0, 0, 9, 9, 9, 7, 0, 0, 0};
  auto colour = pixels({0, 0, 0, 0});
  // Only a mask pixel's first byte counts: 0, 9, 9, 9 still makes the third pixel opaque, and a 7
  // makes the fourth transparent just as 255 does.
  apply_mask_alpha(colour, mask);
  EXPECT_EQ(colour, (std::vector<std::uint8_t>{10, 11, 12, 255, 20, 21, 22, 0, 30, 31, 32, 255, 40,
                                               41, 42, 0}));
  // One non-zero alpha byte: the icon keeps its alpha.
  auto with_alpha = pixels({0, 1, 0, 0});
  const auto before = with_alpha;
  apply_mask_alpha(with_alpha, mask);
  EXPECT_EQ(with_alpha, before);
  // A shorter mask changes only the pixels both have.
  auto longer = pixels({0, 0, 0});
  apply_mask_alpha(longer, std::vector<std::uint8_t>{0, 0, 0, 0});
  EXPECT_EQ(longer, (std::vector<std::uint8_t>{10, 11, 12, 255, 20, 21, 22, 0, 30, 31, 32, 0}));
  EXPECT_FALSE(has_alpha(pixels({0, 0})));
  EXPECT_TRUE(has_alpha(pixels({0, 200})));
}

TEST(ProgramIconPixels, SizesAndUsableIcons) {
  EXPECT_EQ(pixel_bytes(32, 32), 4096u);
  EXPECT_EQ(pixel_bytes(0, 32), std::nullopt);
  EXPECT_EQ(pixel_bytes(32, -1), std::nullopt);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(pixel_bytes(kMax, 2), std::nullopt);
  // The byte count would be exactly 2^64, which wraps to 0 in 64 bits, although each side alone is
  // small enough.
  EXPECT_EQ(pixel_bytes(1LL << 31, 1LL << 31), std::nullopt);
  EXPECT_TRUE(usable(FileIcon{2, 2, std::vector<std::uint8_t>(16)}));
  EXPECT_TRUE(usable(FileIcon{2, 2, std::vector<std::uint8_t>(20)}));
  EXPECT_FALSE(usable(FileIcon{2, 2, std::vector<std::uint8_t>(15)}));
  EXPECT_FALSE(usable(FileIcon{0, 2, {}}));
}

}  // namespace
}  // namespace kesp::ui::details
