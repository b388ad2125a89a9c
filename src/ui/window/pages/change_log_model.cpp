#include "ui/window/pages/change_log_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>

#include "ui/app/kesp_app.hpp"
#include "ui/logic/audit_texts.hpp"
#include "ui/logic/row_keys.hpp"

namespace kesp::ui::window::pages {

namespace {

QString q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

ChangeLogModel::ChangeLogModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Audit, parent), rows_(new VariantRowsModel(this)) {
  QQmlEngine::setObjectOwnership(rows_, QQmlEngine::CppOwnership);
  rows_->set_rows(make_rows());
}

QObject* ChangeLogModel::rows() const { return rows_; }

void ChangeLogModel::refresh() {
  // Only the page on show keeps its rows current; showing it brings them up to date.
  if (current()) rows_->set_rows(make_rows());
  const auto& request = kesp_app().scroll_request();
  if (request && request->list == app::ScrollList::ChangeLog && request->serial != scroll_seen_) {
    scroll_seen_ = request->serial;
    scroll_index_ = static_cast<int>(request->index);
    emit scrollRequested();
  }
}

QString ChangeLogModel::caption() const {
  return q(logic::change_log_caption(kesp_app().ui_settings().sort));
}

QVariantList ChangeLogModel::make_rows() const {
  const app::KespApp& a = kesp_app();
  const auto& selected = a.selected_row();
  QVariantList out;
  out.reserve(static_cast<qsizetype>(a.change_log().size()));
  for (const auto& entry : a.change_log()) {
    const auto t = logic::audit_row_texts(entry);
    const std::string key = logic::audit_row_key(entry);
    const bool is_selected = selected && selected->kind() == app::RowKind::ChangeLog &&
                             *selected == app::RowKey::of_text(app::RowKind::ChangeLog, key);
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
  app::KespApp& a = kesp_app();
  if (row < 0 || static_cast<std::size_t>(row) >= a.change_log().size()) return;
  a.select_row(
      app::RowKey::of_text(app::RowKind::ChangeLog,
                           logic::audit_row_key(a.change_log()[static_cast<std::size_t>(row)])));
}

}  // namespace kesp::ui::window::pages
