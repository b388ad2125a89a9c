// The navigation column's entries: each page's label, in page order (Settings, the last page,
// sits apart at the bottom). An entry's element id is "nav-" and its label.
#pragma once

#include <string>
#include <string_view>

#include "ui/args/page.hpp"

namespace kesp::ui::app {

[[nodiscard]] std::string_view nav_label(Page page);
// "nav-Overview", "nav-Change log".
[[nodiscard]] std::string nav_id(Page page);

}  // namespace kesp::ui::app
