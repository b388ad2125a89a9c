// What a caller asks of the main window beyond showing it. The editor forms (a drafted rule or
// wildcard from the popup) join this variant with the editors.
#pragma once

#include <variant>

#include "ui/args/page.hpp"

namespace kesp::ui::app {

struct ShowPage {
  Page page = Page::Overview;
  friend bool operator==(const ShowPage&, const ShowPage&) = default;
};

using WindowRequest = std::variant<ShowPage>;

}  // namespace kesp::ui::app
