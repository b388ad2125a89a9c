// The program's own icon, a shield of bricks, as SVG text: three drawings of one design (a
// detailed one for large sizes and two pixel-aligned ones for 16 to 20 and 24 pixels), the
// bricks recoloured by a tint and an optional status dot. The tray's choice of size, tint and dot
// is here too; rendering the text to pixels is the UI toolkit's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/enums.hpp"

namespace kesp::ui::icon {

struct Tint {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Tint&, const Tint&) = default;
};

// The drawings, by the width of their view box.
enum class Drawing : std::uint8_t { Small16, Medium24, Large256 };

// Up to 20 px the 16-unit drawing, 21 to 28 the 24-unit one, 29 and more the 256-unit one.
[[nodiscard]] Drawing drawing_for(std::uint32_t size);
// 16, 24 or 256: the drawing's width, so a render scales by size / this.
[[nodiscard]] std::uint32_t drawing_width(Drawing drawing);
[[nodiscard]] std::string_view drawing_source(Drawing drawing);

// "#rrggbb", lower-case digits.
[[nodiscard]] std::string colour_text(Tint colour);
// The light and dark brick colours of a tint: each channel towards white by 22 %, and darkened
// to 88 %, in single precision, rounded half away from zero.
[[nodiscard]] Tint light_shade(Tint tint);
[[nodiscard]] Tint dark_shade(Tint tint);
// The status dot of a drawing: one self-closing circle element.
[[nodiscard]] std::string dot_element(Drawing drawing);

// The drawing for `size`, its bricks in the shades of `tint` when given, the dot drawn last when
// `dot` is set.
[[nodiscard]] std::string svg_source(std::uint32_t size, std::optional<Tint> tint, bool dot);

// ---- the tray ----

// The bricks' tint by the profile while the service answers (blue without a profile), grey
// #8a8a8a while it does not.
[[nodiscard]] Tint tray_tint(bool reachable, std::optional<core::model::Profile> profile);

// What the tray icon is drawn from: its size, tint and dot.
struct TrayIconSpec {
  std::uint32_t size = 16;
  Tint tint;
  bool dot = false;
  friend bool operator==(const TrayIconSpec&, const TrayIconSpec&) = default;
};

// The dot shows while notifications are open.
[[nodiscard]] TrayIconSpec tray_icon_spec(std::uint32_t size, bool reachable,
                                          std::optional<core::model::Profile> profile,
                                          std::uint64_t open_notifications);

// 16 pixels scaled by dpi / 96, rounded to nearest, within 16 to 64; any 32-bit dpi.
[[nodiscard]] std::uint32_t tray_icon_size_for_dpi(std::uint32_t dpi);
// The size for the user's display scaling ("AppliedDPI" on Windows; 96 dpi here), read anew at
// every call; 16 when it cannot be read.
[[nodiscard]] std::uint32_t tray_icon_size();

// The display scaling the size comes from; none when it cannot be read.
[[nodiscard]] std::optional<std::uint32_t> applied_dpi();

}  // namespace kesp::ui::icon
