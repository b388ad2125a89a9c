// What the desktop's frame benchmarks share: the platform and folders they run in, the
// kesp-service they start, the launch of the window and the timing of frames.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/launch/run.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/tray/tray.hpp"
#include "ui/window/quick_host.hpp"

namespace kesp::ui::bench {

using Clock = std::chrono::steady_clock;

// The pipe of the service the benchmarks start.
inline constexpr const char* kPipe = "bench";

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0;
  double p95 = 0;
  double max = 0;
};

inline Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.back()};
}

// The time from sending `event` to the next swapped frame.
inline double to_frame(QQuickWindow* window, const std::function<void()>& event) {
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
  return drawn ? ms(end - start) : -1.0;  // nothing to draw
}

// The process's CPU time over 5 s of its event loop, as a share of the wall time.
inline double idle_cpu_share() {
  const std::clock_t cpu0 = std::clock();
  const Clock::time_point wall0 = Clock::now();
  QEventLoop idle;
  QTimer::singleShot(5000, &idle, &QEventLoop::quit);
  idle.exec();
  const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  return 100.0 * cpu_ms / ms(Clock::now() - wall0);
}

// The platform and the folders, set before the QApplication is made. KESP_BENCH_ON_DISPLAY: the
// platform Qt picks (Xvfb), where the window takes its full 1240 x 800; offscreen the display is
// 800 x 800.
class Setting {
 public:
  Setting() : on_display_(qEnvironmentVariableIsSet("KESP_BENCH_ON_DISPLAY")) {
    if (!on_display_) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QDir root(dir_.path());
    for (const char* d : {"pipes", "data", "appdata", "runtime"}) root.mkpath(d);
    qputenv("KESP_PIPE_DIR", root.filePath("pipes").toLocal8Bit());
    qputenv("APPDATA", root.filePath("appdata").toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", root.filePath("runtime").toLocal8Bit());
    qputenv("KESP_LOG", "warn");
  }

  [[nodiscard]] bool on_display() const { return on_display_; }
  [[nodiscard]] QString path(const char* name) const { return QDir(dir_.path()).filePath(name); }

  // kesp-service beside this program on the memory backend and the pipe kPipe, with `extra`
  // arguments; whether its pipe appeared.
  bool start_service(QProcess& service, const QStringList& extra = {}) const {
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.setStandardOutputFile(QProcess::nullDevice());
    service.start(QCoreApplication::applicationDirPath() + "/kesp-service",
                  QStringList{"run", "--console", "--backend", "memory"} + extra +
                      QStringList{"--pipe", kPipe, "--no-downloads"});
    return service.waitForStarted() &&
           wait_until([&] { return QFile::exists(path("pipes/bench")); }, std::chrono::seconds(10));
  }

 private:
  bool on_display_;
  QTemporaryDir dir_;
};

// The program on `bridge`, its main window on `page`.
inline std::unique_ptr<launch::Launched> launch(std::shared_ptr<bridge::Bridge> bridge, Page page,
                                                runtime::Dispatcher& dispatcher) {
  launch::LaunchData data;
  data.bridge = std::move(bridge);
  data.start_page = page;
  data.make_tray = tray::make_tray;
  return launch::launch(std::move(data), dispatcher);
}

// The program's main window on the rules page, with the `n` rules the service holds all loaded
// and one frame drawn; none (said on stderr) when they are not in within 60 s.
struct RulesWindow {
  std::unique_ptr<launch::Launched> launched;
  app::KespApp* kesp = nullptr;
  QQuickWindow* window = nullptr;
};
inline std::optional<RulesWindow> rules_window(std::shared_ptr<bridge::Bridge> bridge,
                                               std::size_t n, bool on_display,
                                               runtime::Dispatcher& dispatcher) {
  RulesWindow w;
  w.launched = launch(std::move(bridge), Page::Rules, dispatcher);
  w.kesp = w.launched->main_app();
  w.window = w.launched->host().window(*w.launched->controller().main_window());
  if (on_display) w.window->resize(1240, 800);
  const auto& rules = w.kesp->rules_page();
  if (!wait_until([&] { return rules.rules().size() >= n && !rules.rules_loading(); },
                  std::chrono::seconds(60))) {
    std::fprintf(stderr, "the window holds %zu rules\n", rules.rules().size());
    return std::nullopt;
  }
  to_frame(w.window, [] {});
  return w;
}

// `n` rules "bulk rule {i}" for programs in 97 folders, sent without waiting for each reply;
// whether every one came back within 300 s.
inline bool make_rules(bridge::Bridge& bridge, std::size_t n) {
  auto life = runtime::make_life();
  auto done = std::make_shared<std::atomic<std::size_t>>(0);
  for (std::size_t i = 0; i < n; ++i) {
    core::api::RuleCreateParams p;
    p.spec.name = "bulk rule " + std::to_string(i);
    p.spec.program = "C:\\Program Files\\Vendor " + std::to_string(i % 97) + "\\app.exe";
    p.spec.protocol = core::model::Protocol::tcp();
    p.spec.remote_ports = std::to_string(1000 + i);
    bridge.call_rules_create_quick(p, bridge::Completion<core::json::Value>{
                                          life, [done](bridge::CallResult<core::json::Value>&& r) {
                                            if (!r && done->load() == 0)
                                              std::fprintf(stderr, "rules.create: %s\n",
                                                           r.error().message.c_str());
                                            ++*done;
                                          }});
  }
  if (!wait_until([&] { return done->load() == n; }, std::chrono::seconds(300))) {
    std::fprintf(stderr, "%zu rules made\n", done->load());
    return false;
  }
  return true;
}

}  // namespace kesp::ui::bench
