/*
 * Serves the program's built-in SVG images from constants compiled into it, so no file is read. A
 * path is looked up among the navigation icons first and then compared with the one separate bell
 * icon; the listing goes over the same two sources in the opposite order. A new icon in the
 * navigation table is found by both, while a new single constant like the bell has to be added to
 * the lookup and to the listing by hand. The text handed out is a view of static data and stays
 * valid for the whole run.
 */
#include "ui/assets/assets.hpp"

#include <array>
#include <utility>

namespace kesp::ui {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// In page order.
constexpr std::
    array<Entry, 10>
        kNavIcons =
            {
                {
                    {"kesp/nav/overview.svg",
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><rect x="1" y="14" width="14" height="1"/><rect x="2" y="8" width="3" height="5"/><rect x="7" y="3" width="3" height="10"/><rect x="12" y="6" width="3" height="7"/></svg>)svg"},
                    {"kesp/nav/wildcards.svg",
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><rect x="1" y="2" width="5" height="1"/><rect x="6" y="3" width="1" height="1"/><rect x="1" y="3" width="1" height="11"/><rect x="14" y="4" width="1" height="10"/><rect x="7" y="4" width="8" height="1"/><rect x="1" y="13" width="14" height="1"/><rect x="7" y="7" width="3" height="1"/><rect x="5" y="8" width="7" height="1"/><rect x="7" y="9" width="3" height="1"/><rect x="6" y="6" width="1" height="1"/><rect x="8" y="6" width="1" height="1"/><rect x="10" y="6" width="1" height="1"/><rect x="6" y="10" width="1" height="1"/><rect x="8" y="10" width="1" height="1"/><rect x="10" y="10" width="1" height="1"/></svg>)svg"},
                    {"kesp/nav/rules.svg",
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><rect x="1" y="2" width="3" height="3"/><rect x="6" y="3" width="9" height="1"/><rect x="1" y="7" width="3" height="3"/><rect x="6" y="8" width="9" height="1"/><rect x="1" y="12" width="3" height="3"/><rect x="6" y="13" width="9" height="1"/></svg>)svg"},
                    {"kesp/nav/blocked.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><circle cx="8" cy="8" r="7" fill="none" stroke="#000" stroke-width="2" shape-rendering="geometricPrecision"/><rect x="3" y="7" width="10" height="2"/></svg>)svg"},
                    {"kesp/nav/network.svg",
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><rect x="4" y="1" width="2" height="1"/><rect x="3" y="2" width="4" height="1"/><rect x="2" y="3" width="6" height="1"/><rect x="4" y="4" width="2" height="10"/><rect x="11" y="2" width="2" height="10"/><rect x="9" y="12" width="6" height="1"/><rect x="10" y="13" width="4" height="1"/><rect x="11" y="14" width="2" height="1"/></svg>)svg"},
                    {"kesp/nav/lists.svg",
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><path d="M1 2 H15 V3 L10 8 V13 L6 15 V8 L1 3 Z" shape-rendering="geometricPrecision"/></svg>)svg"},
                    {"kesp/nav/alerts.svg",
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><path fill-rule="evenodd" shape-rendering="geometricPrecision" d="M8 1 L15.5 15 H0.5 Z M7 5 H9 V10 H7 Z M7 11 H9 V13 H7 Z"/></svg>)svg"},
                    {"kesp/nav/changelog.svg",
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><circle cx="8" cy="8" r="6" fill="none" stroke="#000" stroke-width="2" shape-rendering="geometricPrecision"/><rect x="7" y="4" width="1" height="4"/><rect x="7" y="8" width="4" height="1"/></svg>)svg"},
                    {"kesp/nav/system.svg",
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><rect x="1.5" y="2.5" width="13" height="4" fill="none" stroke="#000"/><rect x="1.5" y="9.5" width="13" height="4" fill="none" stroke="#000"/><rect x="3" y="4" width="2" height="1"/><rect x="8" y="4" width="4" height="1"/><rect x="3" y="11" width="2" height="1"/><rect x="8" y="11" width="4" height="1"/></svg>)svg"},
                    {"kesp/nav/settings.svg",
                     R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16" shape-rendering="crispEdges" fill="#000"><rect x="3" y="1" width="1" height="14"/><rect x="8" y="1" width="1" height="14"/><rect x="13" y="1" width="1" height="14"/><rect x="1" y="3" width="5" height="3"/><rect x="6" y="9" width="5" height="3"/><rect x="11" y="5" width="5" height="3"/></svg>)svg"},
                }};

// Kept apart from the navigation table, so nav_icon_svg does not find this path; only Assets knows
// it.
constexpr std::string_view kBellOffPath = "icons/bell-off.svg";
// Unlike the navigation icons, which name black outright, this one is stroked in currentColor, and
// it is drawn on a 24-unit grid instead of 16. Code that recolours icons by replacing a fixed
// colour would not affect it.
constexpr std::string_view kBellOff =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"><path d="M10.268 21a2 2 0 0 0 3.464 0"/><path d="M17 17H4a1 1 0 0 1-.74-1.673C4.59 13.956 6 12.499 6 8a6 6 0 0 1 .258-1.742"/><path d="m2 2 20 20"/><path d="M8.668 3.01A6 6 0 0 1 18 8c0 2.687.77 4.653 1.707 6.05"/></svg>)svg";

}  // namespace

// Also usable without Assets, when a caller wants only navigation icons and treats any other path
// as absent, not as an error.
std::optional<std::string_view> nav_icon_svg(std::string_view path) {
  // Compares whole paths, byte for byte. The file names are not always the page names: the icon in
  // the audit page's place is "changelog.svg", so a path built from page_name would miss it.
  for (const auto& [p, svg] : kNavIcons)
    if (p == path) return svg;
  return std::nullopt;
}

// The result has two layers, and a caller must test both. An error means the path is unknown; a
// value holding an empty optional means there was nothing to load; only a value holding a view
// carries an image.
std::expected<std::optional<std::string_view>, std::string> Assets::load(std::string_view path) {
  if (auto svg = nav_icon_svg(path)) return svg;
  if (path == kBellOffPath) return kBellOff;
  // Has to come before the error below, or an image source with no path set would be reported as a
  // missing asset.
  if (path.empty()) return std::optional<std::string_view>();
  // The message copies the path into its own string, so the error may outlive the view the caller
  // passed in.
  return std::unexpected("could not find asset at path \"" + std::string(path) + "\"");
}

// The prefix is plain text, not a folder: "kesp/nav/s" gives the system and settings icons,
// "icons/" gives the bell alone, and an empty prefix matches all eleven paths. A prefix that
// matches nothing gives an empty vector, not an error.
std::vector<std::string_view> Assets::list(std::string_view prefix) {
  std::vector<std::string_view> out;
  if (kBellOffPath.starts_with(prefix)) out.push_back(kBellOffPath);
  // Walks the table in its own order, so the matching icons come out in page order without
  // sorting.
  for (const auto& [p, svg] : kNavIcons)
    if (p.starts_with(prefix)) out.push_back(p);
  return out;
}

}  // namespace kesp::ui
