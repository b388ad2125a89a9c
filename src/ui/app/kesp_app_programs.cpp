// The window's actions on blocked programs: allowing one from its blocked connection, and the
// More-actions menu of an open notification.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/elements/elements.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::app {

namespace api = core::api;
namespace model = core::model;
using core::text::format;

namespace {

// A new permanent outbound allow rule for the program: named "allow " and its file name.
model::RuleSpec allow_spec(std::string_view path) {
  // Either separator ends the folder part. For `C:\Tools\a.exe` the cut is 8 and the file is
  // `a.exe`; a path with no separator is used whole.
  const std::size_t cut = path.find_last_of("\\/");
  const std::string_view file = cut == std::string_view::npos ? path : path.substr(cut + 1);
  model::RuleSpec spec;
  // A path that ends in a separator leaves an empty file name, and the trim then turns "allow "
  // into plain "allow".
  spec.name = std::string(core::text::trim("allow " + std::string(file)));
  if (const std::string_view program = core::text::trim(path); !program.empty())
    spec.program = std::string(program);
  spec.direction = model::Direction::Out;
  spec.action = model::Action::Allow;
  spec.protocol = model::Protocol::any();
  spec.enabled = true;
  return spec;
}

}  // namespace

// The key is built from the program, not the row, so two blocked rows for the same program share
// one key.
std::string KespApp::allow_key(std::string_view program) { return "allow:" + std::string(program); }

// Takes two passes: while confirm_or_arm returns false the call only redraws the row, and a later
// call for which it returns true creates the rule.
void KespApp::allow_blocked_program(std::string_view row_key) {
  if (!blocked_) return;
  // The record the row was drawn for, wherever a newer list put it.
  const auto found = std::find_if(
      blocked_->items.begin(), blocked_->items.end(),
      [&](const model::BlockedConnection& b) { return logic::blocked_row_key(b) == row_key; });
  // The row may outlive its record when the list is replaced, and a record may carry no program;
  // either way there is nothing to allow.
  if (found == blocked_->items.end() || !found->program) return;
  // A copy, so the steps below don't depend on the list keeping this record.
  const std::string path = *found->program;
  if (!confirm_or_arm(allow_key(path))) {
    emit changed();  // the row shows its confirm label
    return;
  }
  api::RuleCreateParams params;
  params.spec = allow_spec(path);
  params.until_restart = false;
  params.reason = std::string(kReason);
  // The rule takes the path as recorded; only the message shown to the user goes through
  // safe_text.
  perform_rule_create(params, format("Allowed {} (outbound).", logic::safe_text(path)));
}

// Builds the items afresh from the current state. While status_ holds something other than a
// StatusResult, or one that is not enabled, only the last two items stay enabled, since they need
// nothing but the path.
std::vector<NotificationMenuItem> KespApp::notification_more_menu(std::string_view path) const {
  const auto* status = std::get_if<api::StatusResult>(&status_);
  const bool allowed = status != nullptr && status->enabled;
  // Either editor: "Edit rule…" opens the rule editor, the wildcard item the other one.
  const bool editors_closed = !editor_open();
  using A = NotificationMenuAction;
  return {
      {A::Ignore, "Ignore for a while", allowed, false},
      {A::EditRule, "Edit rule…", allowed && editors_closed, false},
      {A::FolderWildcard, "Wildcard for the folder…", allowed && editors_closed, false},
      {A::NeverAskProgram, "Never ask for this program", allowed, false},
      {A::NeverAskFolder, "Never ask for programs in this folder",
       allowed && folder_exception_pattern(path).has_value(), false},
      {A::ShowInExplorer, "Show in Explorer", true, true},
      {A::CopyPath, "Copy path", true, false},
  };
}

void KespApp::run_notification_more(NotificationMenuAction action, const std::string& path,
                                    const core::uuid::Uuid& id) {
  // The state may have changed since the menu was opened, so the choice is checked against a newly
  // built menu and dropped if its item is now disabled.
  const auto items = notification_more_menu(path);
  const auto item = std::find_if(items.begin(), items.end(),
                                 [&](const NotificationMenuItem& i) { return i.action == action; });
  if (item == items.end() || !item->enabled) return;
  // Points into the notifications_ list, so it is good only until that list changes. It stays null
  // when no list is held or the id has left it; Ignore and EditRule then do nothing, while the
  // other actions work from the path alone.
  const api::Notification* held = nullptr;
  if (notifications_) {
    const auto n = std::find_if(notifications_->items.begin(), notifications_->items.end(),
                                [&](const api::Notification& x) { return x.id == id; });
    if (n != notifications_->items.end()) held = &*n;
  }
  using A = NotificationMenuAction;
  switch (action) {
    case A::Ignore:
      if (held != nullptr) decide_notification(id, model::Decision::Ignore);
      return;
    case A::EditRule:
      if (held != nullptr) open_editor(RuleFromNotification{*held});
      return;
    case A::FolderWildcard:
      // Checked before the status message is cleared, so a path with no folder pattern leaves the
      // window as it was.
      if (!logic::folder_pattern(path)) return;
      status_message_.reset();
      open_editor(FolderWildcard{path});
      return;
    case A::NeverAskProgram:
      // Only adds: the label promises no more questions, whatever the list holds.
      stop_notifications_for(path);
      return;
    case A::NeverAskFolder:
      if (const auto pattern = folder_exception_pattern(path)) stop_notifications_for(*pattern);
      return;
    case A::ShowInExplorer:
      if (show_in_explorer_) {
        show_in_explorer_(path);
      } else {
        (void)show_in_explorer(path);
      }
      return;
    case A::CopyPath:
      // Without a callback the clipboard is used, which needs a QGuiApplication; under a plain
      // QCoreApplication, or with no application at all, the copy is skipped.
      if (copy_text_) {
        copy_text_(path);
      } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(path));
      }
      return;
  }
}

// Replaces both actions at once. An empty function brings back the built-in behaviour for that
// action.
void KespApp::use_path_actions(std::function<void(std::string_view)> show,
                               std::function<void(std::string_view)> copy) {
  show_in_explorer_ = std::move(show);
  copy_text_ = std::move(copy);
}

}  // namespace kesp::ui::app
