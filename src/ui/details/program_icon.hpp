// A program's own icon as the shell gives it (its first icon, else the generic icon of programs),
// as 32-bit pixels with an alpha channel even where the icon has only a mask.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kesp::ui::details {

struct FileIcon {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // width x height pixels, rows top first, each pixel blue, green, red, alpha.
  std::vector<std::uint8_t> pixels;
  friend bool operator==(const FileIcon&, const FileIcon&) = default;
};

// The size the program store asks for.
inline constexpr std::int32_t kStoreIconSize = 32;

// The icon of `path` at `size` pixels: none when none could be read (always none here, where no
// shell gives icons). Blocking.
[[nodiscard]] std::optional<FileIcon> program_icon(std::string_view path, std::int32_t size);

#if defined(_WIN32)
// The pixels of a bitmap (an HBITMAP) as 32-bit rows top first, in the layout of FileIcon; none
// unless the system copies all `height` lines.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> read_bitmap_pixels(void* bitmap,
                                                                          std::int32_t width,
                                                                          std::int32_t height);
#endif

// Whether any pixel's alpha byte is not 0.
[[nodiscard]] bool has_alpha(std::span<const std::uint8_t> pixels);

// An icon without alpha (every alpha byte 0) takes its alpha from the mask: 255 where the mask
// pixel's first byte is 0, else 0 (the mask is white where the icon is transparent), for the
// pixels both images have. Any other icon keeps its alpha.
void apply_mask_alpha(std::span<std::uint8_t> colour, std::span<const std::uint8_t> mask);

// width x height x 4, or none when either is not above 0 or the count overflows.
[[nodiscard]] std::optional<std::size_t> pixel_bytes(std::int64_t width, std::int64_t height);

// Whether an icon can be made into an image: sizes above 0 and at least width x height x 4 bytes.
[[nodiscard]] bool usable(const FileIcon& icon);

}  // namespace kesp::ui::details
