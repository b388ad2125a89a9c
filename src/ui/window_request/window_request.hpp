// What a caller asks of the main window beyond showing it: a page, or an editor on a draft (the
// popup hands its program over this way, through the Controller). Plain data, below both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "core/api/notification.hpp"
#include "core/api/rule_results.hpp"
#include "ui/args/page.hpp"

namespace kesp::ui::window_request {

// The two editors of the main window; at most one is open.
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

}  // namespace kesp::ui::window_request
