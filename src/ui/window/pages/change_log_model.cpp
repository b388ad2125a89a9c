/*
 * Turns the change log entries held by the page state into rows for QML and tells the view when to
 * scroll. A refresh remakes the rows and the longest text of four columns while the page is
 * current; a scroll request is looked at either way. A click goes the other way: the position
 * becomes a row key for the host to select, and the selection comes back as a flag in the rows
 * when they are next made.
 */
#include "ui/window/pages/change_log_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>
#include <utility>

#include "ui/logic/audit_texts.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/pages/change_log/change_log_state.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

ChangeLogModel::ChangeLogModel(ui::pages::change_log::ChangeLogState& state, QObject* parent)
    : PageModel(state.host(), Page::Audit, parent),
      state_(state),
      rows_(new VariantRowsModel(this)) {
  // Keeps the object with its C++ parent, so the QML engine does not garbage-collect it.
  QQmlEngine::setObjectOwnership(rows_, QQmlEngine::CppOwnership);
  set_rows();
}

void ChangeLogModel::set_rows() {
  const QVariantList rows = make_rows();
  const std::pair<const char*, QString*> columns[] = {{"action", &longest_action_},
                                                      {"client", &longest_client_},
                                                      {"object", &longest_object_},
                                                      {"reason", &longest_reason_}};
  // Cleared first, so that the text of a row now gone cannot keep a column wide. Length is counted
  // in QString units, not pixels, and the first of equal length stays: "abc", "de", "xyz" leave
  // "abc".
  for (const auto& [name, longest] : columns) longest->clear();
  for (const auto& v : rows) {
    const QVariantMap row = v.toMap();
    for (const auto& [name, longest] : columns) {
      const QString text = row.value(name).toString();
      if (text.size() > longest->size()) *longest = text;
    }
  }
  rows_->set_rows(rows);
}

QObject* ChangeLogModel::rows() const { return rows_; }

void ChangeLogModel::refresh() {
  // Only the page on show keeps its rows current; showing it brings them up to date.
  if (current()) set_rows();
  // The serial tells a new request from one already acted on, so the same index under a new serial
  // scrolls again.
  const auto& request = host().scroll_request();
  if (request && request->list == ui::pages::host::ScrollList::ChangeLog &&
      request->serial != scroll_seen_) {
    scroll_seen_ = request->serial;
    // Stored before the signal, which is what tells QML to read scrollIndex again.
    scroll_index_ = static_cast<int>(request->index);
    emit scrollRequested();
  }
}

QString ChangeLogModel::caption() const {
  return q(logic::change_log_caption(host().ui_settings().sort));
}

QVariantList ChangeLogModel::make_rows() const {
  const ui::pages::host::PageHost& a = host();
  const auto& selected = a.selected_row();
  QVariantList out;
  out.reserve(static_cast<qsizetype>(state_.entries().size()));
  for (const auto& entry : state_.entries()) {
    const auto t = logic::audit_row_texts(entry);
    const std::string key = logic::audit_row_key(entry);
    const bool is_selected =
        selected && selected->kind() == row_menu::RowKind::ChangeLog &&
        *selected == row_menu::RowKey::of_text(row_menu::RowKind::ChangeLog, key);
    out.push_back(QVariantMap{{"key", q(key)},
                              {"time", q(t.time)},
                              {"action", q(t.action)},
                              {"client", q(t.client)},
                              {"object", q(t.object)},
                              {"reason", q(t.reason)},
                              {"selected", is_selected}});
  }
  return out;
}

void ChangeLogModel::rowClicked(int row) {
  ui::pages::host::PageHost& a = host();
  // Rows are made in the order of the entries, so a row number indexes them directly.
  if (row < 0 || static_cast<std::size_t>(row) >= state_.entries().size()) return;
  a.select_row(row_menu::RowKey::of_text(
      row_menu::RowKind::ChangeLog,
      logic::audit_row_key(state_.entries()[static_cast<std::size_t>(row)])));
}

}  // namespace kesp::ui::window::pages
