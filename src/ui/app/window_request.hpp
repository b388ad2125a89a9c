// What a caller asks of the main window beyond showing it: a page, or the rule editor on a
// drafted rule (from the popup).
#pragma once

#include <variant>

#include "ui/args/page.hpp"
#include "ui/logic/rule_form.hpp"

namespace kesp::ui::app {

struct ShowPage {
  Page page = Page::Overview;
  friend bool operator==(const ShowPage&, const ShowPage&) = default;
};

// A new rule from this form, on the rules page.
struct RuleDraft {
  logic::RuleForm form;
  friend bool operator==(const RuleDraft&, const RuleDraft&) = default;
};

using WindowRequest = std::variant<ShowPage, RuleDraft>;

}  // namespace kesp::ui::app
