/*
 * Feeds the network page: the live chart and rates, the traffic per program and the connection
 * log, with the header and captions worked out from the state on demand. A refresh does nothing
 * unless the page is current; then it goes through the three parts, each of which compares the
 * state with what it last drew and can return early. The two tables share one remembered
 * selection, so the programs must be refreshed before the connections. Ages in the log move on
 * through an age watch, without remaking the rows. Input from QML goes back to the state or the
 * host.
 */
#include "ui/window/pages/network_model.hpp"

#include <QQmlEngine>
#include <variant>

#include "core/text/format.hpp"
#include "ui/logic/network_view.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/sort_controls.hpp"
#include "ui/logic/traffic_text.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

// The watch turns a record's time into the text of its "last" cell and writes that cell alone, by
// row number. Its times must therefore stay in step with the connection rows, which
// refresh_connections sees to.
NetworkModel::NetworkModel(ui::pages::network::NetworkState& state, QObject* parent)
    : PageModel(state.host(), Page::Network, parent),
      state_(state),
      programs_(new VariantRowsModel(this)),
      connections_(new VariantRowsModel(this)),
      connection_ages_(new AgeWatch(
          state.host(),
          [](std::size_t, core::time::Timestamp t, core::time::Timestamp now) {
            return q(logic::relative_time(t, now));
          },
          [this](std::size_t row, const QString& text) {
            connections_->set_value(static_cast<qsizetype>(row), QStringLiteral("last"), text);
          },
          this)) {
  QQmlEngine::setObjectOwnership(programs_, QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(connections_, QQmlEngine::CppOwnership);
  // Set once by hand, because the signal below reports later changes and not how things stand at
  // the start.
  connection_ages_->set_active(current());
  connect(this, &PageModel::currentChanged, this,
          [this] { connection_ages_->set_active(current()); });
  // Does nothing when the page is not current yet; the rows are then made by the first refresh
  // that finds it current.
  refresh();
}

// Worked out afresh at each call, so setMonitor and clearHistory test the same flags that QML is
// given, at their present value.
QVariantMap NetworkModel::header() const {
  const logic::NetworkHeader h =
      logic::network_header(state_.host().last_status(), state_.traffic_live(),
                            state_.network_error(), state_.host().confirm_pending("monitor:clear"));
  return {{"monitorOn", h.monitor_on},
          {"monitorEnabled", h.monitor_enabled},
          {"clearEnabled", h.clear_enabled},
          {"clearArmed", h.clear_armed},
          {"notice", q(h.notice)}};
}

int NetworkModel::period() const { return state_.network_period(); }
int NetworkModel::span() const { return state_.live_span_hour() ? 1 : 0; }
bool NetworkModel::internet_only() const { return state_.internet_only(); }

// The label is for reading; refresh_programs matches the filter to a row by its key.
QString NetworkModel::program_filter() const {
  const auto& f = state_.network_program();
  return f ? q(f->label) : QString();
}

bool NetworkModel::stats_loaded() const { return state_.traffic_stats().has_value(); }

QString NetworkModel::totals() const {
  const auto& s = state_.traffic_stats();
  // Empty until statistics are held, so a missing result does not read as zero traffic.
  if (!s) return {};
  return q(core::text::format("{} down · {} up", logic::byte_text(s->received),
                              logic::byte_text(s->sent)));
}

bool NetworkModel::connections_loaded() const { return state_.connections().has_value(); }

// Takes in what narrows the log (the connection filter, the program and the internet-only switch),
// as an empty log may just mean that nothing fits them.
QString NetworkModel::log_empty() const {
  const auto& program = state_.network_program();
  return q(logic::empty_connection_log_text(
      state_.connection_filter(),
      program ? std::optional<std::string_view>(program->label) : std::nullopt,
      state_.internet_only()));
}

QString NetworkModel::log_title() const {
  return q(logic::connection_log_title(state_.network_period()));
}

QString NetworkModel::footer() const {
  const ui::pages::network::NetworkState& a = state_;
  const auto& c = a.connections();
  if (!c) return {};
  return q(logic::connection_log_footer(
      c->total, c->items.size(),
      logic::sort_caption(a.host().ui_settings().sort, sorting::SortTable::NetworkConnections)));
}

void NetworkModel::refresh() {
  // Another page: nothing to draw; the rows are made again on the way back.
  if (!current()) return;
  refresh_live();
  // Must come before refresh_connections: this one compares selection_seen_ and the other stores
  // it. The other way round, a new selection would already count as seen here and the program rows
  // could keep their old highlight.
  refresh_programs();
  refresh_connections();
  const auto& request = state_.host().scroll_request();
  // The two tables share one signal and one serial; scroll_list_ says which is meant, 1 for the
  // connections and 0 for the programs. Index and list are set before the signal, so its handlers
  // read the new values.
  if (request && request->serial != scroll_seen_ &&
      (request->list == ui::pages::host::ScrollList::NetworkPrograms ||
       request->list == ui::pages::host::ScrollList::Connections)) {
    scroll_seen_ = request->serial;
    scroll_index_ = static_cast<int>(request->index);
    scroll_list_ = request->list == ui::pages::host::ScrollList::Connections ? 1 : 0;
    emit scrollRequested();
  }
}

void NetworkModel::refresh_live() {
  const ui::pages::network::NetworkState& a = state_;
  const auto& live = a.traffic_live();
  const bool hour = a.live_span_hour();
  // Without live data, "same" means that none was held at the last drawing either. Held but empty
  // points differ from none: points_seen_ then holds an empty vector, so losing the live data
  // still redraws.
  const bool same_points = live ? points_seen_ && *points_seen_ == live->points : !points_seen_;
  // While there is no live data and slot_count is 0, the chart is made even though nothing
  // changed, so that the page gets a chart of no points rather than none.
  if (same_points && hour == span_seen_ && (live || chart_.slot_count != 0)) return;
  const std::span<const core::model::LivePoint> points =
      live ? std::span<const core::model::LivePoint>(live->points)
           : std::span<const core::model::LivePoint>();
  chart_ = network::live_chart_data(points, hour);
  const network::CurrentRates rates = network::current_rates(points);
  download_rate_ = q(logic::byte_size(rates.download));
  upload_rate_ = q(logic::byte_size(rates.upload));
  if (live) {
    // A copy, so the next refresh compares with what was drawn and not with the state itself.
    points_seen_ = live->points;
  } else {
    points_seen_.reset();
  }
  span_seen_ = hour;
  emit liveChanged();
}

void NetworkModel::refresh_programs() {
  const ui::pages::network::NetworkState& a = state_;
  const auto& stats = a.traffic_stats();
  const auto& live = a.traffic_live();
  const std::optional<std::string> filter =
      a.network_program() ? std::optional<std::string>(a.network_program()->key) : std::nullopt;
  const std::optional<std::vector<core::model::ProgramRate>> rates =
      live ? std::optional(live->programs) : std::nullopt;
  const std::optional<std::vector<core::api::ProgramTraffic>> programs =
      stats ? std::optional(stats->programs) : std::nullopt;
  const auto& selected = a.host().selected_row();
  // The traffic, the rates, the filter and the selection all go into a row, so a change in one
  // remakes the table. An empty table is not skipped but set again at each refresh.
  if (programs == programs_seen_ && rates == rates_seen_ && filter == filter_seen_ &&
      selected == selection_seen_ && !programs_->rows().isEmpty())
    return;
  programs_seen_ = programs;
  rates_seen_ = rates;
  filter_seen_ = filter;
  QVariantList rows;
  if (stats) {
    rows.reserve(static_cast<qsizetype>(stats->programs.size()));
    for (const auto& p : stats->programs) {
      const logic::ProgramTrafficRow r = logic::program_traffic_row(p, live, filter);
      // The path is the text of the selection key, so a row without one cannot be selected.
      const bool is_selected =
          p.program && selected &&
          *selected == row_menu::RowKey::of_text(row_menu::RowKind::Program, *p.program);
      rows.push_back(QVariantMap{{"key", q(r.key)},
                                 {"label", q(r.label)},
                                 {"path", q(r.path)},
                                 {"isNew", r.is_new},
                                 {"filtered", r.filtered},
                                 {"download", q(r.download)},
                                 {"upload", q(r.upload)},
                                 {"rate", q(r.rate)},
                                 {"selected", is_selected}});
    }
  }
  programs_->set_rows(std::move(rows));
}

void NetworkModel::refresh_connections() {
  const ui::pages::network::NetworkState& a = state_;
  const auto& c = a.connections();
  const std::optional<std::vector<core::model::ConnectionEntry>> items =
      c ? std::optional(c->items) : std::nullopt;
  const auto& selected = a.host().selected_row();
  // With the same records and selection the rows stay and the ages alone are brought up to date.
  if (items == connections_seen_ && selected == selection_seen_ && !connections_->rows().isEmpty())
    return connection_ages_->catch_up();
  connections_seen_ = items;
  selection_seen_ = selected;
  QVariantList rows;
  std::vector<core::time::Timestamp> times;
  if (c) {
    const auto now = a.host().now();
    rows.reserve(static_cast<qsizetype>(c->items.size()));
    times.reserve(c->items.size());
    for (const auto& e : c->items) {
      // Collected in row order: the first time belongs to row 0, the number under which the watch
      // writes its text.
      times.push_back(e.last);
      const logic::ConnectionRow r = logic::connection_row(e, now);
      const bool is_selected =
          selected &&
          *selected == row_menu::RowKey::of_text(row_menu::RowKind::Connection, r.row_key);
      rows.push_back(QVariantMap{{"rowKey", q(r.row_key)},
                                 {"last", q(r.last)},
                                 {"label", q(r.label)},
                                 {"path", q(r.path)},
                                 {"direction", q(r.direction)},
                                 {"other", r.other},
                                 {"host", q(r.host)},
                                 {"address", q(r.address)},
                                 {"destination", q(r.destination)},
                                 {"port", q(r.port)},
                                 {"download", q(r.download)},
                                 {"upload", q(r.upload)},
                                 {"connections", q(r.connections)},
                                 {"selected", is_selected}});
    }
  }
  connections_->set_rows(std::move(rows));
  // Comes after set_rows, so that a text the watch writes lands in the new rows.
  connection_ages_->follow(std::move(times));
}

void NetworkModel::setMonitor(bool on) {
  // The flag is read again because a call can arrive after the switch was disabled.
  if (!header().value("monitorEnabled").toBool()) return;
  state_.on_monitor_switch(on);
}

void NetworkModel::clearHistory() {
  if (!header().value("clearEnabled").toBool()) return;
  state_.clear_monitor();
}

void NetworkModel::setPeriod(int period) {
  // Checked before the narrowing cast, which would turn 256 into 0 and so pass it off as a valid
  // period.
  if (period < 0 || period > 3) return;
  state_.set_network_period(static_cast<std::uint8_t>(period));
}

// 1 is the hour; any other number gives the other span, so no range check is needed.
void NetworkModel::setSpan(int span) { state_.set_live_span_hour(span == 1); }

void NetworkModel::setInternetOnly(bool on) { state_.on_internet_only_switch(on); }

void NetworkModel::programClicked(const QString& key, const QString& label) {
  ui::pages::network::NetworkState& a = state_;
  // Its program path (when it has one) also becomes the selected row.
  if (const auto& stats = a.traffic_stats()) {
    for (const auto& p : stats->programs) {
      // The click carries the key its row was drawn with. If the statistics have changed and no
      // program has that key any more, nothing is selected here and the filter click below still
      // goes through.
      if (q(p.key) != key) continue;
      if (p.program)
        a.host().select_row(row_menu::RowKey::of_text(row_menu::RowKind::Program, *p.program));
      break;
    }
  }
  a.on_network_program_click(key.toStdString(), label.toStdString());
}

void NetworkModel::clearProgram() { state_.clear_network_program(); }

void NetworkModel::selectConnection(const QString& row_key) {
  // The same row key that refresh_connections compares with, so the highlight follows the record
  // and not its position.
  state_.host().select_row(
      row_menu::RowKey::of_text(row_menu::RowKind::Connection, row_key.toStdString()));
}

}  // namespace kesp::ui::window::pages
