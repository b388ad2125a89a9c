/*
 * Pins the icon set: nav_icon_svg and Assets::load must return the same text for each navigation
 * page, and Assets::list must filter paths by prefix.
 */
#include "ui/assets/assets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui {
namespace {

TEST(Assets, NavigationIconsAndTheBell) {
  const char* pages[] = {"overview", "wildcards", "rules",     "blocked", "network",
                         "lists",    "alerts",    "changelog", "system",  "settings"};
  for (const char* p : pages) {
    const std::string path = std::string("kesp/nav/") + p + ".svg";
    const auto svg = nav_icon_svg(path);
    ASSERT_TRUE(svg.has_value()) << path;
    EXPECT_TRUE(svg->starts_with("<svg ")) << path;
    EXPECT_NE(svg->find("viewBox=\"0 0 16 16\""), std::string_view::npos) << path;
    EXPECT_EQ(Assets::load(path).value(), svg);
  }
  // The lookup is case-sensitive, so a capitalised page name finds nothing.
  EXPECT_EQ(nav_icon_svg("kesp/nav/Rules.svg"), std::nullopt);
  const auto bell = Assets::load("icons/bell-off.svg");
  ASSERT_TRUE(bell.has_value() && bell->has_value());
  EXPECT_NE((*bell)->find("m2 2 20 20"), std::string_view::npos);
  // An empty path is no error but an empty optional; an unknown path is an error that quotes it.
  EXPECT_EQ(Assets::load("").value(), std::nullopt);
  EXPECT_EQ(Assets::load("icons/none.svg").error(),
            "could not find asset at path \"icons/none.svg\"");
}

TEST(Assets, ListByPrefix) {
  EXPECT_EQ(Assets::list("kesp/").size(), 10u);
  EXPECT_EQ(Assets::list("kesp/").front(), "kesp/nav/overview.svg");
  EXPECT_EQ(Assets::list("icons/bell"), (std::vector<std::string_view>{"icons/bell-off.svg"}));
  EXPECT_TRUE(Assets::list("x").empty());
  // The empty prefix matches everything: ten navigation icons plus the bell, so adding an asset
  // changes this count.
  EXPECT_EQ(Assets::list("").size(), 11u);
}

}  // namespace
}  // namespace kesp::ui
