/*
 * Does the byte arithmetic on 32-bit icon pixels, where every fourth byte is alpha: filling alpha
 * from a mask and checking sizes.
 */
#include "ui/details/program_icon.hpp"

#include <algorithm>
#include <limits>

namespace kesp::ui::details {

bool has_alpha(std::span<const std::uint8_t> pixels) {
  for (std::size_t i = 3; i < pixels.size(); i += 4) {
    if (pixels[i] != 0) return true;
  }
  return false;
}

void apply_mask_alpha(std::span<std::uint8_t> colour, std::span<const std::uint8_t> mask) {
  if (has_alpha(colour)) return;
  const std::size_t pixels = colour.size() / 4;
  const std::size_t shared = std::min(pixels, mask.size() / 4);
  for (std::size_t i = 0; i < shared; ++i) {
    colour[i * 4 + 3] = mask[i * 4] == 0 ? 255 : 0;
  }
}

std::optional<std::size_t> pixel_bytes(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const auto w = static_cast<std::uint64_t>(width);
  const auto h = static_cast<std::uint64_t>(height);
  constexpr std::uint64_t kMax = std::numeric_limits<std::size_t>::max();
  // Divides rather than multiplies, so no step can wrap: the first test makes w * 4 fit, and only
  // then is it the divisor for h. 32 x 32 passes and gives 4096.
  if (w > kMax / 4 || h > kMax / (w * 4)) return std::nullopt;
  return static_cast<std::size_t>(w * 4 * h);
}

bool usable(const FileIcon& icon) {
  const auto bytes = pixel_bytes(icon.width, icon.height);
  return bytes && icon.pixels.size() >= *bytes;
}

}  // namespace kesp::ui::details
