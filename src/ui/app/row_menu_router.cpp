/*
 * Turns a row key into the record behind it, builds that row's menu from the record, and carries
 * out the entry chosen. Opening a menu stores the target with the model. Choosing an entry goes
 * through run_action, which dispatches first on the action and then on the kind of target, and
 * afterwards settles the keyboard focus and announces the change. A double click or Enter takes
 * the same way without showing a menu. Entries that need a second choice rely on the window's
 * confirmation state, and slow file reads come back through the dispatcher.
 */
#include "ui/app/row_menu_router.hpp"

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "core/text/format.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/app/keyboard_route.hpp"
#include "ui/logic/menu_text.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/logic/traffic_text.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/pages/change_log/change_log_state.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"
#include "ui/program_store/program_store.hpp"
#include "ui/row_menu/file_sha256.hpp"
#include "ui/row_menu/menus.hpp"

namespace kesp::ui::app {

namespace api = core::api;
namespace model = core::model;
using core::text::format;
using row_menu::RowAction;
using row_menu::RowTarget;

namespace {

// Gives a pointer to the first match inside the range itself, or null, so the result is usable
// only while that range stays unchanged.
template <class Range, class Pred>
auto find_in(const Range& range, Pred pred) -> const typename Range::value_type* {
  const auto found = std::find_if(range.begin(), range.end(), pred);
  return found == range.end() ? nullptr : &*found;
}

}  // namespace

// A key carries either text or a UUID, and each kind accepts only one of them: notifications,
// wildcards and alerts need the UUID, the others the text. A key of the wrong form gives no
// target, as does a record that is no longer held.
std::optional<RowTarget> RowMenuRouter::row_target(const RowKey& key) const {
  const std::string* text = key.text();
  const core::uuid::Uuid* id = key.uuid();
  switch (key.kind()) {
    case RowKind::Blocked:
      if (text == nullptr) return std::nullopt;
      if (const auto* b = app_.blocked_page().find(*text)) return RowTarget::BlockedConnection{*b};
      return std::nullopt;
    case RowKind::Notification:
      // The notifications may not have been loaded yet, so their presence is tested before the
      // items are searched.
      if (id == nullptr || !app_.notifications()) return std::nullopt;
      if (const auto* n = find_in(app_.notifications()->items,
                                  [&](const api::Notification& r) { return r.id == *id; }))
        return RowTarget::Notification{*n};
      return std::nullopt;
    case RowKind::Rule:
      if (text == nullptr) return std::nullopt;
      if (const auto* r = app_.rules_page().find(*text)) return RowTarget::Rule{*r};
      return std::nullopt;
    case RowKind::Wildcard:
      if (id == nullptr) return std::nullopt;
      if (const auto* w = app_.wildcards_page().find(*id)) return RowTarget::Wildcard{*w};
      return std::nullopt;
    case RowKind::Alert:
      if (id == nullptr) return std::nullopt;
      if (const auto* a = app_.alerts_page().find(*id)) return RowTarget::Alert{*a};
      return std::nullopt;
    case RowKind::ChangeLog:
      if (text == nullptr) return std::nullopt;
      if (const auto* e = app_.change_log_page().find(*text)) return RowTarget::ChangeLogEntry{*e};
      return std::nullopt;
    case RowKind::List:
      if (text == nullptr) return std::nullopt;
      // Besides the record, the target carries whether a downloads_off value is present; the value
      // itself is not passed on.
      if (const auto* l = app_.lists_page().find_list(*text))
        return RowTarget::FilterList{*l, app_.lists_page().lists()->downloads_off.has_value()};
      return std::nullopt;
    case RowKind::Hash:
      if (text == nullptr) return std::nullopt;
      if (const auto* h = app_.lists_page().find_match(*text)) return RowTarget::HashMatch{*h};
      return std::nullopt;
    case RowKind::Program:
      // Programs and remotes are not looked up: the key's text is the whole target, so a menu can
      // be built even when no page lists the row any more.
      if (text == nullptr) return std::nullopt;
      return RowTarget::NetworkProgram{*text};
    case RowKind::Remote:
      if (text == nullptr) return std::nullopt;
      return RowTarget::NetworkConnection{*text};
    case RowKind::Connection:
      if (text == nullptr || !app_.network_page().connections()) return std::nullopt;
      // Connections are matched by computing each one's row key again and comparing it with the
      // text, so this must use the same key function as the rows do.
      if (const auto* c = find_in(app_.network_page().connections()->items,
                                  [&](const model::ConnectionEntry& v) {
                                    return logic::connection_row_key(v) == *text;
                                  }))
        return RowTarget::MonitorConnection{*text, logic::connection_as_blocked(*c)};
      return std::nullopt;
  }
  // Each listed kind returns inside the switch; only a value outside them gets here.
  return std::nullopt;
}

// Leaves the request and the menu on screen untouched when the key has no target, so a failed call
// does not close an open menu. It emits no change itself; the caller has to.
void RowMenuRouter::show(const RowKey& key, row_menu::Point at, row_menu::Anchor anchor) {
  auto target = row_target(key);
  if (!target) return;
  // Judged once, now: a later status or editor change does not reshape an open menu.
  auto model =
      row_menu::menu_for(*target, app_.kesp_enabled(), app_.editor_open(), app_.wildcards());
  // The serial is raised for each menu, so opening the same row twice gives two requests that
  // compare unequal: the first has serial 1, the next 2. Request and menu are set together and
  // dropped together.
  request_ = RowMenuRequest{key, ++serial_};
  shown_ = row_menu::OpenRowMenu{std::move(model), std::move(*target), at, anchor};
}

// Builds the same model the menu would show, without storing it, and runs one entry of it. An
// entry therefore opens the row only under the conditions that would enable it in the menu.
void RowMenuRouter::open_row(const RowKey& key) {
  const auto target = row_target(key);
  if (!target) return;
  const auto model =
      row_menu::menu_for(*target, app_.kesp_enabled(), app_.editor_open(), app_.wildcards());
  // Finds the first enabled item whose action passes the test. Model entries that are not items
  // are skipped. The pointer leads into the local model, which lives until the action has run.
  const auto entry = [&](auto opens) -> const row_menu::MenuEntry::Item* {
    for (const auto& e : model)
      if (const auto* item = e.as_item(); item && item->enabled && opens(item->action)) return item;
    return nullptr;
  };
  // What opens the row: its editor, its details; a blocked program's new rule; the rule or
  // wildcard a change-log or alert entry is about.
  const auto* item = entry([](const RowAction& a) { return a.is<RowAction::Edit>(); });
  // The order is the priority: a row with a disabled Edit and an enabled Properties opens its
  // details, and Customize is tried only when both are unavailable.
  if (item == nullptr)
    item = entry([](const RowAction& a) { return a.is<RowAction::Properties>(); });
  if (item == nullptr)
    item = entry([](const RowAction& a) { return a.is<RowAction::Customize>(); });
  if (item == nullptr)
    item = entry([](const RowAction& a) {
      return a.is<RowAction::ShowRule>() || a.is<RowAction::ShowWildcard>();
    });
  if (item != nullptr) run_action(*target, item->action);
}

// The row is selected before its menu is built, and a single change signal covers both. The
// selection stays even if no menu can be shown.
void RowMenuRouter::on_row_right_click(const RowKey& key, row_menu::Point at) {
  app_.select_row(key);
  show(key, at, row_menu::Anchor::TopLeft);
  emit app_.changed();
}

void RowMenuRouter::drop() {
  request_.reset();
  shown_.reset();
}

// Closing when nothing is open emits nothing, so repeated dismissals cause no redraws.
void RowMenuRouter::close() {
  if (!request_ && !shown_) return;
  drop();
  emit app_.changed();
}

// Called right after the action was requested. If that call only armed the confirmation, `key` is
// pending and the hint appears; if it was the confirming choice, nothing is pending and the hint
// is skipped. The key must be the one the page armed.
void RowMenuRouter::show_confirm_hint(std::string_view label, std::string_view item,
                                      std::string_view key) {
  // The second choice ran the action and disarmed the gate: its own message stays.
  if (!app_.confirm_pending(key)) return;
  app_.set_status_message(
      format("Choose \"{}\" again within {} seconds to confirm ({}).", label,
             std::chrono::duration_cast<std::chrono::seconds>(logic::ConfirmGate::kWindow).count(),
             logic::safe_text(item)),
      false);
}

// Each way out leaves a status message: a rejected value or template, an address Qt cannot parse,
// a browser that could not be started, or success. The flag is true for the failures. No change
// signal is emitted here, so callers emit it.
void RowMenuRouter::open_lookup(lookups::LookupKind kind, std::string_view value) {
  auto url = lookups::build_url(kind, app_.ui_settings().lookups.of(kind), value);
  if (!url) {
    app_.set_status_message(format("Cannot look this up: {}", url.error()), true);
    return;
  }
  // Only the address the check built, handed to the browser; never a command line.
  const QUrl address(QString::fromStdString(*url), QUrl::StrictMode);
  if (!address.isValid()) {
    app_.set_status_message(
        format("Cannot look this up: {}", logic::safe_text(address.errorString().toStdString())),
        true);
    return;
  }
  if (!QDesktopServices::openUrl(address)) {
    app_.set_status_message(
        format("Cannot look this up: no browser took {}.", logic::safe_text(*url)), true);
    return;
  }
  app_.set_status_message(format("Opened {} in the browser.", logic::safe_text(*url)), false);
}

// Answers at once when the store already has the hash. Otherwise the file is read on the
// background runner and the lookup follows later, so the browser may open well after the menu has
// closed.
void RowMenuRouter::check_file(const std::string& path) {
  const auto* entry = program_store::ProgramStore::global().lookup(path);
  if (entry != nullptr && entry->details && entry->details->sha256) {
    open_lookup(lookups::LookupKind::Sha256, *entry->details->sha256);
    return;
  }
  app_.set_status_message(
      format("Computing the SHA-256 of {}…", logic::safe_text(logic::file_name_of(path))), false);
  const runtime::Services& services = app_.services();
  // The task owns its copy of the path, since the caller's string may be gone by the time it runs.
  // It is mutable so that the path can be moved on into the posted answer.
  services.background->run([path = std::string(path), post = services.dispatcher->poster(),
                            life = runtime::WeakLife(life_), this]() mutable {
    std::optional<std::string> sha256 = row_menu::file_sha256(path);
    post([life, this, path = std::move(path), sha256 = std::move(sha256)] {
      // The life token is tested before `this` is used: the router may have been destroyed while
      // the file was being read, and the answer is then dropped.
      if (!life.lock()) return;
      if (sha256) {
        open_lookup(lookups::LookupKind::Sha256, *sha256);
      } else {
        app_.set_status_message(
            format("No SHA-256 for {}: the file is missing, unreadable or larger than 256 MB.",
                   logic::safe_text(path)),
            true);
      }
      // run_action emitted its signal long before this answer arrived, so the new message needs
      // one of its own.
      emit app_.changed();
    });
  });
}

// The query goes into both the filter and the Search input so that the two agree. The rows are
// rebuilt before the selection is set. Showing a rule passes an empty text, which lets the query
// hide nothing while that rule is selected.
void RowMenuRouter::search_rules(std::string_view text, std::optional<std::string> select) {
  app_.show_page(Page::Rules);
  logic::RuleFilter filter;
  filter.query = std::string(text);
  app_.rules_page().replace_filter(std::move(filter));
  app_.set_input_text(app_.input(KespApp::Input::Search), text);
  app_.rules_page().rebuild_rows();
  if (select) app_.select_row(RowKey::rule(std::move(*select)));
}

void RowMenuRouter::run_action(const RowTarget& target, const RowAction& action) {
  // Runs first because the entry may open or close an editor, and the focus below depends on which
  // one is open afterwards.
  run_entry(target, action);
  // The editor an entry opened (or one open before) keeps the keys; else the tables take them.
  if (app_.editors().rule_editor()) {
    app_.keyboard().note_focus(Focus::on(KespApp::Input::RuleName));
  } else if (app_.editors().wildcard_editor()) {
    app_.keyboard().note_focus(Focus::on(KespApp::Input::WildcardName));
  } else {
    app_.keyboard().note_focus(Focus::main_view());
  }
  emit app_.changed();
}

// Tries the actions that carry their own data first, whatever the row is. For network programs,
// remotes and change-log entries these are the only ones with an effect; anything else falls
// through to the end and does nothing.
void RowMenuRouter::run_entry(const RowTarget& target, const RowAction& action) {
  // The entries that carry what they need.
  if (const auto* copy = action.get<RowAction::Copy>()) {
    app_.copy_to_clipboard(copy->text);
    return app_.set_status_message("Copied to the clipboard.", false);
  }
  if (const auto* location = action.get<RowAction::OpenLocation>())
    return app_.show_file_location(location->path);
  if (const auto* file = action.get<RowAction::CheckFile>()) return check_file(file->path);
  if (const auto* lookup = action.get<RowAction::Lookup>())
    return open_lookup(lookup->kind, lookup->value);
  if (const auto* search = action.get<RowAction::SearchRules>())
    return search_rules(search->text, std::nullopt);
  if (const auto* show = action.get<RowAction::ShowRule>()) return search_rules("", show->id);
  if (const auto* wildcard = action.get<RowAction::ShowWildcard>()) {
    app_.show_page(Page::Wildcards);
    return app_.select_row(RowKey::of_uuid(RowKind::Wildcard, wildcard->id));
  }

  if (const auto* n = target.get<RowTarget::Notification>())
    return run_notification_action(n->record, action);
  if (const auto* rule = target.get<RowTarget::Rule>()) return run_rule_entry(rule->record, action);
  if (const auto* w = target.get<RowTarget::Wildcard>()) {
    // The wildcard as the list holds it now; one that is gone does nothing.
    const auto* held = app_.wildcards_page().find(w->record.id);
    if (held == nullptr) return;
    if (action.is<RowAction::Edit>()) return app_.wildcards_page().edit_wildcard(held->id);
    if (action.is<RowAction::Enable>() || action.is<RowAction::Disable>()) {
      // The page offers a toggle, so the wanted state is compared first. Enable on a wildcard that
      // is already enabled does nothing; without the test it would switch it off.
      if (held->spec.enabled != action.is<RowAction::Enable>())
        app_.wildcards_page().toggle_wildcard(held->id);
      return;
    }
    if (action.is<RowAction::Delete>()) {
      // Name and key are copied before the call, because deleting may remove the entry `held`
      // points to.
      const std::string name = held->spec.name;
      const std::string key = pages::wildcards::WildcardsState::wildcard_delete_key(held->id);
      app_.wildcards_page().delete_wildcard(held->id);
      return show_confirm_hint("Delete", name, key);
    }
    return;
  }
  if (const auto* alert = target.get<RowTarget::Alert>()) {
    if (action.is<RowAction::Acknowledge>()) app_.alerts_page().ack_id(alert->record.id);
    return;
  }
  if (const auto* list = target.get<RowTarget::FilterList>()) {
    const api::ListView& l = list->record;
    // Unlike the wildcard's toggle, this call takes the wanted state, so no comparison is needed.
    if (action.is<RowAction::Enable>() || action.is<RowAction::Disable>())
      return app_.lists_page().set_list_enabled(l.id, l.name, action.is<RowAction::Enable>());
    if (action.is<RowAction::Delete>()) {
      app_.lists_page().remove_list(l.id);
      return show_confirm_hint("Remove", l.name, pages::lists::ListsState::list_remove_key(l.id));
    }
    if (action.is<RowAction::UpdateNow>()) app_.lists_page().update_lists(l.id);
    return;
  }
  if (const auto* hash = target.get<RowTarget::HashMatch>()) {
    if (action.is<RowAction::AllowFile>()) {
      app_.lists_page().allow_hash(hash->record.sha256);
      show_confirm_hint("Allow this file", hash->record.path,
                        pages::lists::ListsState::hash_allow_key(hash->record.sha256));
    }
    return;
  }
  // What remains are blocked and monitored connections, which share a record type. They differ
  // only in the source named in the description of a rule made from them.
  const model::BlockedConnection* record = nullptr;
  std::string_view source;
  if (const auto* b = target.get<RowTarget::BlockedConnection>()) {
    record = &b->record;
    source = "from the connections log";
  } else if (const auto* c = target.get<RowTarget::MonitorConnection>()) {
    record = &c->record;
    source = "from the network monitor";
  }
  // The actions below work on a program path, so a connection without a known program ends here.
  if (record == nullptr || !record->program) return;
  // The text reads, for example, "from the network monitor: Out", then the endpoint, then the host
  // in parentheses if there is one.
  std::string description =
      format("{}: {} {}{}", source, record->direction == model::Direction::In ? "In" : "Out",
             logic::endpoint_text(record->remote_address, record->remote_port, record->protocol),
             record->host ? format(" ({})", *record->host) : std::string());
  run_blocked_action(*record->program, record->direction, description, action);
}

void RowMenuRouter::run_notification_action(const api::Notification& notification,
                                            const RowAction& action) {
  if (const auto* never = action.get<RowAction::NeverAsk>())
    return app_.stop_notifications_for(never->text);
  if (action.is<RowAction::Customize>())
    return app_.blocked_page().open_rule_editor_from_notification(notification.id);
  if (action.is<RowAction::WildcardForFolder>())
    return app_.blocked_page().open_folder_wildcard_editor(notification.program);
  // Whatever is left is asked for as a decision; an action that yields none does nothing. The
  // status is refreshed only after a decision was sent.
  if (auto decide = logic::decision_text(notification, action)) {
    app_.perform_decide(decide->params, std::move(decide->text));
    app_.refresh_status();
  }
}

void RowMenuRouter::run_rule_entry(const api::RuleView& rule, const RowAction& action) {
  // Actions that amount to a change of the rule itself are turned into update parameters and sent
  // directly; the others are told apart below.
  if (auto change = logic::rule_action_change(rule, action)) {
    app_.perform_rule_update(change->params, std::move(change->text));
    return;
  }
  if (action.is<RowAction::Properties>()) {
    app_.select_row(RowKey::rule(rule.id));
  } else if (action.is<RowAction::Edit>()) {
    app_.open_editor(EditRule{rule});
  } else if (action.is<RowAction::Duplicate>()) {
    // The copy starts from the rule's own values with a new name, so "Web" opens in the editor as
    // "Web (copy)".
    logic::RuleForm form = logic::RuleForm::from_view(rule);
    form.name += " (copy)";
    app_.editors().open_rule_editor(form, std::nullopt);
  } else if (action.is<RowAction::Delete>()) {
    // Set as it stands, so an armed confirmation for this rule stays armed.
    app_.rules_page().keep_selected(rule.id);
    // delete_rule takes no id, so the rule has to be made the selected one first.
    app_.rules_page().delete_rule();
    show_confirm_hint("Delete", rule.name, pages::rules::RulesState::delete_key(rule.id));
  } else if (const auto* decide = action.get<RowAction::GuardDecide>()) {
    // A decision applies to the rule's review entry, not to the rule's id; a rule without one is
    // left alone.
    if (rule.review)
      app_.rules_page().guard_decide(std::vector<std::string>{rule.review->id}, decide->decision);
  }
}

void RowMenuRouter::run_blocked_action(const std::string& path, model::Direction direction,
                                       const std::string& description, const RowAction& action) {
  // Allow and Block pass no duration, while the timed variants pass the one their entry carries;
  // all four end in the same two page calls.
  if (action.is<RowAction::Allow>())
    return app_.blocked_page().allow_from_menu(path, direction, std::nullopt);
  if (action.is<RowAction::Block>())
    return app_.blocked_page().block_from_menu(path, direction, std::nullopt);
  if (const auto* allow = action.get<RowAction::AllowFor>())
    return app_.blocked_page().allow_from_menu(path, direction, allow->duration);
  if (const auto* block = action.get<RowAction::BlockFor>())
    return app_.blocked_page().block_from_menu(path, direction, block->duration);
  // Opens a form filled with the program, direction and description from the connection; this
  // function itself creates no rule.
  if (action.is<RowAction::Customize>()) {
    logic::RuleForm form = logic::RuleForm::for_program(path);
    form.direction = direction;
    form.description = description;
    return app_.editors().open_rule_editor(form, std::nullopt);
  }
  if (action.is<RowAction::WildcardForFolder>())
    app_.blocked_page().open_folder_wildcard_editor(path);
}

}  // namespace kesp::ui::app
