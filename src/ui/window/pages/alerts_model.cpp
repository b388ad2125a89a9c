#include "ui/window/pages/alerts_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>
#include <algorithm>
#include <optional>

#include "ui/app/kesp_app.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/wire_words.hpp"

namespace kesp::ui::window::pages {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

std::optional<core::uuid::Uuid> id_of(const QString& text) {
  auto id = core::uuid::Uuid::parse(text.toStdString());
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

AlertsModel::AlertsModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Alerts, parent), rows_(new VariantRowsModel(this)) {
  QQmlEngine::setObjectOwnership(rows_, QQmlEngine::CppOwnership);
  rows_->set_rows(make_rows());
}

QObject* AlertsModel::rows() const { return rows_; }

void AlertsModel::refresh() {
  rows_->set_rows(make_rows());
  const auto& request = kesp_app().scroll_request();
  if (request && request->serial != scroll_seen_ && request->list == app::ScrollList::Alerts) {
    scroll_seen_ = request->serial;
    scroll_index_ = static_cast<int>(request->index);
    emit scrollRequested();
  }
}

bool AlertsModel::show_acknowledged() const { return kesp_app().show_acknowledged(); }

bool AlertsModel::enabled() const { return kesp_app().kesp_enabled(); }

bool AlertsModel::ack_all_enabled() const {
  const auto& alerts = kesp_app().alerts();
  return enabled() && std::any_of(alerts.begin(), alerts.end(), [](const core::model::Alert& a) {
           return a.state == core::model::AlertState::Open;
         });
}

QString AlertsModel::empty_text() const {
  return show_acknowledged() ? QStringLiteral("No alerts.") : QStringLiteral("No open alerts.");
}

QVariantList AlertsModel::make_rows() const {
  const app::KespApp& a = kesp_app();
  const auto now = a.now();
  const auto& selected = a.selected_row();
  QVariantList out;
  for (const auto& alert : a.alerts()) {
    const bool is_selected =
        selected && *selected == app::RowKey::of_uuid(app::RowKind::Alert, alert.id);
    out.push_back(QVariantMap{
        {"id", q(alert.id.to_string())},
        {"age", q(logic::relative_time(alert.time, now))},
        {"kind", q(logic::alert_kind_text(alert.kind))},
        {"message", q(alert.message)},
        {"open", alert.state == core::model::AlertState::Open},
        {"selected", is_selected},
    });
  }
  return out;
}

void AlertsModel::setShowAcknowledged(bool on) { kesp_app().on_show_acknowledged_switch(on); }

void AlertsModel::ackAll() {
  if (ack_all_enabled()) kesp_app().ack_all_alerts();
}

void AlertsModel::ack(const QString& id) {
  if (!enabled()) return;
  if (const auto u = id_of(id)) kesp_app().ack_alert_id(*u);
}

void AlertsModel::rowClicked(const QString& id) {
  if (const auto u = id_of(id))
    kesp_app().select_row(app::RowKey::of_uuid(app::RowKind::Alert, *u));
}

}  // namespace kesp::ui::window::pages
