// What the window's two editors open on: a new or stored rule or wildcard, a rule drafted from an
// open notification, or a wildcard for a program's folder; at most one editor is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "core/api/notification.hpp"
#include "core/api/rule_results.hpp"

namespace kesp::ui::editors {

enum class EditorKind : std::uint8_t { Rule, Wildcard };

// What an editor opens on; the editors fill their forms from it.
struct NewRule {
  friend bool operator==(const NewRule&, const NewRule&) = default;
};
// Empty name, pattern and description, priority "0".
struct NewWildcard {
  friend bool operator==(const NewWildcard&, const NewWildcard&) = default;
};
// The rule to update, by its id and revision.
struct EditRule {
  core::api::RuleView rule;
  friend bool operator==(const EditRule&, const EditRule&) = default;
};
// The wildcard to update, by its id and revision.
struct EditWildcard {
  core::api::WildcardView wildcard;
  friend bool operator==(const EditWildcard&, const EditWildcard&) = default;
};
// A new rule made from an open notification.
struct RuleFromNotification {
  core::api::Notification notification;
  friend bool operator==(const RuleFromNotification&, const RuleFromNotification&) = default;
};
// A new wildcard for the folder of a program.
struct FolderWildcard {
  std::string program;
  friend bool operator==(const FolderWildcard&, const FolderWildcard&) = default;
};
using EditorTarget = std::variant<NewRule, NewWildcard, EditRule, EditWildcard,
                                  RuleFromNotification, FolderWildcard>;

[[nodiscard]] constexpr EditorKind editor_kind(const EditorTarget& target) {
  const std::size_t i = target.index();
  return i == 1 || i == 3 || i == 5 ? EditorKind::Wildcard : EditorKind::Rule;
}

// The open editor: which one and what it was opened on.
struct OpenEditor {
  EditorKind kind = EditorKind::Rule;
  EditorTarget target;
  friend bool operator==(const OpenEditor&, const OpenEditor&) = default;
};

}  // namespace kesp::ui::editors
