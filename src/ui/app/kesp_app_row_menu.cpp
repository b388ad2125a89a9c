// The row menus of the main window: opening one for a row, and running its entries.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "core/text/format.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/elements/elements.hpp"
#include "ui/logic/menu_text.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/row_menu/menus.hpp"

namespace kesp::ui::app {

namespace api = core::api;
using core::text::format;
using row_menu::RowAction;
using row_menu::RowTarget;

// Looks the key up in the lists held at this moment and wraps the record found as a menu target.
// The result is empty when the kind has no menu here, when the key lacks the sort of id its kind
// needs, or when the record has left its list.
std::optional<RowTarget> KespApp::row_target(const RowKey& key) const {
  switch (key.kind()) {
    case RowKind::Rule: {
      const std::string* id = key.text();
      if (id == nullptr) return std::nullopt;
      const auto found = std::find_if(rules_.begin(), rules_.end(),
                                      [&](const api::RuleView& r) { return r.id == *id; });
      if (found == rules_.end()) return std::nullopt;
      return RowTarget::Rule{*found};
    }
    case RowKind::Wildcard: {
      const core::uuid::Uuid* id = key.uuid();
      if (id == nullptr) return std::nullopt;
      const auto found = std::find_if(wildcards_.begin(), wildcards_.end(),
                                      [&](const api::WildcardView& w) { return w.id == *id; });
      if (found == wildcards_.end()) return std::nullopt;
      return RowTarget::Wildcard{*found};
    }
    default:
      return std::nullopt;
  }
}

// Replaces the menu that is up, or takes it away when the key finds no record, so an old menu does
// not stay behind for another row. It raises no signal itself; on_row_right_click emits once after
// it.
void KespApp::show_row_menu(const RowKey& key, row_menu::Point at, row_menu::Anchor anchor) {
  auto target = row_target(key);
  if (!target) {
    shown_menu_.reset();
    return;
  }
  // Judged once, now: a later status or editor change does not reshape an open menu.
  auto model = row_menu::menu_for(*target, kesp_enabled(), editor_open(), wildcards_);
  // The target is moved only after menu_for has read it. It is kept with the menu so that an entry
  // run later acts on the row the menu was opened for, whatever is selected by then.
  shown_menu_ = row_menu::OpenRowMenu{std::move(model), std::move(*target), at, anchor};
}

void KespApp::on_row_right_click(const RowKey& key, row_menu::Point at) {
  select_row(key);
  // The serial goes up with every right click, so two on the same row still make two different
  // requests.
  row_menu_ = RowMenuRequest{key, ++request_serial_};
  show_row_menu(key, at, row_menu::Anchor::TopLeft);
  emit changed();
}

// Only stores the values and emits nothing, so reporting bounds does not itself cause a redraw.
// Empty bounds replace those of an earlier row.
void KespApp::note_selected_row_bounds(std::optional<row_menu::RowBounds> bounds,
                                       double window_width, double window_height) {
  selected_bounds_ = bounds;
  window_width_ = window_width;
  window_height_ = window_height;
}

// Finds the choice by position: entry 2 with sub 1 is the second item of the third entry's
// submenu. A submenu needs sub and a plain item must come without it. A mismatch, an index past
// the end or a disabled item runs nothing, but the menu is closed all the same.
void KespApp::run_row_menu_entry(std::size_t entry, std::optional<std::size_t> sub) {
  if (!shown_menu_) return;
  // The menu goes first: what runs may open an editor or another menu.
  row_menu::OpenRowMenu menu = std::move(*shown_menu_);
  close_row_menu();
  if (entry >= menu.model.size()) return;
  const row_menu::MenuEntry* chosen = &menu.model[entry];
  if (const auto* submenu = chosen->as_submenu()) {
    // A disabled submenu blocks its items, even one that is enabled itself.
    if (!submenu->enabled || !sub || *sub >= submenu->items.size()) return;
    chosen = &submenu->items[*sub];
  } else if (sub) {
    return;
  }
  const auto* item = chosen->as_item();
  // Whatever is not a plain item ends here, for example a submenu inside a submenu.
  if (item == nullptr || !item->enabled) return;
  run_row_menu_action(menu.target, item->action);
}

// copy_text_, when set, takes the text in place of the system clipboard. With neither that nor a
// QGuiApplication there is no clipboard to reach, and the call does nothing.
void KespApp::copy_to_clipboard(std::string_view text) {
  if (copy_text_) {
    copy_text_(text);
  } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    // The length is passed along because a string_view need not end in a zero byte.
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

// Sorts by action first and by kind of target second. The shared entries return from their own
// branches, so only actions particular to a rule or a wildcard get further down, and one that no
// branch knows does nothing.
void KespApp::run_row_menu_action(const RowTarget& target, const RowAction& action) {
  // The entries every kind shares.
  if (const auto* copy = action.get<RowAction::Copy>()) {
    copy_to_clipboard(copy->text);
    set_status_message("Copied to the clipboard.", false);
    return;
  }
  if (const auto* location = action.get<RowAction::OpenLocation>()) {
    show_file_location(location->path);
    return;
  }
  if (const auto* wildcard = action.get<RowAction::ShowWildcard>()) {
    show_page(Page::Wildcards);
    select_row(RowKey::of_uuid(RowKind::Wildcard, wildcard->id));
    scroll_to_row(RowKey::of_uuid(RowKind::Wildcard, wildcard->id));
    return;
  }
  if (const auto* show = action.get<RowAction::ShowRule>()) {
    show_page(Page::Rules);
    // The filter is emptied before the rule is selected and scrolled to, as one still in force
    // could hide the very row to be shown.
    set_rule_filter(logic::RuleFilter{});
    select_row(RowKey::rule(show->id));
    scroll_to_row(RowKey::rule(show->id));
    return;
  }
  if (const auto* rule = target.get<RowTarget::Rule>()) {
    run_rule_menu_action(rule->record, action);
    return;
  }
  if (const auto* wildcard = target.get<RowTarget::Wildcard>()) {
    const core::uuid::Uuid& id = wildcard->record.id;
    if (action.is<RowAction::Edit>()) {
      edit_wildcard(id);
    } else if (action.is<RowAction::Enable>() || action.is<RowAction::Disable>()) {
      // The entry names the state wanted, but toggle_wildcard flips, so it is called only when the
      // record the menu was opened on differs. Enable on an enabled wildcard compares true with
      // true and sends nothing.
      if (wildcard->record.spec.enabled != action.is<RowAction::Enable>()) toggle_wildcard(id);
    } else if (action.is<RowAction::Delete>()) {
      // Has to be read before delete_wildcard, which may change the arming. False means this was
      // the first choice, so the hint below asks for another.
      const bool second = confirm_pending(wildcard_delete_key(id));
      delete_wildcard(id);
      if (!second)
        set_status_message(format("Choose \"Delete\" again within 4 seconds to confirm ({}).",
                                  logic::safe_text(wildcard->record.spec.name)),
                           false);
    }
  }
}

// Entries that come down to a change of the rule are sent as an update first; the rest are told
// apart below. All of them act on the menu's rule, which need not be the selected one.
void KespApp::run_rule_menu_action(const api::RuleView& rule, const RowAction& action) {
  if (auto change = logic::rule_action_change(rule, action)) {
    perform_rule_update(change->params, std::move(change->text));
    return;
  }
  if (action.is<RowAction::Properties>()) {
    show_page(Page::Rules);
    select_row(RowKey::rule(rule.id));
    scroll_to_row(RowKey::rule(rule.id));
  } else if (action.is<RowAction::Edit>()) {
    open_editor(EditRule{rule});
  } else if (action.is<RowAction::Duplicate>()) {
    // The form is filled from the rule but opened without a target, so save_rule creates a new
    // rule instead of changing this one. A rule named web opens as "web (copy)".
    logic::RuleForm form = logic::RuleForm::from_view(rule);
    form.name += " (copy)";
    open_rule_editor(form, std::nullopt);
    editor_ = OpenEditor{EditorKind::Rule, NewRule{}};
    emit changed();
  } else if (action.is<RowAction::Delete>()) {
    const std::string name = logic::safe_text(rule.name);
    // delete_rule builds the same key, so a first choice in the menu and a second on the page, or
    // the other way round, confirm each other within the window.
    if (!confirm_or_arm("rule-delete:" + rule.id)) {
      set_status_message(format("Choose \"Delete\" again within 4 seconds to confirm ({}).", name),
                         false);
      return;
    }
    api::DeleteParams params;
    params.id = rule.id;
    params.reason = std::string(kReason);
    // Another rule may be the selected one, and its selection stays.
    if (selected_rule_ && *selected_rule_ == rule.id) selected_rule_.reset();
    perform_delete("rules.delete", params, format("Rule '{}' deleted.", name));
    emit changed();
  } else if (const auto* decide = action.get<RowAction::GuardDecide>()) {
    // Without a review there is no id to decide on, and the entry does nothing.
    if (rule.review) guard_decide(std::vector<std::string>{rule.review->id}, decide->decision);
  }
}

}  // namespace kesp::ui::app
