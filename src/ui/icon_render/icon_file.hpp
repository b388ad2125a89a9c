// The program's icon as a Windows icon file (.ico), the source of kesp-ui.exe's icon group: the
// drawing in its own colours at each size, as 32-bit images with alpha.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kesp::ui::icon {

// The sizes of the program's icon group, smallest first.
inline constexpr std::array<std::uint32_t, 8> kIconFileSizes = {16, 20, 24, 32, 40, 48, 64, 256};

// The file's bytes: the directory, then per size (in the order given, each 1 to 256) one
// uncompressed 32-bit image: its bitmap header, blue-green-red-alpha rows with straight alpha,
// bottom row first, and the 1-bit mask that is set where a pixel is fully transparent.
[[nodiscard]] std::vector<std::uint8_t> icon_file(std::span<const std::uint32_t> sizes);

}  // namespace kesp::ui::icon
