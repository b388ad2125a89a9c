/*
 * Turns a page's number into its navigation label by table index and builds the entry's element id
 * from it.
 */
#include "ui/app/nav.hpp"

#include <array>
#include <cstddef>

namespace kesp::ui::app {

namespace {

// In the order of kPages.
constexpr std::array<std::string_view, kPages.size()> kLabels = {
    "Overview", "Wildcards", "Rules",      "Blocked", "Network",
    "Lists",    "Alerts",    "Change log", "System",  "Settings",
};

}  // namespace

// A value past the last page makes at() throw std::out_of_range.
std::string_view nav_label(Page page) { return kLabels.at(static_cast<std::size_t>(page)); }

std::string nav_id(Page page) { return "nav-" + std::string(nav_label(page)); }

}  // namespace kesp::ui::app
