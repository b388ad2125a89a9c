// What a caller asks of the main window beyond showing it: a page, or an editor on a draft (the
// popup hands its program over this way).
#pragma once

#include <variant>

#include "ui/app/navigation.hpp"
#include "ui/args/page.hpp"

namespace kesp::ui::app {

struct ShowPage {
  Page page = Page::Overview;
  friend bool operator==(const ShowPage&, const ShowPage&) = default;
};

// The editor opens on its page: a rule draft on the rules page, a wildcard on the wildcards page.
struct OpenEditorOn {
  EditorTarget target;
  friend bool operator==(const OpenEditorOn&, const OpenEditorOn&) = default;
};

using WindowRequest = std::variant<ShowPage, OpenEditorOn>;

}  // namespace kesp::ui::app
