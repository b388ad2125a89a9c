// The More-actions menu of an open notification's row, as a plain model: its seven items in
// order, each with its label and whether it can be chosen. Built anew each time it opens; the
// choice is run on the window by the item's action.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesp::ui::pages::blocked {

enum class NotificationMenuAction : std::uint8_t {
  Ignore,
  EditRule,
  FolderWildcard,
  NeverAskProgram,
  NeverAskFolder,
  ShowInExplorer,
  CopyPath,
};

struct NotificationMenuItem {
  NotificationMenuAction action = NotificationMenuAction::Ignore;
  std::string label;
  bool enabled = false;
  bool separator_before = false;  // the two file items stand apart
  friend bool operator==(const NotificationMenuItem&, const NotificationMenuItem&) = default;
};

}  // namespace kesp::ui::pages::blocked
