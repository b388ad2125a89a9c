// The program's icon as pixels: the SVG text of the drawings rendered by Qt Svg, for the tray
// (straight-alpha bytes) and for the windows (an image). Nothing is cached: each call parses and
// renders anew, and callers keep what they need.
#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/icon/icon.hpp"

namespace kesp::ui::icon {

// size x size pixels, premultiplied RGBA (QImage::Format_RGBA8888_Premultiplied), the drawing
// scaled by size / its width. A size of 0, or one too large for an image, ends the program.
[[nodiscard]] QImage render_rgba(std::uint32_t size, std::optional<Tint> tint, bool dot);

// The same as size x size x 4 bytes, red, green, blue, alpha with straight alpha, rows top first;
// a fully transparent pixel is 0, 0, 0, 0.
[[nodiscard]] std::vector<std::uint8_t> render_straight(std::uint32_t size,
                                                        std::optional<Tint> tint, bool dot);

// The icon in its own colours as an image for windows and the header's logo: size x size,
// straight alpha (QImage::Format_ARGB32, blue, green, red, alpha in memory), a device pixel
// ratio of 1. None when the pixels cannot be had.
[[nodiscard]] std::optional<QImage> app_icon_image(std::uint32_t size);

}  // namespace kesp::ui::icon
