// The network page's view of its state (ui/pages/network), read by its body
// (views/NetworkPage.qml) as `model`: the header's switch and clear button, the notice, the live
// panel's legend and chart data, and the two tables as row models. The rows are made again only
// when their data changed, the chart's bins only when the points or the span did.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/api/monitor_records.hpp"
#include "ui/network/live_panel.hpp"
#include "ui/row_menu/row_key.hpp"
#include "ui/window/pages/age_watch.hpp"
#include "ui/window/pages/page_model.hpp"
#include "ui/window/pages/variant_rows_model.hpp"

namespace kesp::ui::pages::network {
class NetworkState;
}

namespace kesp::ui::window::pages {

class NetworkModel final : public PageModel {
  Q_OBJECT
  // {monitorOn, monitorEnabled, clearEnabled, clearArmed, notice}.
  Q_PROPERTY(QVariantMap header READ header NOTIFY changed)
  Q_PROPERTY(int period READ period NOTIFY changed)
  Q_PROPERTY(int span READ span NOTIFY changed)
  Q_PROPERTY(bool internetOnly READ internet_only NOTIFY changed)
  // The program the log is narrowed to; empty without one.
  Q_PROPERTY(QString programFilter READ program_filter NOTIFY changed)
  Q_PROPERTY(bool statsLoaded READ stats_loaded NOTIFY changed)
  // "{} down · {} up" of the period; empty before the first reply.
  Q_PROPERTY(QString totals READ totals NOTIFY changed)
  Q_PROPERTY(bool connectionsLoaded READ connections_loaded NOTIFY changed)
  Q_PROPERTY(QString logTitle READ log_title NOTIFY changed)
  // What the log says while it holds no entry.
  Q_PROPERTY(QString logEmpty READ log_empty NOTIFY changed)
  Q_PROPERTY(QString footer READ footer NOTIFY changed)
  Q_PROPERTY(QString downloadRate READ download_rate NOTIFY liveChanged)
  Q_PROPERTY(QString uploadRate READ upload_rate NOTIFY liveChanged)
  Q_PROPERTY(bool waiting READ waiting NOTIFY liveChanged)
  // Each {key, label, path, isNew, filtered, download, upload, rate, selected}.
  Q_PROPERTY(QObject* programs READ programs CONSTANT)
  Q_PROPERTY(int programCount READ program_count NOTIFY changed)
  // Each {rowKey, last, label, path, direction, other, host, address, destination, port,
  // download, upload, connections, selected}.
  Q_PROPERTY(QObject* connections READ connections CONSTANT)
  Q_PROPERTY(int connectionCount READ connection_count NOTIFY changed)
  // The row the keyboard moved to, and its list: 0 the programs, 1 the connection log.
  Q_PROPERTY(int scrollIndex READ scroll_index NOTIFY scrollRequested)
  Q_PROPERTY(int scrollList READ scroll_list NOTIFY scrollRequested)

 public:
  explicit NetworkModel(ui::pages::network::NetworkState& state, QObject* parent = nullptr);

  [[nodiscard]] QVariantMap header() const;
  [[nodiscard]] int period() const;
  [[nodiscard]] int span() const;
  [[nodiscard]] bool internet_only() const;
  [[nodiscard]] QString program_filter() const;
  [[nodiscard]] bool stats_loaded() const;
  [[nodiscard]] QString totals() const;
  [[nodiscard]] bool connections_loaded() const;
  [[nodiscard]] QString log_title() const;
  [[nodiscard]] QString log_empty() const;
  [[nodiscard]] QString footer() const;
  [[nodiscard]] QString download_rate() const { return download_rate_; }
  [[nodiscard]] QString upload_rate() const { return upload_rate_; }
  [[nodiscard]] bool waiting() const { return chart_.bins.empty(); }
  [[nodiscard]] QObject* programs() const { return programs_; }
  [[nodiscard]] int program_count() const { return static_cast<int>(programs_->rows().size()); }
  [[nodiscard]] QObject* connections() const { return connections_; }
  [[nodiscard]] int connection_count() const {
    return static_cast<int>(connections_->rows().size());
  }
  [[nodiscard]] const network::LiveChartData& live_chart() const { return chart_; }
  [[nodiscard]] int scroll_index() const { return scroll_index_; }
  [[nodiscard]] int scroll_list() const { return scroll_list_; }

  Q_INVOKABLE void setMonitor(bool on);
  Q_INVOKABLE void clearHistory();
  Q_INVOKABLE void setPeriod(int period);
  Q_INVOKABLE void setSpan(int span);
  Q_INVOKABLE void setInternetOnly(bool on);
  Q_INVOKABLE void programClicked(const QString& key, const QString& label);
  Q_INVOKABLE void clearProgram();
  Q_INVOKABLE void selectConnection(const QString& row_key);

 signals:
  // The live points, the span or the rates changed: the chart and the legend draw again.
  void liveChanged();
  void scrollRequested();

 protected:
  void refresh() override;

 private:
  void refresh_live();
  void refresh_programs();
  void refresh_connections();

  ui::pages::network::NetworkState& state_;

  network::LiveChartData chart_;
  QString download_rate_ = QStringLiteral("0 B/s");
  QString upload_rate_ = QStringLiteral("0 B/s");
  // What the rows were last made from.
  std::optional<std::vector<core::model::LivePoint>> points_seen_;
  bool span_seen_ = false;
  std::optional<std::vector<core::api::ProgramTraffic>> programs_seen_;
  std::optional<std::vector<core::model::ProgramRate>> rates_seen_;
  std::optional<std::string> filter_seen_;
  std::optional<std::vector<core::model::ConnectionEntry>> connections_seen_;
  std::optional<row_menu::RowKey> selection_seen_;
  std::uint64_t scroll_seen_ = 0;
  int scroll_index_ = -1;
  int scroll_list_ = 0;
  VariantRowsModel* programs_;     // a child
  VariantRowsModel* connections_;  // a child
  AgeWatch* connection_ages_;      // a child: the "last" of each connection
};

}  // namespace kesp::ui::window::pages
