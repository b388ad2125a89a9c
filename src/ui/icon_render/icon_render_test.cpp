// The icon as pixels: the drawings rendered with their clip and their crisp edges (which Qt Svg
// does not apply by itself), the tint and dot where they belong, and the three output forms.
#include "ui/icon_render/icon_render.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace kesp::ui::icon {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

Rgba at(const std::vector<std::uint8_t>& rgba, std::uint32_t size, std::uint32_t x,
        std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * size + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// Equal but for the rounding of a colour taken back from premultiplied alpha.
bool near(const Rgba& a, const Rgba& b) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (a[i] + 2 < b[i] || b[i] + 2 < a[i]) return false;
  }
  return true;
}

constexpr Rgba kRim = {0x1e, 0x2a, 0x44, 255};
constexpr Rgba kMortar = {0xff, 0xf4, 0xea, 255};
constexpr Rgba kWhite = {255, 255, 255, 255};
constexpr Rgba kClear = {0, 0, 0, 0};

TEST(IconRender, EverySizeGivesItsPixelsInEveryForm) {
  for (std::uint32_t size : {16u, 20u, 21u, 24u, 28u, 29u, 32u, 48u, 64u, 256u}) {
    SCOPED_TRACE(size);
    const QImage rgba = render_rgba(size, std::nullopt, false);
    EXPECT_EQ(rgba.width(), static_cast<int>(size));
    EXPECT_EQ(rgba.height(), static_cast<int>(size));
    EXPECT_EQ(rgba.format(), QImage::Format_RGBA8888_Premultiplied);
    const auto straight = render_straight(size, std::nullopt, false);
    ASSERT_EQ(straight.size(), std::size_t{size} * size * 4);
    // The corners lie outside the shield: nothing there, in every form.
    EXPECT_EQ(rgba.pixel(0, 0), 0u);
    EXPECT_EQ(at(straight, size, 0, 0), kClear);
    EXPECT_EQ(at(straight, size, size - 1, size - 1), kClear);
    const auto image = app_icon_image(size);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 0), 0u);
  }
}

TEST(IconRender, TintRecoloursOnlyTheBricksAndTheDotSitsTopRight) {
  const std::uint32_t size = 16;
  const auto plain = render_straight(size, std::nullopt, false);
  const auto grey = render_straight(size, Tint{68, 68, 68}, true);
  // The rim's left edge, one pixel wide, keeps its colour.
  EXPECT_EQ(at(plain, size, 1, 7), kRim);
  EXPECT_EQ(at(grey, size, 1, 7), kRim);
  // A brick: orange without a tint, grey between the two shades with one.
  for (auto [x, y] : {std::pair{3u, 3u}, {3u, 7u}, {5u, 11u}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    const Rgba brick = at(plain, size, x, y);
    EXPECT_GT(brick[0], brick[2]);
    const Rgba g = at(grey, size, x, y);
    EXPECT_EQ(g[0], g[1]);
    EXPECT_EQ(g[1], g[2]);
    EXPECT_GE(g[0], 60);
    EXPECT_LE(g[0], 109);
    EXPECT_EQ(g[3], 255);
  }
  // The bricks darken downwards.
  EXPECT_GT(at(grey, size, 3, 3)[0], at(grey, size, 5, 11)[0]);
  // The mortar keeps its colour.
  EXPECT_EQ(at(plain, size, 5, 5), kMortar);
  EXPECT_EQ(at(grey, size, 5, 5), kMortar);
  // The dot: white at its centre (12.5, 3.5), over what was brick.
  EXPECT_EQ(at(grey, size, 12, 3), kWhite);
  EXPECT_NE(at(plain, size, 12, 3), kWhite);
}

TEST(IconRender, TheMortarIsClippedToTheShield) {
  // Below the shield's point the mortar would run out of the drawing without its clip.
  struct Case {
    std::uint32_t size, x, y;
  };
  for (const Case& c : {Case{24, 6, 21}, Case{24, 17, 21}, Case{256, 20, 220}, Case{64, 5, 55}}) {
    SCOPED_TRACE(testing::Message() << c.size << " at " << c.x << "," << c.y);
    EXPECT_EQ(at(render_straight(c.size, std::nullopt, false), c.size, c.x, c.y), kClear);
  }
}

TEST(IconRender, SmallDrawingsKeepTheirMortarCrispWhenScaled) {
  // At 20 px the 16-unit drawing is scaled by 1.25: each pixel of the bricks' inside is mortar
  // or brick, never a blend of both.
  for (std::uint32_t size : {20u, 21u, 28u}) {
    SCOPED_TRACE(size);
    const auto px = render_straight(size, std::nullopt, false);
    int mortar = 0;
    for (std::uint32_t y = size / 5; y < size * 3 / 5; ++y) {
      for (std::uint32_t x = size / 5; x < size * 4 / 5; ++x) {
        const Rgba p = at(px, size, x, y);
        if (near(p, kMortar)) {
          ++mortar;
        } else {
          EXPECT_LE(p[1], 140) << x << "," << y;  // a brick, no more green than a shade of #7a
        }
      }
    }
    EXPECT_GT(mortar, 0);
  }
}

TEST(IconRender, StraightAlphaUndoesThePremultiplication) {
  const std::uint32_t size = 48;
  const QImage pre = render_rgba(size, Tint{202, 138, 4}, true);
  const auto straight = render_straight(size, Tint{202, 138, 4}, true);
  int partial = 0;
  for (std::uint32_t y = 0; y < size; ++y) {
    const uchar* row = pre.constScanLine(static_cast<int>(y));
    for (std::uint32_t x = 0; x < size; ++x) {
      const uchar* p = row + std::size_t{x} * 4;
      const Rgba s = at(straight, size, x, y);
      const std::uint8_t a = p[3];
      ASSERT_EQ(s[3], a);
      if (a == 0) {
        EXPECT_EQ(s, kClear);
        continue;
      }
      if (a != 255) ++partial;
      for (int c = 0; c < 3; ++c) {
        // The colour times its alpha gives the premultiplied value back.
        const int back = (s[static_cast<std::size_t>(c)] * a + 127) / 255;
        EXPECT_NEAR(back, p[c], 1) << x << "," << y;
      }
    }
  }
  EXPECT_GT(partial, 0);  // the smooth edges of the large drawing
}

TEST(IconRender, TheAppIconIsTheIconInItsOwnColoursAsBlueGreenRedAlpha) {
  const std::uint32_t size = 32;
  const auto image = app_icon_image(size);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 32);
  EXPECT_EQ(image->height(), 32);
  EXPECT_EQ(image->devicePixelRatio(), 1.0);
  EXPECT_EQ(image->format(), QImage::Format_ARGB32);
  const auto straight = render_straight(size, std::nullopt, false);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const Rgba s = at(straight, size, x, y);
      ASSERT_EQ(image->pixel(static_cast<int>(x), static_cast<int>(y)),
                qRgba(s[0], s[1], s[2], s[3]))
          << x << "," << y;
    }
  }
  if constexpr (std::endian::native == std::endian::little) {
    // The middle pixel's bytes in memory: blue, green, red, alpha.
    const uchar* p = image->constBits() + std::size_t{16 * 32 + 16} * 4;
    EXPECT_EQ((Rgba{p[2], p[1], p[0], p[3]}), at(straight, size, 16, 16));
  }
  // Each call makes a new image.
  EXPECT_NE(image->cacheKey(), app_icon_image(size)->cacheKey());
}

TEST(IconRenderDeathTest, ASizeOfZeroEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)render_rgba(0, std::nullopt, false), "icon size is not zero");
  EXPECT_DEATH((void)render_straight(0, std::nullopt, false), "icon size is not zero");
}

}  // namespace
}  // namespace kesp::ui::icon
