// The blocked page's operations: decisions on open notifications, the editors they open, the
// wildcard of a blocked record's folder and the sort of the blocked table.
#include <algorithm>
#include <ostream>
#include <variant>

#include "core/text/format.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::app {

namespace api = core::api;
namespace model = core::model;
using core::text::format;

// Carries out the blocked page's decisions and opens its editors. Notifications are found by id
// and blocked records by row key in the lists held now, and a miss does nothing. Both wildcard
// paths end in open_folder_wildcard_editor, which turns down a path without a folder. The page's
// writes need kesp_enabled() and no open wildcard editor; a rule editor does not stop them.
bool KespApp::blocked_writes_possible() const {
  return kesp_enabled() && !(editor() && editor()->kind == EditorKind::Wildcard);
}

void KespApp::decide_notification(const core::uuid::Uuid& id, model::Decision decision) {
  if (!notifications_) return;
  const auto& items = notifications_->items;
  const auto found = std::find_if(items.begin(), items.end(),
                                  [&](const api::Notification& n) { return n.id == id; });
  if (found == items.end()) return;
  const api::Notification& n = *found;
  api::DecideParams params;
  params.id = n.id;
  params.decision = decision;
  params.duration = model::RuleDuration::Permanent;
  params.reason = std::string(kReason);
  // The name becomes a string of its own before the request starts, since n refers into
  // notifications_.
  const std::string name = logic::safe_text(n.program_name);
  std::string text;
  switch (decision) {
    case model::Decision::Allow:
      text = format("Allowed {} (outbound).", name);
      break;
    case model::Decision::Block:
      text = format("Blocked {} (outbound).", name);
      break;
    case model::Decision::Ignore:
      text = format("Ignoring {} for a while.", name);
      break;
  }
  perform_decide(params, std::move(text));
  // Asks for the status now, so the count of open notifications does not wait for the next poll.
  refresh_status();
}

void KespApp::open_rule_editor_from_notification(const core::uuid::Uuid& id) {
  if (!notifications_) return;
  const auto& items = notifications_->items;
  const auto found = std::find_if(items.begin(), items.end(),
                                  [&](const api::Notification& n) { return n.id == id; });
  if (found == items.end()) return;
  // Cleared only after the lookup succeeded, so a stale id leaves the old message standing.
  status_message_.reset();
  open_editor(RuleFromNotification{*found});
}

void KespApp::open_folder_wildcard_editor(std::string_view path) {
  // A bare name such as x.exe has no folder to cover, so no editor opens and the message stays.
  if (!logic::folder_wildcard(path)) return;
  status_message_.reset();
  open_editor(FolderWildcard{std::string(path)});
}

void KespApp::open_blocked_wildcard(std::string_view row_key) {
  if (!blocked_) return;
  const auto& items = blocked_->items;
  // Matching by key rather than by position keeps the click on its own record after a sort or
  // reload.
  const auto found = std::find_if(
      items.begin(), items.end(),
      [&](const model::BlockedConnection& b) { return logic::blocked_row_key(b) == row_key; });
  // A record may lack a program, and then there is no path to take a folder from.
  if (found == items.end() || !found->program) return;
  open_folder_wildcard_editor(*found->program);
}

}  // namespace kesp::ui::app
