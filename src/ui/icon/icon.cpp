/*
 * Builds the shield icon as SVG text and derives the tray icon's size, tint and dot from the
 * program's state. A pixel size selects one of three constant drawings; svg_source copies it,
 * swaps the two brick colours for shades of the tint and inserts the dot before the closing tag.
 * All of this is plain text replacement, so the colour and tag constants must match the drawings
 * letter for letter. The functions keep no state between calls.
 */
#include "ui/icon/icon.hpp"

#include <algorithm>
#include <cmath>

#include "core/text/format.hpp"

namespace kesp::ui::icon {

namespace {

// The brick colours, which occur nowhere else in the drawings, so that a tint changes only them.
constexpr std::string_view kLightBrick = "#ff7a45";
// Must be spelled as in the drawings, lower case included; otherwise the replacement finds nothing
// and the bricks keep their own colour.
constexpr std::string_view kDarkBrick = "#d63a1f";
// May occur only once in a drawing, since a dot is inserted before each occurrence.
constexpr std::string_view kEnd = "</svg>";

// Rim and mortar lie on a grid of 8 units (one pixel at 32 px); the mortar, 8 wide, is centred
// on 8k + 4 and laid as a running bond.
constexpr std::string_view kSvg256 =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">)svg"
    R"svg(<defs>)svg"
    R"svg(<linearGradient id="bricks" x1="0" y1="0" x2="0" y2="1">)svg"
    R"svg(<stop offset="0" stop-color="#ff7a45"/><stop offset="1" stop-color="#d63a1f"/>)svg"
    R"svg(</linearGradient>)svg"
    R"svg(<clipPath id="inside">)svg"
    R"svg(<path d="M24 40 Q24 24 40 24 L216 24 Q232 24 232 40 L232 116 C232 176 190 218 128 242 C66 218 24 176 24 116 Z"/>)svg"
    R"svg(</clipPath>)svg"
    R"svg(</defs>)svg"
    R"svg(<path d="M24 40 Q24 24 40 24 L216 24 Q232 24 232 40 L232 116 C232 176 190 218 128 242 C66 218 24 176 24 116 Z" fill="url(#bricks)"/>)svg"
    R"svg(<g clip-path="url(#inside)" fill="none" stroke="#fff4ea" stroke-width="8">)svg"
    R"svg(<path d="M16 76 L240 76 M16 124 L240 124 M16 172 L240 172 M16 220 L240 220"/>)svg"
    R"svg(<path d="M124 16 L124 76 M76 76 L76 124 M172 76 L172 124 M124 124 L124 172 M76 172 L76 220 M172 172 L172 220 M124 220 L124 250"/>)svg"
    R"svg(</g>)svg"
    R"svg(<path d="M24 40 Q24 24 40 24 L216 24 Q232 24 232 40 L232 116 C232 176 190 218 128 242 C66 218 24 176 24 116 Z" fill="none" stroke="#1e2a44" stroke-width="16" stroke-linejoin="round"/>)svg"
    R"svg(</svg>)svg";

// Pixel-aligned: everything crisp but the two shield outlines.
constexpr std::string_view kSvg24 =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" shape-rendering="crispEdges">)svg"
    R"svg(<defs>)svg"
    R"svg(<linearGradient id="bricks" x1="0" y1="0" x2="0" y2="1">)svg"
    R"svg(<stop offset="0" stop-color="#ff7a45"/><stop offset="1" stop-color="#d63a1f"/>)svg"
    R"svg(</linearGradient>)svg"
    R"svg(<clipPath id="inside">)svg"
    R"svg(<path d="M2 4 Q2 2 4 2 L20 2 Q22 2 22 4 L22 11 C22 15.6 18.2 19.4 12 21.8 C5.8 19.4 2 15.6 2 11 Z"/>)svg"
    R"svg(</clipPath>)svg"
    R"svg(</defs>)svg"
    R"svg(<path d="M1 4 Q1 1 4 1 L20 1 Q23 1 23 4 L23 11 C23 16.3 19 20.4 12 23.1 C5 20.4 1 16.3 1 11 Z" fill="#1e2a44" shape-rendering="geometricPrecision"/>)svg"
    R"svg(<path d="M2 4 Q2 2 4 2 L20 2 Q22 2 22 4 L22 11 C22 15.6 18.2 19.4 12 21.8 C5.8 19.4 2 15.6 2 11 Z" fill="url(#bricks)" shape-rendering="geometricPrecision"/>)svg"
    R"svg(<g clip-path="url(#inside)" fill="#fff4ea">)svg"
    R"svg(<rect x="2" y="7" width="20" height="1"/><rect x="2" y="12" width="20" height="1"/>)svg"
    R"svg(<rect x="2" y="17" width="20" height="1"/><rect x="11" y="2" width="1" height="5"/>)svg"
    R"svg(<rect x="6" y="8" width="1" height="4"/><rect x="17" y="8" width="1" height="4"/>)svg"
    R"svg(<rect x="11" y="13" width="1" height="4"/><rect x="6" y="18" width="1" height="4"/>)svg"
    R"svg(<rect x="17" y="18" width="1" height="4"/>)svg"
    R"svg(</g>)svg"
    R"svg(</svg>)svg";

// Built like the 24-unit drawing: the dark shield first, the brick shield one unit inside it, then
// mortar as one-unit bars clipped to the inner shield. The upright joints change from row to row,
// at x = 7, then 4 and 11, then 7 again.
constexpr std::string_view kSvg16 =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges">)svg"
    R"svg(<defs>)svg"
    R"svg(<linearGradient id="bricks" x1="0" y1="0" x2="0" y2="1">)svg"
    R"svg(<stop offset="0" stop-color="#ff7a45"/><stop offset="1" stop-color="#d63a1f"/>)svg"
    R"svg(</linearGradient>)svg"
    R"svg(<clipPath id="inside">)svg"
    R"svg(<path d="M2 3 Q2 2 3 2 L13 2 Q14 2 14 3 L14 8 C14 10.9 11.5 12.9 8 14.4 C4.5 12.9 2 10.9 2 8 Z"/>)svg"
    R"svg(</clipPath>)svg"
    R"svg(</defs>)svg"
    R"svg(<path d="M1 3 Q1 1 3 1 L13 1 Q15 1 15 3 L15 8 C15 11.6 12 14 8 15.7 C4 14 1 11.6 1 8 Z" fill="#1e2a44" shape-rendering="geometricPrecision"/>)svg"
    R"svg(<path d="M2 3 Q2 2 3 2 L13 2 Q14 2 14 3 L14 8 C14 10.9 11.5 12.9 8 14.4 C4.5 12.9 2 10.9 2 8 Z" fill="url(#bricks)" shape-rendering="geometricPrecision"/>)svg"
    R"svg(<g clip-path="url(#inside)" fill="#fff4ea">)svg"
    R"svg(<rect x="2" y="5" width="12" height="1"/><rect x="2" y="9" width="12" height="1"/>)svg"
    R"svg(<rect x="7" y="2" width="1" height="3"/><rect x="4" y="6" width="1" height="3"/>)svg"
    R"svg(<rect x="11" y="6" width="1" height="3"/><rect x="7" y="10" width="1" height="4"/>)svg"
    R"svg(</g>)svg"
    R"svg(</svg>)svg";

// The numbers are kept as text so that they reach the attributes exactly as written.
struct DotPlace {
  std::string_view cx, cy, r, stroke_width;
};

// Indexed by the value of Drawing, so the order must follow the enum. The small dot reaches the
// right edge exactly: 12.5 + 3 + half the stroke is 16; for the large one 200 + 48 + 8 is 256.
constexpr DotPlace kDots[] = {
    {"12.5", "3.5", "3", "1"},
    {"18.5", "5.5", "4.5", "1"},
    {"200", "56", "48", "16"},
};

// round(x) with halves away from zero, clamped to a byte; x is never negative here.
std::uint8_t to_channel(float x) {
  const float rounded = std::round(x);
  // The clamp must come before the cast, as converting a float outside the byte's range is
  // undefined.
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0F, 255.0F));
}

// The search goes on behind the inserted text. This matters for the closing tag, whose replacement
// contains the tag again and would otherwise be found forever. For the same reason from must not
// be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

Drawing drawing_for(std::uint32_t size) {
  // The small drawings are stretched a little before the next one takes over: at 20 px the 16-unit
  // drawing is scaled by 1.25.
  if (size <= 20) return Drawing::Small16;
  if (size <= 28) return Drawing::Medium24;
  return Drawing::Large256;
}

std::uint32_t drawing_width(Drawing drawing) {
  switch (drawing) {
    case Drawing::Small16:
      return 16;
    case Drawing::Medium24:
      return 24;
    case Drawing::Large256:
      break;
  }
  return 256;
}

// The view points at constant text, so it stays valid for the whole run.
std::string_view drawing_source(Drawing drawing) {
  switch (drawing) {
    case Drawing::Small16:
      return kSvg16;
    case Drawing::Medium24:
      return kSvg24;
    case Drawing::Large256:
      break;
  }
  return kSvg256;
}

std::string colour_text(Tint colour) {
  // Two digits per channel with a leading zero: {202, 138, 4} gives "#ca8a04".
  return core::text::format("#{:02x}{:02x}{:02x}", colour.r, colour.g, colour.b);
}

// For {202, 138, 4}: 202 + 53 * 0.22 is 213.66, so 214, and the three channels give #d6a43b. Black
// becomes #383838 and white stays white.
Tint light_shade(Tint tint) {
  const auto light = [](std::uint8_t c) {
    const float v = static_cast<float>(c);
    return to_channel(v + (255.0F - v) * 0.22F);
  };
  return {light(tint.r), light(tint.g), light(tint.b)};
}

// For {202, 138, 4}: 177.76, 121.44 and 3.52 round to 178, 121 and 4, which is #b27904.
Tint dark_shade(Tint tint) {
  const auto dark = [](std::uint8_t c) { return to_channel(static_cast<float>(c) * 0.88F); };
  return {dark(tint.r), dark(tint.g), dark(tint.b)};
}

std::string dot_element(Drawing drawing) {
  const DotPlace& d = kDots[static_cast<std::size_t>(drawing)];
  return core::text::format(
      R"svg(<circle cx="{}" cy="{}" r="{}" stroke-width="{}" fill="#ffffff" stroke="#1e2a44" )svg"
      R"(shape-rendering="geometricPrecision"/>)",
      d.cx, d.cy, d.r, d.stroke_width);
}

std::string svg_source(std::uint32_t size, std::optional<Tint> tint, bool dot) {
  const Drawing drawing = drawing_for(size);
  std::string text(drawing_source(drawing));
  if (tint) {
    // The second replacement cannot hit the colour just inserted: every channel of a light shade
    // is at least 56 (0x38), while the dark brick colour ends in 0x1f.
    replace_all(text, kLightBrick, colour_text(light_shade(*tint)));
    replace_all(text, kDarkBrick, colour_text(dark_shade(*tint)));
  }
  // SVG paints later elements over earlier ones, and here the dot also stands outside the clipped
  // group, so the shield does not cut it.
  if (dot) replace_all(text, kEnd, dot_element(drawing) + std::string(kEnd));
  return text;
}

Tint tray_tint(bool reachable, std::optional<core::model::Profile> profile) {
  using core::model::Profile;
  // Comes first, so a profile passed along with an unreachable service has no effect on the tint.
  if (!reachable) return {0x8a, 0x8a, 0x8a};
  if (!profile) return {0x00, 0x67, 0xc0};
  switch (*profile) {
    case Profile::High:
      return {0xc4, 0x2b, 0x1c};
    case Profile::Medium:
      return {0x10, 0x7c, 0x10};
    case Profile::Low:
      return {0xca, 0x8a, 0x04};
    // Leaves the switch for the dark grey below, which also serves a value without a case.
    case Profile::Off:
      break;
  }
  return {0x44, 0x44, 0x44};
}

TrayIconSpec tray_icon_spec(std::uint32_t size, bool reachable,
                            std::optional<core::model::Profile> profile,
                            std::uint64_t open_notifications) {
  // The dot does not depend on reachable, so a grey icon can carry one too.
  return TrayIconSpec{size, tray_tint(reachable, profile), open_notifications != 0};
}

// Adding 48, half the divisor, rounds to nearest: 100 dpi gives 1648 / 96 = 17, where plain
// division would give 16.
std::uint32_t tray_icon_size_for_dpi(std::uint32_t dpi) {
  // In 64 bits: dpi * 16 overflows 32 bits above 268 million.
  const std::uint64_t size = (std::uint64_t{dpi} * 16 + 48) / 96;
  // Clamped while still 64 bits wide, then narrowed. 0 dpi gives 0 and is raised to 16; 384 dpi
  // gives 64, the upper limit.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(size, 16, 64));
}

std::uint32_t tray_icon_size() { return tray_icon_size_for_dpi(applied_dpi().value_or(96)); }

}  // namespace kesp::ui::icon
