// The open rule editor's own state beside its eight text inputs (which the window holds): what it
// saves to, its choices, its error and whether a save is under way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/enums.hpp"
#include "ui/logic/field_error.hpp"

namespace kesp::ui::editors {

// The rule an editor updates: its id and the revision it was opened on.
struct RuleTarget {
  std::string id;
  std::optional<std::uint64_t> revision;
  friend bool operator==(const RuleTarget&, const RuleTarget&) = default;
};

struct RuleEditor {
  // What the checks of the form found, every failing field at once, or the service's refusal.
  std::vector<logic::FieldError> errors;
  std::string title;
  std::optional<RuleTarget> target;  // none: a new rule
  core::model::Direction direction = core::model::Direction::Out;
  core::model::Action action = core::model::Action::Allow;
  bool saving = false;
  // Which opening of an editor this is: a reply for another one is dropped.
  std::uint64_t opening = 0;
  friend bool operator==(const RuleEditor&, const RuleEditor&) = default;
};

}  // namespace kesp::ui::editors
