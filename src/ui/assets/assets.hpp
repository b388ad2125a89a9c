// The program's own assets by path: the ten navigation icons and the crossed-out bell. The
// window's image source asks here first; Qt's own icons need no forwarding.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::ui {

// The SVG of a navigation icon ("kesp/nav/rules.svg"), drawn in black on a 16 px grid; none for
// any other path (the case counts).
[[nodiscard]] std::optional<std::string_view> nav_icon_svg(std::string_view path);

class Assets {
 public:
  // The asset's bytes; none for the empty path; the error "could not find asset at path \"{}\""
  // for a path nobody knows.
  [[nodiscard]] static std::expected<std::optional<std::string_view>, std::string> load(
      std::string_view path);
  // Every known path that begins with `prefix`: the bell, then the navigation icons.
  [[nodiscard]] static std::vector<std::string_view> list(std::string_view prefix);
};

}  // namespace kesp::ui
