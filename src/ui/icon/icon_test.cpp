/*
 * Checks the icon's text and the tray's choices without rendering anything. The drawing tests
 * count pieces of text in the SVG, because tinting and the dot rely on certain pieces occurring an
 * exact number of times. The tray tests compare tints, dots and sizes with fixed values.
 */
#include "ui/icon/icon.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui::icon {
namespace {

using core::model::Profile;

// Counts occurrences that do not overlap. The part must not be empty, or the search would never
// move forward.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

constexpr Drawing kDrawings[] = {Drawing::Small16, Drawing::Medium24, Drawing::Large256};

TEST(IconDrawing, SizePicksTheDrawing) {
  struct Case {
    std::uint32_t size;
    std::uint32_t width;
  };
  // The rows stand on both sides of each limit: 20 and 21, 28 and 29.
  const std::vector<Case> cases = {{1, 16},  {16, 16},  {20, 16},  {21, 24},  {24, 24},
                                   {28, 24}, {29, 256}, {32, 256}, {256, 256}};
  for (const auto& c : cases) {
    EXPECT_EQ(drawing_width(drawing_for(c.size)), c.width) << c.size;
    const std::string svg = svg_source(c.size, std::nullopt, false);
    // The view box in the text must agree with drawing_width, since a render scales by that
    // number.
    const std::string box =
        "viewBox=\"0 0 " + std::to_string(c.width) + " " + std::to_string(c.width) + "\"";
    EXPECT_NE(svg.find(box), std::string::npos) << c.size;
  }
}

TEST(IconDrawing, DrawingsShareOneStructure) {
  for (Drawing d : kDrawings) {
    const std::string_view svg = drawing_source(d);
    const std::string w = std::to_string(drawing_width(d));
    std::string head = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    head += w;
    head += "\" height=\"";
    head += w;
    head += '"';
    EXPECT_TRUE(svg.starts_with(head));
    EXPECT_TRUE(svg.ends_with("</svg>"));
    // A second closing tag would receive a second dot.
    EXPECT_EQ(count(svg, "</svg>"), 1u);
    // The brick colours appear once each, so the tint changes only the bricks.
    EXPECT_EQ(count(svg, "#ff7a45"), 1u);
    EXPECT_EQ(count(svg, "#d63a1f"), 1u);
    EXPECT_EQ(count(svg, R"(<linearGradient id="bricks" x1="0" y1="0" x2="0" y2="1">)"), 1u);
    // The id defined here and the references checked below must agree, or the clip and the
    // gradient would not apply.
    EXPECT_EQ(count(svg, R"(<clipPath id="inside">)"), 1u);
    EXPECT_EQ(count(svg, R"x(clip-path="url(#inside)")x"), 1u);
    EXPECT_EQ(count(svg, R"x(fill="url(#bricks)")x"), 1u);
    EXPECT_GE(count(svg, "#fff4ea"), 1u);
    EXPECT_GE(count(svg, "#1e2a44"), 1u);
    // A simple guard against a tag cut short where the string pieces are joined.
    EXPECT_EQ(count(svg, "<"), count(svg, ">"));
  }
  // The small drawings are crisp but for their two shield paths; the large one has no hint.
  EXPECT_EQ(count(drawing_source(Drawing::Small16), "shape-rendering=\"crispEdges\""), 1u);
  EXPECT_EQ(count(drawing_source(Drawing::Medium24), "shape-rendering=\"crispEdges\""), 1u);
  EXPECT_EQ(count(drawing_source(Drawing::Small16), "geometricPrecision"), 2u);
  EXPECT_EQ(count(drawing_source(Drawing::Medium24), "geometricPrecision"), 2u);
  EXPECT_EQ(count(drawing_source(Drawing::Large256), "shape-rendering"), 0u);
  // Two level joints and four upright ones; the 24-unit drawing has three and six.
  EXPECT_EQ(count(drawing_source(Drawing::Small16), "<rect "), 6u);
  EXPECT_EQ(count(drawing_source(Drawing::Medium24), "<rect "), 9u);
  EXPECT_NE(drawing_source(Drawing::Large256).find("stroke-width=\"16\" stroke-linejoin=\"round\""),
            std::string_view::npos);
}

TEST(IconDrawing, TintShades) {
  struct Case {
    Tint tint;
    std::string light;
    std::string dark;
  };
  // For 68 the light shade is 68 + 187 * 0.22 = 109.14, so 6d, and the dark one 59.84, so 3c.
  // Black and white test the ends of the range, where one of the two shades equals the tint.
  const std::vector<Case> cases = {
      {{202, 138, 4}, "#d6a43b", "#b27904"},
      {{68, 68, 68}, "#6d6d6d", "#3c3c3c"},
      {{0, 0, 0}, "#383838", "#000000"},
      {{255, 255, 255}, "#ffffff", "#e0e0e0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(colour_text(light_shade(c.tint)), c.light);
    EXPECT_EQ(colour_text(dark_shade(c.tint)), c.dark);
    // One size for each of the three drawings.
    for (std::uint32_t size : {16u, 24u, 64u}) {
      const std::string svg = svg_source(size, c.tint, false);
      EXPECT_EQ(count(svg, "#ff7a45"), 0u);
      EXPECT_EQ(count(svg, "#d63a1f"), 0u);
      // Searched together with the attribute name, so that only a gradient stop counts.
      EXPECT_EQ(count(svg, "stop-color=\"" + c.light + "\""), 1u);
      EXPECT_EQ(count(svg, "stop-color=\"" + c.dark + "\""), 1u);
      // Rim and mortar keep their colours.
      const std::string_view plain = drawing_source(drawing_for(size));
      // Compared with the untinted drawing, because the number of uses differs between drawings.
      EXPECT_EQ(count(svg, "#1e2a44"), count(plain, "#1e2a44"));
      EXPECT_EQ(count(svg, "#fff4ea"), count(plain, "#fff4ea"));
    }
  }
}

TEST(IconDrawing, DotIsDrawnLast) {
  EXPECT_EQ(dot_element(Drawing::Small16),
            R"(<circle cx="12.5" cy="3.5" r="3" stroke-width="1" fill="#ffffff" stroke="#1e2a44" )"
            R"(shape-rendering="geometricPrecision"/>)");
  EXPECT_EQ(dot_element(Drawing::Medium24),
            R"(<circle cx="18.5" cy="5.5" r="4.5" stroke-width="1" fill="#ffffff" )"
            R"(stroke="#1e2a44" shape-rendering="geometricPrecision"/>)");
  EXPECT_EQ(dot_element(Drawing::Large256),
            R"(<circle cx="200" cy="56" r="48" stroke-width="16" fill="#ffffff" )"
            R"(stroke="#1e2a44" shape-rendering="geometricPrecision"/>)");
  for (std::uint32_t size : {16u, 24u, 48u}) {
    const std::string svg = svg_source(size, Tint{68, 68, 68}, true);
    // Nothing may stand between the dot and the closing tag. The match also shows that tinting
    // leaves the dot's own colours alone.
    EXPECT_TRUE(svg.ends_with(dot_element(drawing_for(size)) + "</svg>")) << svg;
    EXPECT_EQ(count(svg, "<circle"), 1u);
  }
  // Neither tint nor dot: the drawing unchanged.
  for (Drawing d : kDrawings) {
    // Each drawing's own width must select that drawing again: 16, 24 and 256.
    EXPECT_EQ(svg_source(drawing_width(d), std::nullopt, false), drawing_source(d));
  }
}

TEST(TrayIcon, TintAndDotFromTheState) {
  EXPECT_EQ(tray_tint(true, std::nullopt), (Tint{0x00, 0x67, 0xc0}));
  EXPECT_EQ(tray_tint(true, Profile::High), (Tint{0xc4, 0x2b, 0x1c}));
  EXPECT_EQ(tray_tint(true, Profile::Medium), (Tint{0x10, 0x7c, 0x10}));
  EXPECT_EQ(tray_tint(true, Profile::Low), (Tint{0xca, 0x8a, 0x04}));
  EXPECT_EQ(tray_tint(true, Profile::Off), (Tint{0x44, 0x44, 0x44}));
  // Grey both with and without a profile, as an unreachable service outranks it.
  for (auto p : {std::optional<Profile>(), std::optional<Profile>(Profile::High)}) {
    EXPECT_EQ(tray_tint(false, p), (Tint{0x8a, 0x8a, 0x8a}));
  }
  EXPECT_EQ(tray_icon_spec(20, true, Profile::Low, 0),
            (TrayIconSpec{20, {0xca, 0x8a, 0x04}, false}));
  EXPECT_EQ(tray_icon_spec(16, true, std::nullopt, 3).dot, true);
  // Open notifications still show their dot while the service does not answer.
  EXPECT_EQ(tray_icon_spec(16, false, Profile::High, 3),
            (TrayIconSpec{16, {0x8a, 0x8a, 0x8a}, true}));
}

TEST(TrayIcon, SizeFromDisplayScaling) {
  struct Case {
    std::uint32_t dpi;
    std::uint32_t size;
  };
  // 0x10000000 * 16 is exactly 2 to the power of 32: in 32 bits it would wrap to 0 and end as 16
  // instead of 64. 72 dpi computes to 12 and is raised to 16.
  const std::vector<Case> cases = {{96, 16},   {120, 20},         {144, 24},        {192, 32},
                                   {288, 48},  {384, 64},         {72, 16},         {0, 16},
                                   {1000, 64}, {0xFFFFFFFFu, 64}, {0x10000000u, 64}};
  for (const auto& c : cases) EXPECT_EQ(tray_icon_size_for_dpi(c.dpi), c.size) << c.dpi;
}

}  // namespace
}  // namespace kesp::ui::icon
