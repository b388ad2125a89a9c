// The open wildcard editor's own state beside its four text inputs (which the window holds): what
// it saves to, its choices, its error, the preview of the typed pattern and whether a save is under
// way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/model/enums.hpp"
#include "ui/logic/field_error.hpp"

namespace kesp::ui::editors {

// The wildcard an editor updates: its id (hyphenated) and the revision it was opened on.
struct WildcardTarget {
  std::string id;
  std::uint64_t revision = 0;
  friend bool operator==(const WildcardTarget&, const WildcardTarget&) = default;
};

struct WildcardEditor {
  std::string title;
  std::optional<WildcardTarget> target;  // none: a new wildcard
  // What the checks of the form found, every failing field at once, or the service's refusal.
  std::vector<logic::FieldError> errors;
  std::optional<core::api::PreviewResult> preview;
  std::optional<std::string> preview_error;
  // What the service found wrong with the typed pattern, shown beside it while no save error
  // does, and the pattern that the preview or this error is for.
  std::optional<std::string> pattern_error;
  std::string previewed_pattern;
  // Raised with every change of the pattern: a preview of an older one is dropped.
  std::uint64_t preview_generation = 0;
  core::model::Direction direction = core::model::Direction::Out;
  core::model::Action action = core::model::Action::Allow;
  bool enabled = true;
  bool broad_confirmed = false;
  // The stored pattern while the confirmation is the stored wildcard's own: changing the pattern
  // takes it back, so another broad pattern is confirmed anew.
  std::optional<std::string> confirmed_pattern;
  bool saving = false;
  // Which opening of an editor this is: a save reply for another one is dropped.
  std::uint64_t opening = 0;
  friend bool operator==(const WildcardEditor&, const WildcardEditor&) = default;
};

}  // namespace kesp::ui::editors
