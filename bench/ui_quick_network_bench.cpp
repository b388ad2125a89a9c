// The network page's work per reply, without a service: a one-hour traffic.live reply (3,600
// points, about 240 KB) read on the worker (aim: at most 5 ms), then applied, binned and painted
// on the UI thread (aim: at most 4 ms; over 60 ticks of new replies none above 8 ms); and the
// statistics pair's 100 programs and 500 connections sorted and made into rows (aim: at most
// 3 ms). Prints the median and the largest of each.
// Usage: bench_ui_quick_network_bench

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QVariantMap>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/api/monitor_records.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "ui/logic/network_view.hpp"
#include "ui/network/live_panel.hpp"
#include "ui/sorting/sorting.hpp"
#include "ui/window/charts.hpp"
#include "ui/window/pages/variant_rows_model.hpp"
#include "ui/wire/reply.hpp"

namespace {

namespace api = kesp::core::api;
namespace model = kesp::core::model;
namespace json = kesp::core::json;
using namespace kesp::ui;
using Clock = std::chrono::steady_clock;
using kesp::core::time::Timestamp;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Collects run times in milliseconds. An empty set reports 0 for both figures.
struct Figures {
  std::vector<double> runs;
  void add(double v) { runs.push_back(v); }
  // Sorts the runs in place, which is why it is not const. For an even count it takes the upper of
  // the two middle values: 40 runs give runs[20], the 21st smallest.
  [[nodiscard]] double median() {
    std::sort(runs.begin(), runs.end());
    return runs.empty() ? 0 : runs[runs.size() / 2];
  }
  [[nodiscard]] double largest() const {
    return runs.empty() ? 0 : *std::max_element(runs.begin(), runs.end());
  }
};

// Marks the line OVER when either figure exceeds its aim; a figure equal to its aim passes. It
// changes nothing but the printed text, so the exit code does not depend on speed.
void report(const char* what, Figures& f, double aim_median, double aim_largest) {
  const double med = f.median();
  const double top = f.largest();
  std::printf("%-44s median %6.2f ms  largest %6.2f ms  (aim %.0f / %.0f ms)%s\n", what, med, top,
              aim_median, aim_largest, med <= aim_median && top <= aim_largest ? "" : "  OVER");
}

// One point per second from start, oldest first. The amounts depend only on i, so replies with
// different starts carry the same traffic at shifted times. For i = 26, 26 * 7919 = 205,894 leaves
// 5,894.
api::TrafficLive live_hour(std::int64_t start) {
  api::TrafficLive live;
  live.monitor = {true, true, std::nullopt};
  for (std::int64_t i = 0; i < 3600; ++i) {
    live.points.push_back({Timestamp::from_unix(start + i),
                           static_cast<std::uint64_t>((i * 7919) % 200'000),
                           static_cast<std::uint64_t>((i * 104'729) % 2'000'000)});
  }
  // These keys, k0 to k19, are the ones programs() gives its first 20 entries.
  for (int p = 0; p < 20; ++p)
    live.programs.push_back({"k" + std::to_string(p), "C:\\Apps\\p" + std::to_string(p) + ".exe",
                             "p" + std::to_string(p) + ".exe", 100, 2000});
  return live;
}

// Builds the same list on each call, so runs can be compared.
std::vector<api::ProgramTraffic> programs(std::size_t n) {
  std::vector<api::ProgramTraffic> out;
  for (std::size_t i = 0; i < n; ++i) {
    api::ProgramTraffic p;
    p.key = "k" + std::to_string(i);
    p.program = "C:\\Program Files\\Vendor " + std::to_string(i % 13) + "\\app" +
                std::to_string(i) + ".exe";
    p.label = "app" + std::to_string(i) + ".exe";
    // With 100 programs neither product reaches its modulus (99 * 104'729 = 10,368,171), so both
    // amounts simply rise with i.
    p.sent = (i * 7919) % 10'000'000;
    p.received = (i * 104'729) % 90'000'000;
    p.is_new = i % 9 == 0;
    out.push_back(std::move(p));
  }
  return out;
}

// Spreads the entries over 100 program keys, five each for n = 500. The different remainders mix
// protocols, ports, directions and missing hosts, so the row code meets varied combinations.
std::vector<model::ConnectionEntry> connections(std::size_t n, Timestamp now) {
  std::vector<model::ConnectionEntry> out;
  for (std::size_t i = 0; i < n; ++i) {
    model::ConnectionEntry e;
    e.key = "k" + std::to_string(i % 100);
    e.program = "C:\\Apps\\app" + std::to_string(i % 100) + ".exe";
    e.label = "app" + std::to_string(i % 100) + ".exe";
    e.protocol = i % 3 ? model::Protocol::tcp() : model::Protocol::udp();
    e.remote_address = "203.0." + std::to_string(i % 250) + "." + std::to_string(i % 200);
    e.port = static_cast<std::uint16_t>(i % 2 ? 443 : 53);
    if (i % 4) e.host = "host" + std::to_string(i) + ".example.org";
    e.direction = i % 5 ? model::Direction::Out : model::Direction::In;
    // first lies 60 s back per index and last only 7 s, so last is not before first: for i = 499
    // they are 29,940 s and 3,493 s before now.
    e.first = now.plus_seconds(-static_cast<std::int64_t>(i) * 60);
    e.last = now.plus_seconds(-static_cast<std::int64_t>(i) * 7);
    e.sent = i * 1'000;
    e.received = i * 9'000;
    e.connections = i % 17 + 1;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the QGuiApplication, which picks its platform when it is constructed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // A fixed time instead of the clock, so the input is identical from one run of the program to
  // the next.
  const Timestamp now = Timestamp::from_unix(1'760'000'000);

  // The worker's part: the reply's text into the record.
  const std::string text = json::to_text(live_hour(now.unix_seconds() - 3600));
  std::printf("one-hour traffic.live reply: %zu bytes\n", text.size());
  Figures read;
  for (int i = 0; i < 40; ++i) {
    const auto t0 = Clock::now();
    auto value = json::parse(text);
    // A parse error is carried into the same Expected type as a read error, so the one check below
    // covers both steps.
    auto record = value ? wire::read_reply<api::TrafficLive>(std::move(*value))
                        : json::Expected<api::TrafficLive>(std::unexpected(value.error()));
    // The clock stops before the check, so neither the check nor freeing the record counts.
    read.add(ms(Clock::now() - t0));
    if (!record || record->points.size() != 3600) {
      std::printf("the reply did not read back\n");
      return 1;
    }
  }
  report("read on the worker", read, 5, 10);

  // The UI thread's part, as the page does it on each reply: keep the reply, bin it, redraw.
  window::LiveChart chart;
  // The chart is in no window, so it gets its size by hand, equal to the canvas that paint is
  // called on directly.
  chart.setSize(QSizeF(1180, 170));
  QImage canvas(1180, 170, QImage::Format_ARGB32_Premultiplied);
  std::optional<api::TrafficLive> held;
  std::optional<std::vector<model::LivePoint>> seen;
  Figures tick;
  for (int i = 0; i < 60; ++i) {
    // Built before the clock starts. The start moves one second per tick, so the points differ
    // from those in seen and no tick skips the binning.
    api::TrafficLive reply = live_hour(now.unix_seconds() - 3600 + i);
    const auto t0 = Clock::now();
    held = std::move(reply);
    if (!(seen && *seen == held->points)) {
      // The copy of all 3,600 points is part of the timed work, as is the comparison above.
      seen = held->points;
      chart.set_data(network::live_chart_data(held->points, true));
      (void)network::current_rates(held->points);
    }
    // The image keeps the previous tick's pixels, so it is cleared before the chart is painted
    // again.
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    chart.paint(&painter);
    // Ends painting inside the timed span and releases the canvas before the next fill.
    painter.end();
    tick.add(ms(Clock::now() - t0));
  }
  report("applied, binned and painted (60 ticks)", tick, 4, 8);
  Figures bin_only;
  Figures paint_only;
  // Splits the work into its two parts. The binned result is not handed to the chart, which goes
  // on painting the data of the last tick.
  for (int i = 0; i < 20; ++i) {
    const auto t0 = Clock::now();
    auto d = network::live_chart_data(held->points, true);
    bin_only.add(ms(Clock::now() - t0));
    const auto t1 = Clock::now();
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    chart.paint(&painter);
    painter.end();
    paint_only.add(ms(Clock::now() - t1));
  }
  // Both parts are held against the aims of the whole tick, so passing here does not mean that
  // their sum passes.
  report("  of which binning", bin_only, 4, 8);
  report("  of which painting", paint_only, 4, 8);

  // The statistics pair: sorted by a stored column and made into the tables' rows.
  Figures tables;
  // The models outlive the loop, so from the second run on set_rows replaces the rows of a filled
  // model.
  window::pages::VariantRowsModel program_rows;
  window::pages::VariantRowsModel connection_rows;
  for (int i = 0; i < 40; ++i) {
    // Both lists are built anew outside the clock, because the sorts reorder them in place and a
    // second run would otherwise start from sorted data.
    auto p = programs(100);
    auto c = connections(500, now);
    const auto t0 = Clock::now();
    // The flag flips from run to run, so each setting gets 20 of the 40 runs.
    sorting::sort_network_programs(p, sorting::SortSpec{"download", i % 2 == 0});
    sorting::sort_network_connections(c, sorting::SortSpec{"remote", i % 2 == 0});
    QVariantList rows;
    for (const auto& r : p) {
      // held still contains the reply of the last tick, so the rows are made against a full hour
      // of live data.
      const auto row = logic::program_traffic_row(r, held, std::nullopt);
      rows.push_back(QVariantMap{{"key", QString::fromStdString(row.key)},
                                 {"label", QString::fromStdString(row.label)},
                                 {"path", QString::fromStdString(row.path)},
                                 {"download", QString::fromStdString(row.download)},
                                 {"upload", QString::fromStdString(row.upload)},
                                 {"rate", QString::fromStdString(row.rate)}});
    }
    program_rows.set_rows(std::move(rows));
    // The list was moved from, so it is set to empty before the connection rows go in.
    rows = {};
    for (const auto& e : c) {
      const auto row = logic::connection_row(e, now);
      rows.push_back(QVariantMap{{"rowKey", QString::fromStdString(row.row_key)},
                                 {"last", QString::fromStdString(row.last)},
                                 {"label", QString::fromStdString(row.label)},
                                 {"host", QString::fromStdString(row.host)},
                                 {"destination", QString::fromStdString(row.destination)},
                                 {"port", QString::fromStdString(row.port)},
                                 {"download", QString::fromStdString(row.download)},
                                 {"upload", QString::fromStdString(row.upload)},
                                 {"connections", QString::fromStdString(row.connections)}});
    }
    connection_rows.set_rows(std::move(rows));
    // Covers both sorts, the making of the rows and both set_rows calls as one figure.
    tables.add(ms(Clock::now() - t0));
  }
  report("100 programs and 500 connections sorted, rows", tables, 3, 6);
  return 0;
}
