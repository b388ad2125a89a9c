/*
 * Turns the alerts held by the page state into variant-map rows and carries the page's clicks back
 * to the state and the host. Each refresh rebuilds the full row list and then hands the alerts'
 * times, in the same order, to the age watch, which rewrites single "age" cells by row position. A
 * click brings an id as text, which is parsed before it acknowledges or selects an alert. Scroll
 * requests are picked up from the host during a refresh.
 */
#include "ui/window/pages/alerts_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>
#include <algorithm>
#include <optional>
#include <vector>

#include "ui/logic/record_text.hpp"
#include "ui/logic/wire_words.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

namespace {

// Text that is no valid uuid gives nullopt, and ack() and rowClicked() then do nothing.
std::optional<core::uuid::Uuid> id_of(const QString& text) {
  auto id = core::uuid::Uuid::parse(text.toStdString());
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

AlertsModel::AlertsModel(ui::pages::alerts::AlertsState& state, QObject* parent)
    : PageModel(state.host(), Page::Alerts, parent),
      state_(state),
      rows_(new VariantRowsModel(this)),
      ages_(new AgeWatch(
          state.host(),
          [](std::size_t, core::time::Timestamp t, core::time::Timestamp now) {
            return q(logic::relative_time(t, now));
          },
          [this](std::size_t row, const QString& text) {
            rows_->set_value(static_cast<qsizetype>(row), QStringLiteral("age"), text);
          },
          this)) {
  QQmlEngine::setObjectOwnership(rows_, QQmlEngine::CppOwnership);
  // The signal below reports later changes only, so the present value is handed over once here.
  ages_->set_active(current());
  connect(this, &PageModel::currentChanged, this, [this] { ages_->set_active(current()); });
  show_rows();
}

// Rows and times both come from state_.alerts() in one pass order, so position i in the age watch
// is row i in rows_. Changing the order or filtering in one of them alone would write ages into
// the wrong rows.
void AlertsModel::show_rows() {
  rows_->set_rows(make_rows());
  std::vector<core::time::Timestamp> times;
  times.reserve(state_.alerts().size());
  for (const auto& alert : state_.alerts()) times.push_back(alert.time);
  ages_->follow(std::move(times));
}

QObject* AlertsModel::rows() const { return rows_; }

void AlertsModel::refresh() {
  show_rows();
  const auto& request = host().scroll_request();
  // The serial keeps one request from scrolling again on each later refresh. The index is stored
  // before the signal, because scrollIndex is read in answer to it.
  if (request && request->serial != scroll_seen_ &&
      request->list == ui::pages::host::ScrollList::Alerts) {
    scroll_seen_ = request->serial;
    scroll_index_ = static_cast<int>(request->index);
    emit scrollRequested();
  }
}

bool AlertsModel::show_acknowledged() const { return state_.show_acknowledged(); }

bool AlertsModel::enabled() const { return host().kesp_enabled(); }

bool AlertsModel::ack_all_enabled() const {
  const auto& alerts = state_.alerts();
  return enabled() && std::any_of(alerts.begin(), alerts.end(), [](const core::model::Alert& a) {
           return a.state == core::model::AlertState::Open;
         });
}

QString AlertsModel::empty_text() const {
  return show_acknowledged() ? QStringLiteral("No alerts.") : QStringLiteral("No open alerts.");
}

QVariantList AlertsModel::make_rows() const {
  const ui::pages::host::PageHost& a = host();
  const auto now = a.now();
  const auto& selected = a.selected_row();
  QVariantList out;
  for (const auto& alert : state_.alerts()) {
    const bool is_selected =
        selected && *selected == row_menu::RowKey::of_uuid(row_menu::RowKind::Alert, alert.id);
    out.push_back(QVariantMap{
        {"id", q(alert.id.to_string())},
        {"age", q(logic::relative_time(alert.time, now))},
        {"kind", q(logic::alert_kind_label(alert.kind))},
        {"message", q(alert.message)},
        {"open", alert.state == core::model::AlertState::Open},
        {"selected", is_selected},
    });
  }
  return out;
}

void AlertsModel::setShowAcknowledged(bool on) { state_.on_show_acknowledged_switch(on); }

void AlertsModel::ackAll() {
  // Checked again at the call, since the button may have been drawn from an older state.
  if (ack_all_enabled()) state_.ack_all();
}

void AlertsModel::ack(const QString& id) {
  if (!enabled()) return;
  if (const auto u = id_of(id)) state_.ack_id(*u);
}

void AlertsModel::rowClicked(const QString& id) {
  if (const auto u = id_of(id))
    host().select_row(row_menu::RowKey::of_uuid(row_menu::RowKind::Alert, *u));
}

}  // namespace kesp::ui::window::pages
