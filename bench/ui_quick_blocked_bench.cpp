// The blocked page with 200 blocked connections and 20 open notifications, offscreen at
// 1240 x 800, against a kesp-service on the memory backend that this program starts and feeds
// with `kesp dev inject`: each figure runs from the scroll step to the frame that shows it
// (frameSwapped), so layout and delegates count. Prints the scroll frames' median and p95 for the
// blocked list and the notification list, and the idle CPU share with the page's ticking ages.
// Usage: bench_ui_quick_blocked_bench   (beside kesp-service and kesp in the build's bin folder),
//        or KESP_BENCH_ON_DISPLAY=1 xvfb-run -a -s "-screen 0 1600x1000x24" ...

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/app/run.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/tray/tray.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"

namespace {

using namespace kesp::ui;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPrograms = 20;
constexpr int kPerProgram = 10;  // distinct addresses: 200 records

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0;
  double p95 = 0;
  double max = 0;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back()};
}

double to_frame(QQuickWindow* window, const std::function<void()>& event) {
  QEventLoop loop;
  bool drawn = false;
  Clock::time_point end;
  auto c = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
    if (!drawn) end = Clock::now();
    drawn = true;
    loop.quit();
  });
  QTimer::singleShot(500, &loop, &QEventLoop::quit);
  const Clock::time_point start = Clock::now();
  event();
  window->requestUpdate();
  if (!drawn) loop.exec();
  QObject::disconnect(c);
  return drawn ? ms(end - start) : -1.0;
}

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
  const bool on_display = qEnvironmentVariableIsSet("KESP_BENCH_ON_DISPLAY");
  if (!on_display) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  QTemporaryDir dir;
  QDir root(dir.path());
  for (const char* d : {"pipes", "data", "appdata", "runtime"}) root.mkpath(d);
  qputenv("KESP_PIPE_DIR", root.filePath("pipes").toLocal8Bit());
  qputenv("APPDATA", root.filePath("appdata").toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", root.filePath("runtime").toLocal8Bit());
  qputenv("KESP_LOG", "warn");
  app::prepare_application();
  QApplication qt(argc, argv);
  const QString bin = QCoreApplication::applicationDirPath();

  QProcess service;
  service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  service.setStandardOutputFile(QProcess::nullDevice());
  service.start(bin + "/kesp-service",
                {"run", "--console", "--backend", "memory", "--data-dir", root.filePath("data"),
                 "--pipe", "bench", "--no-downloads"});
  if (!service.waitForStarted() ||
      !wait_until([&] { return QFile::exists(root.filePath("pipes/bench")); }, 10s)) {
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
  app::LaunchData data;
  data.bridge = *bridge;
  data.start_page = Page::Blocked;
  data.make_tray = tray::make_tray;
  auto launched = app::launch(std::move(data), dispatcher);
  app::KespApp* kesp = launched->controller().main_app();
  QQuickWindow* window = launched->host().window(*launched->controller().main_window());
  if (on_display) window->resize(1240, 800);
  const std::size_t want = static_cast<std::size_t>(kPrograms * kPerProgram);
  QElapsedTimer since;
  since.start();
  if (!wait_until(
          [&] {
            if (since.elapsed() > 500) {
              kesp->load_page_data();
              since.restart();
            }
            return kesp->blocked() && kesp->blocked()->items.size() >= want &&
                   kesp->notifications() &&
                   kesp->notifications()->items.size() >= static_cast<std::size_t>(kPrograms);
          },
          60s)) {
    std::fprintf(stderr, "the window holds %zu records\n",
                 kesp->blocked() ? kesp->blocked()->items.size() : 0);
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

  const std::clock_t cpu0 = std::clock();
  const Clock::time_point wall0 = Clock::now();
  QEventLoop idle;
  QTimer::singleShot(5000, &idle, &QEventLoop::quit);
  idle.exec();
  const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  const double idle_share = 100.0 * cpu_ms / ms(Clock::now() - wall0);

  std::printf("blocked page, %zu records, %zu notifications, window %dx%d\n",
              kesp->blocked()->items.size(), kesp->notifications()->items.size(), window->width(),
              window->height());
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
