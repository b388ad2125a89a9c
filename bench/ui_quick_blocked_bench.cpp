// The blocked page with 200 blocked connections and 20 open notifications, offscreen at
// 1240 x 800, against a kesp-service on the memory backend that this program starts and feeds
// with `kesp dev inject`: each figure runs from the scroll step to the frame that shows it
// (frameSwapped), so layout and delegates count. Prints the scroll frames' median and p95 for the
// blocked list and the notification list, and the idle CPU share with the page's ticking ages.
// Usage: bench_ui_quick_blocked_bench   (beside kesp-service and kesp in the build's bin folder),
//        or KESP_BENCH_ON_DISPLAY=1 xvfb-run -a -s "-screen 0 1600x1000x24" ...

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/launch/run.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_bench_support.hpp"

namespace {

using namespace kesp::ui;
using namespace std::chrono_literals;
using bench::figures;
using bench::Figures;
using bench::to_frame;
using bench::wait_until;

constexpr int kPrograms = 20;
constexpr int kPerProgram = 10;  // distinct addresses: 200 records

// Down and back up by `step` pixels per frame.
std::vector<double> scroll(QQuickWindow* window, QQuickItem* list, double step, int frames) {
  std::vector<double> out;
  for (int i = 0; i < frames; ++i) {
    const double dy = i < frames / 2 ? step : -step;
    const double t = to_frame(
        window, [&] { list->setProperty("contentY", list->property("contentY").toDouble() + dy); });
    if (t >= 0) out.push_back(t);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Setting setting;
  launch::prepare_application();
  QApplication qt(argc, argv);
  const QString bin = QCoreApplication::applicationDirPath();

  QProcess service;
  if (!setting.start_service(service, {"--data-dir", setting.path("data")})) {
    std::fprintf(stderr, "kesp-service did not start\n");
    return 1;
  }
  const auto kesp_cli = [&](const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(bin + "/kesp", QStringList{"--pipe", "bench"} + args);
    return p.waitForFinished(10000) && p.exitCode() == 0;
  };
  if (!kesp_cli({"profile", "set", "medium"}) || !kesp_cli({"notifications", "on"})) {
    std::fprintf(stderr, "cannot set the profile\n");
    return 1;
  }
  for (int p = 0; p < kPrograms; ++p) {
    for (int a = 0; a < kPerProgram; ++a) {
      const QString program = QString("C:\\Program Files\\Vendor %1\\tool %1.exe").arg(p);
      const QString address = QString("198.51.100.%1").arg(p * kPerProgram + a + 1);
      if (!kesp_cli({"dev", "inject", program, address, "443", "--count", QString::number(a + 1),
                     "--ago", QString("%1m").arg(p * kPerProgram + a + 2)})) {
        std::fprintf(stderr, "kesp dev inject failed\n");
        return 1;
      }
    }
  }

  runtime::Dispatcher dispatcher;
  auto bridge = bridge::Bridge::create("bench", dispatcher.poster());
  if (!bridge) return 1;
  auto launched = bench::launch(*bridge, Page::Blocked, dispatcher);
  app::KespApp* kesp = launched->main_app();
  QQuickWindow* window = launched->host().window(*launched->controller().main_window());
  if (setting.on_display()) window->resize(1240, 800);
  const std::size_t want = static_cast<std::size_t>(kPrograms * kPerProgram);
  QElapsedTimer since;
  since.start();
  if (!wait_until(
          [&] {
            if (since.elapsed() > 500) {
              kesp->load_page_data();
              since.restart();
            }
            return kesp->blocked_page().blocked() &&
                   kesp->blocked_page().blocked()->items.size() >= want && kesp->notifications() &&
                   kesp->notifications()->items.size() >= static_cast<std::size_t>(kPrograms);
          },
          60s)) {
    std::fprintf(stderr, "the window holds %zu records\n",
                 kesp->blocked_page().blocked() ? kesp->blocked_page().blocked()->items.size() : 0);
    return 1;
  }
  to_frame(window, [] {});
  QQuickItem* list = window::testing::find_item(window, "blocked-list");
  QQuickItem* notes = window::testing::find_item(window, "notification-list");
  if (list == nullptr || notes == nullptr) {
    std::fprintf(stderr, "no blocked list or notification list\n");
    return 1;
  }

  // Three rows per frame, as a wheel step moves the lists.
  const Figures b = figures(scroll(window, list, 3 * 52.0, 200));
  const Figures n = figures(scroll(window, notes, 3 * 56.0, 60));

  const double idle_share = bench::idle_cpu_share();

  std::printf("blocked page, %zu records, %zu notifications, window %dx%d\n",
              kesp->blocked_page().blocked()->items.size(), kesp->notifications()->items.size(),
              window->width(), window->height());
  std::printf("blocked list scroll frame      median %6.2f ms  p95 %6.2f ms  max %6.2f ms\n",
              b.median, b.p95, b.max);
  std::printf("notification list scroll frame median %6.2f ms  p95 %6.2f ms  max %6.2f ms\n",
              n.median, n.p95, n.max);
  std::printf("idle CPU over 5 s              %.2f %%\n", idle_share);

  launched.reset();
  service.terminate();
  service.waitForFinished(5000);
  return 0;
}
