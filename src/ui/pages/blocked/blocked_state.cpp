// The blocked page's load, its decisions and allow button, the More-actions menu of a
// notification and the editors its rows open.
#include "ui/pages/blocked/blocked_state.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "core/path/path.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/elements/elements.hpp"
#include "ui/logic/confirm_gate.hpp"
#include "ui/logic/menu_text.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/page_host/newest_first.hpp"
#include "ui/sorting/sorting.hpp"

namespace kesp::ui::pages::blocked {

namespace api = core::api;
namespace model = core::model;
using bridge::CallResult;
using core::text::format;

namespace {

// A list the host does not hold and an id missing from it both give null. The pointer leads into
// the host's own list, so callers use it at once and keep the id, not the pointer, for later.
const api::Notification* held_notification(const host::PageHost& host, const core::uuid::Uuid& id) {
  const auto& list = host.notifications();
  if (!list) return nullptr;
  const auto found = std::find_if(list->items.begin(), list->items.end(),
                                  [&](const api::Notification& n) { return n.id == id; });
  return found != list->items.end() ? &*found : nullptr;
}

}  // namespace

void BlockedState::load_rules() {
  api::RulesListParams rules;
  rules.limit = 5000;
  host_.service_bridge().call_rules_list(
      rules,
      host::request_completion<api::RulesListResult>(
          host_, [this](CallResult<api::RulesListResult>& r) {
            if (!r) return;  // the rows show no decision; Allow reads the rules again
            // The grouping uses program_key of the rule's path, the same key held_rules_for looks
            // up; the two must stay alike or the rows find no rules. Rules without a program are
            // left out, and each group keeps the order of the listing.
            std::unordered_map<std::string, std::vector<api::RuleView>> by_program;
            for (auto& rule : r->items)
              if (rule.program)
                by_program[core::path::program_key(*rule.program)].push_back(std::move(rule));
            // Read at every status: the rows draw again only for a change.
            if (by_program == rules_) return;
            rules_ = std::move(by_program);
            // Reached only when the grouped rules differ from the held ones, so an unchanged
            // listing leaves the serial alone. The rules are stored before the serial moves.
            ++rules_serial_;
          }));
}

void BlockedState::load() {
  api::BlockedListParams params;
  params.limit = 200;
  host_.service_bridge().call_blocked_list(
      params, host::request_completion<api::BlockedListResult>(
                  host_, [this](CallResult<api::BlockedListResult>& r) {
                    if (!r) return host_.show_error(r.error());
                    // Newest first is the base order. apply_sort then rearranges it if a sort is
                    // stored for this table; otherwise this order stays.
                    host::newest_first(r->items);
                    // The new result replaces the old one whole, and with it the old order, which
                    // is why the sort is applied again after each load. A failed load returns
                    // earlier and keeps the held records.
                    blocked_ = std::move(*r);
                    apply_sort();
                  }));
}

// Sorts the held records in place, and does nothing before the first good load. Without a stored
// sort it leaves the order as it finds it; it does not bring newest first back.
void BlockedState::apply_sort() {
  const auto& sort = host_.ui_settings().sort;
  const auto found = sort.find(sorting::SortTable(sorting::SortTable::Blocked).name());
  if (found != sort.end() && blocked_) sorting::sort_blocked(blocked_->items, found->second);
}

// Keys are computed from the records on each call and compared by content, so a sort or a reload
// does not break the lookup. If two records had the same key, the first would win. The pointer is
// good until the next load or sort.
const model::BlockedConnection* BlockedState::find(std::string_view row_key) const {
  if (!blocked_) return nullptr;
  const auto found = std::find_if(
      blocked_->items.begin(), blocked_->items.end(),
      [&](const model::BlockedConnection& b) { return logic::blocked_row_key(b) == row_key; });
  return found != blocked_->items.end() ? &*found : nullptr;
}

std::vector<row_menu::RowKey> BlockedState::row_keys() const {
  using row_menu::RowKey;
  using row_menu::RowKind;
  std::vector<RowKey> keys;
  // The notifications show only while they are switched on.
  if (const auto& n = host_.notifications(); n && n->enabled)
    for (const auto& note : n->items)
      keys.push_back(RowKey::of_uuid(RowKind::Notification, note.id));
  if (blocked_)
    for (const auto& b : blocked_->items)
      keys.push_back(RowKey::of_text(RowKind::Blocked, logic::blocked_row_key(b)));
  return keys;
}

// Counts within the blocked table alone, unlike row_keys, which puts the notifications first. With
// two notifications showing, the first blocked connection is 0 here but the third key there.
std::optional<std::size_t> BlockedState::position(std::string_view row_key) const {
  if (!blocked_) return std::nullopt;
  for (std::size_t at = 0; at < blocked_->items.size(); ++at)
    if (logic::blocked_row_key(blocked_->items[at]) == row_key) return at;
  return std::nullopt;
}

bool BlockedState::blocked_writes_possible() const {
  const auto& open = editors_.editor();
  // Only the wildcard editor holds the writes back; an open rule editor does not.
  return host_.kesp_enabled() && !(open && open->kind == editors::EditorKind::Wildcard);
}

void BlockedState::decide_notification(const core::uuid::Uuid& id, model::Decision decision) {
  const api::Notification* held = held_notification(host_, id);
  if (held == nullptr) return;
  const api::Notification& n = *held;
  api::DecideParams params;
  params.id = n.id;
  params.decision = decision;
  params.duration = model::RuleDuration::Permanent;
  params.reason = std::string(host::kReason);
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
  host_.service_bridge().call_decide(
      params, host_.write_completion(std::move(text), host::AfterWrite::Reload));
  // This stands outside the completion, so the status is refreshed whether or not the decision
  // succeeds.
  host_.refresh_status();
}

void BlockedState::open_rule_editor_from_notification(const core::uuid::Uuid& id) {
  const api::Notification* held = held_notification(host_, id);
  if (held == nullptr) return;
  // The message is cleared only after the notification is found, so a click on one that is gone
  // leaves the status line as it was.
  host_.clear_status_message();
  editors_.open_editor(editors::RuleFromNotification{*held});
}

void BlockedState::open_folder_wildcard_editor(std::string_view path) {
  if (!logic::folder_wildcard(path)) return;
  host_.clear_status_message();
  editors_.open_editor(editors::FolderWildcard{std::string(path)});
}

void BlockedState::open_blocked_wildcard(std::string_view row_key) {
  const model::BlockedConnection* b = find(row_key);
  // A record without a program has no path to take a folder from. A path without a folder is
  // turned away in the method called next.
  if (b == nullptr || !b->program) return;
  open_folder_wildcard_editor(*b->program);
}

// The row's allow button and the menu's replacement of a block rule both confirm under this key.
// It holds the path as spelled, not its program_key, and no direction, so both directions of a
// program have the same key.
std::string BlockedState::allow_key(std::string_view program) {
  return "allow:" + std::string(program);
}

namespace {

// The span views a vector inside the map without copying it, so it must not be kept past the next
// change of rules_. A record without a program and a program without rules both give an empty
// span.
std::span<const api::RuleView> held_rules_for(
    const std::unordered_map<std::string, std::vector<api::RuleView>>& rules,
    const model::BlockedConnection& record) {
  if (!record.program) return {};
  const auto found = rules.find(core::path::program_key(*record.program));
  return found != rules.end() ? std::span<const api::RuleView>(found->second)
                              : std::span<const api::RuleView>();
}

}  // namespace

logic::Standing BlockedState::standing(const model::BlockedConnection& record) const {
  if (!record.program) return {};
  return logic::standing_of(*record.program, record.direction, held_rules_for(rules_, record));
}

// This plan rests on the rules as last listed, so it serves as the row's offer only.
// allow_blocked_program makes a new one from freshly read rules before it writes.
logic::AllowPlan BlockedState::allow_plan(const model::BlockedConnection& record) const {
  return logic::allow_plan(record.program.value_or(""), record.direction,
                           held_rules_for(rules_, record));
}

void BlockedState::allow_blocked_program(std::string_view row_key) {
  // The record the row was drawn for, wherever a newer list put it.
  const model::BlockedConnection* b = find(row_key);
  if (b == nullptr || !b->program || allowing_.contains(*b->program)) return;
  // The path and direction are copied because b points into blocked_, which a load or a sort can
  // change before the completion runs.
  const std::string path = *b->program;
  const model::Direction direction = b->direction;
  const logic::AllowPlan offered = allow_plan(*b);
  // A plan with nothing to do ends here, before the confirmation is armed, so the first click
  // already gives the reason. It shows as an error only when the program is blocked.
  if (offered.kind == logic::AllowPlan::Kind::Nothing)
    return host_.set_status_message(offered.refusal, offered.blocked);
  if (!host_.confirm_or_arm(allow_key(path))) {
    emit host_.changed();  // the row shows its confirm label
    return;
  }
  // From here on each way out has to pass through finish_allow, which takes the path out again. A
  // path left in the set would make later clicks on this program do nothing.
  allowing_.insert(path);
  // What the row showed may be old: the decision is taken on the rules as they are now.
  host_.service_bridge().call_rules_list(
      logic::program_rules_params(path, direction),
      host::request_completion<api::RulesListResult>(
          host_,
          [this, path, direction, offered = offered.kind](CallResult<api::RulesListResult>& r) {
            if (!r) return finish_allow(path, host_.error_sentence(r.error()), true);
            logic::AllowPlan plan = logic::allow_plan(path, direction, r->items);
            // Only the kind is compared with the offer; the rule ids and contents that get written
            // come from the fresh plan. If the row offered Replace and the fresh rules give Lift,
            // nothing is written.
            if (plan.kind == offered && plan.kind != logic::AllowPlan::Kind::Nothing)
              return run_allow(path, std::move(plan));
            // Passed on as the error flag. If the fresh plan is Nothing and not blocked, the
            // message is a plain one; if it is still blocked, or now calls for another kind of
            // change, it shows as an error.
            const bool stays = plan.kind != logic::AllowPlan::Kind::Nothing || plan.blocked;
            finish_allow(path, logic::changed_plan_text(path, plan, "\"Replace rule\" allows it."),
                         stays);
          }));
}

// Works from a path rather than a row key, so it needs no held record. It makes its plan from
// freshly read rules alone, and asks for a second choice only where a block rule would be
// replaced. The allowing_ set is shared with the row's button, so the two cannot run for one path
// at once.
void BlockedState::allow_from_menu(const std::string& path, model::Direction direction,
                                   std::optional<row_menu::TimedDuration> duration) {
  if (allowing_.contains(path)) return;
  allowing_.insert(path);
  host_.service_bridge().call_rules_list(
      logic::program_rules_params(path, direction),
      host::request_completion<api::RulesListResult>(
          host_, [this, path, direction, duration](CallResult<api::RulesListResult>& r) {
            if (!r) return finish_allow(path, host_.error_sentence(r.error()), true);
            logic::AllowPlan plan = logic::allow_plan(path, direction, r->items);
            using Kind = logic::AllowPlan::Kind;
            if (plan.kind == Kind::Nothing) return finish_allow(path, plan.refusal, plan.blocked);
            // A timed allow would lose to the block rule, and ending the block for good is more
            // than it asked for.
            if (plan.kind == Kind::Replace && duration)
              return finish_allow(
                  path, logic::changed_plan_text(path, plan, "\"Allow this program\" replaces it."),
                  true);
            // Only an allow without a duration gets this far with Replace, since the timed one has
            // just returned. The second choice runs the whole method again, so the rules are read
            // anew before confirm_or_arm lets it through.
            if (plan.kind == Kind::Replace) {
              // It takes kesp's block rule away: a second choice confirms, as a delete does.
              if (host_.confirm_or_arm(allow_key(path))) return run_allow(path, std::move(plan));
              // Nothing was written, so the path is released here without finish_allow and its
              // reload. If it stayed in the set, the second choice would be stopped by the check
              // at the top.
              allowing_.erase(path);
              return host_.set_status_message(
                  logic::changed_plan_text(
                      path, plan,
                      format("choose \"Allow this program\" again within {} seconds to replace "
                             "it.",
                             std::chrono::duration_cast<std::chrono::seconds>(
                                 logic::ConfirmGate::kWindow)
                                 .count())),
                  false);
            }
            // Only a lasting allow with a Lift plan skips this step and runs the plan as made.
            // "Allow temporarily" on the same program comes in here and gets a rule of its own, as
            // does a first allow with or without a duration.
            if (duration || plan.kind != Kind::Lift) {
              auto request =
                  logic::rule_from_blocked(path, direction, model::Action::Allow, duration);
              if (!request) return finish_allow(path, request.error(), true);
              // A timed allow or a first one: a new rule beside what the program has.
              plan = {};
              // The plan was emptied just before, so it has no update and nothing to remove:
              // run_allow takes its create branch, and remove_replaced ends at once with
              // done_text.
              plan.create = std::move(request->params);
              plan.done_text = std::move(request->text);
            }
            run_allow(path, std::move(plan));
          }));
}

void BlockedState::block_from_menu(const std::string& path, model::Direction direction,
                                   std::optional<row_menu::TimedDuration> duration) {
  auto request = logic::rule_from_blocked(path, direction, model::Action::Block, duration);
  // The rule is drafted before any request, so a draft that fails is reported without reading or
  // writing rules.
  if (!request) return host_.set_status_message(request.error(), true);
  host_.service_bridge().call_rules_list(
      logic::program_rules_params(path, direction),
      host::request_completion<api::RulesListResult>(
          host_, [this, path, direction, timed = duration.has_value(),
                  request = std::move(*request)](CallResult<api::RulesListResult>& r) mutable {
            // Unread rules leave the allow unnamed; the block goes ahead all the same.
            const std::string left =
                r ? logic::allow_left_text(path, direction, r->items, timed) : std::string();
            std::string text = std::move(request.text);
            // The last character of the text is cut to join the two parts, so the text has to end
            // in a single full stop: "Blocked X." with "Y left" becomes "Blocked X: Y left."
            if (!left.empty()) text = format("{}: {}.", text.substr(0, text.size() - 1), left);
            host_.service_bridge().call_rules_create_quick(
                request.params, host_.write_completion(std::move(text), host::AfterWrite::Reload));
          }));
}

// The common end of an allow, for success and failure alike. The path is released before the
// reload, and the reload also follows a failure, because some of the steps may already have been
// carried out.
void BlockedState::finish_allow(const std::string& path, std::string text, bool is_error) {
  allowing_.erase(path);
  host_.put_status_message(std::move(text), is_error);
  host_.reload_page();
}

// Expects a plan with an update or a create, and the update wins if both are there. Neither is
// checked for the create branch, so a plan of kind Nothing must be turned away by the caller, as
// both callers do.
void BlockedState::run_allow(const std::string& path, logic::AllowPlan plan) {
  auto& bridge = host_.service_bridge();
  using Done = CallResult<core::json::Value>;
  if (plan.update) {
    const api::RuleUpdateParams update = *plan.update;
    // An update is a single write: this branch ends with its answer and does not look at the
    // plan's list of rules to remove.
    return bridge.call_rules_update_quick(
        update, host::request_completion<core::json::Value>(
                    host_, [this, path, text = std::move(plan.done_text)](Done& r) {
                      finish_allow(path, r ? text : host_.error_sentence(r.error()), !r);
                    }));
  }
  // The copy is needed because the plan is moved into the completion within the same call, and the
  // order in which arguments are evaluated is not fixed.
  const api::RuleCreateParams create = *plan.create;
  // The allow rule first: the program is never without a decision, and a failed removal leaves
  // it as it was, blocked, which the message then says.
  bridge.call_rules_create_quick(
      create, host::request_completion<core::json::Value>(
                  host_, [this, path, plan = std::move(plan)](Done& r) mutable {
                    if (!r) return finish_allow(path, host_.error_sentence(r.error()), true);
                    remove_replaced(path, std::move(plan), 0);
                  }));
}

// Deletes one rule per call, and each completion starts the next. With two rules, at goes 0, 1 and
// then 2, which equals the size and reports success; an empty list reports it at once. A failed
// delete ends the chain: the new rule and the deletes already done stay, and the later rules are
// not tried.
void BlockedState::remove_replaced(const std::string& path, logic::AllowPlan plan, std::size_t at) {
  if (at == plan.remove.size()) return finish_allow(path, std::move(plan.done_text), false);
  api::DeleteParams params;
  // The id is copied out before the plan moves into the completion below, which carries it on to
  // the next step.
  params.id = plan.remove[at];
  params.reason = std::string(host::kReason);
  host_.service_bridge().call_delete(
      "rules.delete", params,
      host::request_completion<core::json::Value>(
          host_,
          [this, path, plan = std::move(plan), at](CallResult<core::json::Value>& r) mutable {
            if (!r)
              return finish_allow(
                  path, format("{} {}", plan.remove_failed, host_.error_sentence(r.error())), true);
            remove_replaced(path, std::move(plan), at + 1);
          }));
}

std::vector<NotificationMenuItem> BlockedState::notification_more_menu(
    std::string_view path) const {
  const bool allowed = host_.kesp_enabled();
  // Either editor: "Edit rule…" opens the rule editor, the wildcard item the other one.
  const bool editors_closed = !editors_.editor_open();
  using A = NotificationMenuAction;
  // run_notification_more checks a choice against this same list, so the enabled flags here decide
  // both how an item looks and whether it runs.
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

void BlockedState::run_notification_more(NotificationMenuAction action, const std::string& path,
                                         const core::uuid::Uuid& id) {
  // The menu is built again at the moment of the choice, so today's state counts and not the one
  // it was opened with. If kesp was disabled meanwhile, "Ignore for a while" does nothing.
  const auto items = notification_more_menu(path);
  const auto item = std::find_if(items.begin(), items.end(),
                                 [&](const NotificationMenuItem& i) { return i.action == action; });
  if (item == items.end() || !item->enabled) return;
  // May be null without ending the method: only Ignore and EditRule need the notification itself,
  // and the other items work from the path even after it is gone.
  const api::Notification* held = held_notification(host_, id);
  using A = NotificationMenuAction;
  switch (action) {
    case A::Ignore:
      if (held != nullptr) decide_notification(id, model::Decision::Ignore);
      return;
    case A::EditRule:
      if (held != nullptr) editors_.open_editor(editors::RuleFromNotification{*held});
      return;
    case A::FolderWildcard:
      // The menu does not disable this item for a path without a folder, so the check is made
      // here, before the status message is cleared.
      if (!logic::folder_pattern(path)) return;
      host_.clear_status_message();
      editors_.open_editor(editors::FolderWildcard{path});
      return;
    case A::NeverAskProgram:
      // Only adds: the label promises no more questions, whatever the list holds.
      host_.stop_notifications_for(path);
      return;
    case A::NeverAskFolder:
      // The pattern is worked out again, by the same function that enabled the item, because the
      // menu item does not carry it.
      if (const auto pattern = folder_exception_pattern(path))
        host_.stop_notifications_for(*pattern);
      return;
    case A::ShowInExplorer:
      host_.show_file_location(path);
      return;
    case A::CopyPath:
      host_.copy_to_clipboard(path);
      return;
  }
}

}  // namespace kesp::ui::pages::blocked
