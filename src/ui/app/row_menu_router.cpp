// The row menus of the main window: opening one for a row, and running its entries.
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "core/text/format.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/elements/elements.hpp"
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
#include "ui/row_menu/menus.hpp"

namespace kesp::ui::app {

namespace api = core::api;
namespace model = core::model;
using core::text::format;
using row_menu::RowAction;
using row_menu::RowTarget;

namespace {

template <class Range, class Pred>
auto find_in(const Range& range, Pred pred) -> const typename Range::value_type* {
  const auto found = std::find_if(range.begin(), range.end(), pred);
  return found == range.end() ? nullptr : &*found;
}

}  // namespace

std::optional<RowTarget> KespApp::row_target(const RowKey& key) const {
  const std::string* text = key.text();
  const core::uuid::Uuid* id = key.uuid();
  switch (key.kind()) {
    case RowKind::Blocked:
      if (text == nullptr) return std::nullopt;
      if (const auto* b = blocked_page_->find(*text)) return RowTarget::BlockedConnection{*b};
      return std::nullopt;
    case RowKind::Notification:
      if (id == nullptr || !notifications_) return std::nullopt;
      if (const auto* n = find_in(notifications_->items,
                                  [&](const api::Notification& r) { return r.id == *id; }))
        return RowTarget::Notification{*n};
      return std::nullopt;
    case RowKind::Rule:
      if (text == nullptr) return std::nullopt;
      if (const auto* r = rules_page_->find(*text)) return RowTarget::Rule{*r};
      return std::nullopt;
    case RowKind::Wildcard:
      if (id == nullptr) return std::nullopt;
      if (const auto* w = wildcards_page_->find(*id)) return RowTarget::Wildcard{*w};
      return std::nullopt;
    case RowKind::Alert:
      if (id == nullptr) return std::nullopt;
      if (const auto* a = alerts_page_->find(*id)) return RowTarget::Alert{*a};
      return std::nullopt;
    case RowKind::ChangeLog:
      if (text == nullptr) return std::nullopt;
      if (const auto* e = change_log_page_->find(*text)) return RowTarget::ChangeLogEntry{*e};
      return std::nullopt;
    case RowKind::List:
      if (text == nullptr) return std::nullopt;
      if (const auto* l = lists_page_->find_list(*text)) return RowTarget::FilterList{*l};
      return std::nullopt;
    case RowKind::Hash:
      if (text == nullptr) return std::nullopt;
      if (const auto* h = lists_page_->find_match(*text)) return RowTarget::HashMatch{*h};
      return std::nullopt;
    case RowKind::Program:
      if (text == nullptr) return std::nullopt;
      return RowTarget::NetworkProgram{*text};
    case RowKind::Remote:
      if (text == nullptr) return std::nullopt;
      return RowTarget::NetworkConnection{*text};
    case RowKind::Connection:
      if (text == nullptr || !network_page_->connections()) return std::nullopt;
      if (const auto* c =
              find_in(network_page_->connections()->items, [&](const model::ConnectionEntry& v) {
                return logic::connection_row_key(v) == *text;
              }))
        return RowTarget::MonitorConnection{*text, logic::connection_as_blocked(*c)};
      return std::nullopt;
  }
  return std::nullopt;
}

void KespApp::show_row_menu(const RowKey& key, row_menu::Point at, row_menu::Anchor anchor) {
  auto target = row_target(key);
  if (!target) return;
  // Judged once, now: a later status or editor change does not reshape an open menu.
  auto model = row_menu::menu_for(*target, kesp_enabled(), editor_open(), wildcards());
  row_menu_ = RowMenuRequest{key, ++request_serial_};
  shown_menu_ = row_menu::OpenRowMenu{std::move(model), std::move(*target), at, anchor};
}

void KespApp::on_row_right_click(const RowKey& key, row_menu::Point at) {
  select_row(key);
  show_row_menu(key, at, row_menu::Anchor::TopLeft);
  emit changed();
}

void KespApp::note_selected_row_bounds(std::optional<row_menu::RowBounds> bounds,
                                       double window_width, double window_height,
                                       std::size_t page_rows) {
  selected_bounds_ = bounds;
  if (page_rows > 0) page_rows_ = page_rows;
  window_width_ = window_width;
  window_height_ = window_height;
}

void KespApp::note_window_size(double width, double height) {
  window_width_ = width;
  window_height_ = height;
}

void KespApp::use_path_actions(std::function<void(std::string_view)> show,
                               std::function<void(std::string_view)> copy) {
  show_in_explorer_ = std::move(show);
  copy_text_ = std::move(copy);
}

void KespApp::drop_row_menu() {
  row_menu_.reset();
  shown_menu_.reset();
}

void KespApp::copy_to_clipboard(std::string_view text) {
  if (copy_text_) {
    copy_text_(text);
  } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
}

void KespApp::show_file_location(std::string_view path) {
  if (show_in_explorer_) {
    show_in_explorer_(path);
  } else {
    (void)ui::show_in_explorer(path);
  }
}

void KespApp::show_confirm_hint(std::string_view label, std::string_view item,
                                std::string_view key) {
  // The second choice ran the action and disarmed the gate: its own message stays.
  if (!confirm_.is_pending(key, services_.clock->steady_now())) return;
  set_status_message(
      format("Choose \"{}\" again within {} seconds to confirm ({}).", label,
             std::chrono::duration_cast<std::chrono::seconds>(logic::ConfirmGate::kWindow).count(),
             logic::safe_text(item)),
      false);
}

void KespApp::open_lookup(lookups::LookupKind kind, std::string_view value) {
  auto url = lookups::build_url(kind, ui_settings_.lookups.of(kind), value);
  if (!url) {
    set_status_message(format("Cannot look this up: {}", url.error()), true);
    return;
  }
  // Only the address the check built, handed to the browser; never a command line.
  const QUrl address(QString::fromStdString(*url), QUrl::StrictMode);
  if (!address.isValid()) {
    set_status_message(
        format("Cannot look this up: {}", logic::safe_text(address.errorString().toStdString())),
        true);
    return;
  }
  if (!QDesktopServices::openUrl(address)) {
    set_status_message(format("Cannot look this up: no browser took {}.", logic::safe_text(*url)),
                       true);
    return;
  }
  set_status_message(format("Opened {} in the browser.", logic::safe_text(*url)), false);
}

void KespApp::search_rules(std::string_view text, std::optional<std::string> select) {
  show_page(Page::Rules);
  logic::RuleFilter filter;
  filter.query = std::string(text);
  rules_page_->replace_filter(std::move(filter));
  set_input_text(input(Input::Search), text);
  rules_page_->rebuild_rows();
  if (select) select_row(RowKey::rule(std::move(*select)));
}

void KespApp::run_row_menu_action(const RowTarget& target, const RowAction& action) {
  run_row_menu_entry(target, action);
  // The editor an entry opened (or one open before) keeps the keys; else the tables take them.
  if (editors_->rule_editor()) {
    focus_ = Focus::on(Input::RuleName);
  } else if (editors_->wildcard_editor()) {
    focus_ = Focus::on(Input::WildcardName);
  } else {
    focus_ = Focus::main_view();
  }
  emit changed();
}

void KespApp::run_row_menu_entry(const RowTarget& target, const RowAction& action) {
  // The entries that carry what they need.
  if (const auto* copy = action.get<RowAction::Copy>()) {
    copy_to_clipboard(copy->text);
    return set_status_message("Copied to the clipboard.", false);
  }
  if (const auto* location = action.get<RowAction::OpenLocation>())
    return show_file_location(location->path);
  if (const auto* file = action.get<RowAction::CheckFile>()) return check_file(file->path);
  if (const auto* lookup = action.get<RowAction::Lookup>())
    return open_lookup(lookup->kind, lookup->value);
  if (const auto* search = action.get<RowAction::SearchRules>())
    return search_rules(search->text, std::nullopt);
  if (const auto* show = action.get<RowAction::ShowRule>()) return search_rules("", show->id);
  if (const auto* wildcard = action.get<RowAction::ShowWildcard>()) {
    show_page(Page::Wildcards);
    return select_row(RowKey::of_uuid(RowKind::Wildcard, wildcard->id));
  }

  if (const auto* n = target.get<RowTarget::Notification>())
    return run_notification_menu_action(n->record, action);
  if (const auto* rule = target.get<RowTarget::Rule>())
    return run_rule_menu_entry(rule->record, action);
  if (const auto* w = target.get<RowTarget::Wildcard>()) {
    // The wildcard as the list holds it now; one that is gone does nothing.
    const auto* held = wildcards_page_->find(w->record.id);
    if (held == nullptr) return;
    if (action.is<RowAction::Edit>()) return wildcards_page_->edit_wildcard(held->id);
    if (action.is<RowAction::Enable>() || action.is<RowAction::Disable>()) {
      if (held->spec.enabled != action.is<RowAction::Enable>())
        wildcards_page_->toggle_wildcard(held->id);
      return;
    }
    if (action.is<RowAction::Delete>()) {
      const std::string name = held->spec.name;
      const std::string key = pages::wildcards::WildcardsState::wildcard_delete_key(held->id);
      wildcards_page_->delete_wildcard(held->id);
      return show_confirm_hint("Delete", name, key);
    }
    return;
  }
  if (const auto* alert = target.get<RowTarget::Alert>()) {
    if (action.is<RowAction::Acknowledge>()) alerts_page_->ack_id(alert->record.id);
    return;
  }
  if (const auto* list = target.get<RowTarget::FilterList>()) {
    const api::ListView& l = list->record;
    if (action.is<RowAction::Enable>() || action.is<RowAction::Disable>())
      return lists_page_->set_list_enabled(l.id, l.name, action.is<RowAction::Enable>());
    if (action.is<RowAction::Delete>()) {
      lists_page_->remove_list(l.id);
      return show_confirm_hint("Remove", l.name, pages::lists::ListsState::list_remove_key(l.id));
    }
    if (action.is<RowAction::UpdateNow>()) lists_page_->update_lists(l.id);
    return;
  }
  if (const auto* hash = target.get<RowTarget::HashMatch>()) {
    if (action.is<RowAction::AllowFile>()) {
      lists_page_->allow_hash(hash->record.sha256);
      show_confirm_hint("Allow this file", hash->record.path,
                        pages::lists::ListsState::hash_allow_key(hash->record.sha256));
    }
    return;
  }
  const model::BlockedConnection* record = nullptr;
  std::string_view source;
  if (const auto* b = target.get<RowTarget::BlockedConnection>()) {
    record = &b->record;
    source = "from the connections log";
  } else if (const auto* c = target.get<RowTarget::MonitorConnection>()) {
    record = &c->record;
    source = "from the network monitor";
  }
  if (record == nullptr || !record->program) return;
  std::string description =
      format("{}: {} {}{}", source, record->direction == model::Direction::In ? "In" : "Out",
             logic::endpoint_text(record->remote_address, record->remote_port, record->protocol),
             record->host ? format(" ({})", *record->host) : std::string());
  run_blocked_menu_action(*record->program, record->direction, description, action);
}

void KespApp::run_notification_menu_action(const api::Notification& notification,
                                           const RowAction& action) {
  if (const auto* never = action.get<RowAction::NeverAsk>())
    return stop_notifications_for(never->text);
  if (action.is<RowAction::Customize>())
    return blocked_page_->open_rule_editor_from_notification(notification.id);
  if (action.is<RowAction::WildcardForFolder>())
    return blocked_page_->open_folder_wildcard_editor(notification.program);
  if (auto decide = logic::decision_text(notification, action)) {
    perform_decide(decide->params, std::move(decide->text));
    refresh_status();
  }
}

void KespApp::run_rule_menu_entry(const api::RuleView& rule, const RowAction& action) {
  if (auto change = logic::rule_action_change(rule, action)) {
    perform_rule_update(change->params, std::move(change->text));
    return;
  }
  if (action.is<RowAction::Properties>()) {
    select_row(RowKey::rule(rule.id));
  } else if (action.is<RowAction::Edit>()) {
    open_editor(EditRule{rule});
  } else if (action.is<RowAction::Duplicate>()) {
    logic::RuleForm form = logic::RuleForm::from_view(rule);
    form.name += " (copy)";
    editors_->open_rule_editor(form, std::nullopt);
  } else if (action.is<RowAction::Delete>()) {
    // Set as it stands, so an armed confirmation for this rule stays armed.
    rules_page_->keep_selected(rule.id);
    rules_page_->delete_rule();
    show_confirm_hint("Delete", rule.name, pages::rules::RulesState::delete_key(rule.id));
  } else if (const auto* decide = action.get<RowAction::GuardDecide>()) {
    if (rule.review)
      rules_page_->guard_decide(std::vector<std::string>{rule.review->id}, decide->decision);
  }
}

void KespApp::run_blocked_menu_action(const std::string& path, model::Direction direction,
                                      const std::string& description, const RowAction& action) {
  using model::Action;
  if (action.is<RowAction::Allow>())
    return create_rule_from_blocked(path, direction, Action::Allow, {});
  if (action.is<RowAction::Block>())
    return create_rule_from_blocked(path, direction, Action::Block, {});
  if (const auto* allow = action.get<RowAction::AllowFor>())
    return create_rule_from_blocked(path, direction, Action::Allow, allow->duration);
  if (const auto* block = action.get<RowAction::BlockFor>())
    return create_rule_from_blocked(path, direction, Action::Block, block->duration);
  if (action.is<RowAction::Customize>()) {
    logic::RuleForm form = logic::RuleForm::for_program(path);
    form.direction = direction;
    form.description = description;
    return editors_->open_rule_editor(form, std::nullopt);
  }
  if (action.is<RowAction::WildcardForFolder>()) blocked_page_->open_folder_wildcard_editor(path);
}

void KespApp::create_rule_from_blocked(const std::string& path, model::Direction direction,
                                       model::Action action,
                                       std::optional<row_menu::TimedDuration> duration) {
  auto request = logic::rule_from_blocked(path, direction, action, duration);
  if (!request) return set_status_message(request.error(), true);
  perform_rule_create(request->params, std::move(request->text));
}

}  // namespace kesp::ui::app
