// The rules page with 5,000 rules, offscreen at 1240 x 800, against a kesp-service on the memory
// backend that this program starts: each figure runs from the input event to the frame that
// shows it (frameSwapped), so layout and delegates count. Prints the scroll frames' median and
// p95, a search keystroke's, the rebuild of the visible rules' (with and without the model's
// update) and the idle CPU share.
// Usage: bench_ui_quick_rules_bench   (beside kesp-service in the build's bin folder), or
//        KESP_BENCH_ON_DISPLAY=1 xvfb-run -a -s "-screen 0 1600x1000x24" bench_ui_quick_rules_bench

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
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
#include "ui/logic/rule_search.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/tray/tray.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"

namespace {

using namespace kesp::ui;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRules = 5000;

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

// The time from sending `event` to the next swapped frame.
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
  return drawn ? ms(end - start) : -1.0;  // nothing to draw
}

}  // namespace

int main(int argc, char** argv) {
  // KESP_BENCH_ON_DISPLAY: the platform Qt picks (Xvfb), where the window takes its full
  // 1240 x 800; offscreen the display is 800 x 800.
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
                {"run", "--console", "--backend", "memory", "--pipe", "bench", "--no-downloads"});
  if (!service.waitForStarted() ||
      !wait_until([&] { return QFile::exists(root.filePath("pipes/bench")); }, 10s)) {
    std::fprintf(stderr, "kesp-service did not start\n");
    return 1;
  }

  runtime::Dispatcher dispatcher;
  auto bridge = bridge::Bridge::create("bench", dispatcher.poster());
  if (!bridge) return 1;
  {
    auto life = runtime::make_life();
    auto done = std::make_shared<std::atomic<std::size_t>>(0);
    for (std::size_t i = 0; i < kRules; ++i) {
      kesp::core::api::RuleCreateParams p;
      p.spec.name = "bulk rule " + std::to_string(i);
      p.spec.program = "C:\\Program Files\\Vendor " + std::to_string(i % 97) + "\\app.exe";
      p.spec.protocol = kesp::core::model::Protocol::tcp();
      p.spec.remote_ports = std::to_string(1000 + i);
      (*bridge)->call_rules_create_quick(
          p, bridge::Completion<kesp::core::json::Value>{
                 life, [done](bridge::CallResult<kesp::core::json::Value>&& r) {
                   if (!r && done->load() == 0)
                     std::fprintf(stderr, "rules.create: %s\n", r.error().message.c_str());
                   ++*done;
                 }});
    }
    if (!wait_until([&] { return done->load() == kRules; }, 300s)) {
      std::fprintf(stderr, "%zu rules made\n", done->load());
      return 1;
    }
  }

  app::LaunchData data;
  data.bridge = *bridge;
  data.start_page = Page::Rules;
  data.make_tray = tray::make_tray;
  auto launched = app::launch(std::move(data), dispatcher);
  app::KespApp* kesp = launched->controller().main_app();
  QQuickWindow* window = launched->host().window(*launched->controller().main_window());
  if (on_display) window->resize(1240, 800);
  if (!wait_until([&] { return kesp->rules().size() >= kRules && !kesp->rules_loading(); }, 60s)) {
    std::fprintf(stderr, "the window holds %zu rules\n", kesp->rules().size());
    return 1;
  }
  to_frame(window, [] {});
  QQuickItem* list = window::testing::find_item(window, "rules");
  QQuickItem* search = window::testing::find_item(window, "rule-search");
  if (list == nullptr || search == nullptr) {
    std::fprintf(stderr, "no rules list or search box\n");
    return 1;
  }

  std::fprintf(stderr, "loaded %zu rules\n", kesp->rules().size());
  // Scrolling: three rows per frame, down and back up, as a wheel step moves the list.
  std::vector<double> scroll;
  for (int i = 0; i < 400; ++i) {
    const double dy = i < 200 ? 132.0 : -132.0;
    const double t = to_frame(
        window, [&] { list->setProperty("contentY", list->property("contentY").toDouble() + dy); });
    if (t >= 0) scroll.push_back(t);
  }
  std::fprintf(stderr, "scrolled\n");
  // A keystroke in the search box, typing and erasing.
  search->forceActiveFocus();
  std::vector<double> keys;
  const QString typed = QStringLiteral("rule 4");
  for (int round = 0; round < 10; ++round) {
    for (QChar c : typed) {
      const double t = to_frame(window, [&] {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(window, &press);
      });
      if (t >= 0) keys.push_back(t);
    }
    for (int i = 0; i < typed.size(); ++i) {
      const double t = to_frame(window, [&] {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
      });
      if (t >= 0) keys.push_back(t);
    }
  }

  std::fprintf(stderr, "typed\n");
  // The rebuild with what follows in the same call: the rows model changing and the
  // properties that read the filter.
  std::vector<double> rebuild;
  for (int i = 0; i < 200; ++i) {
    kesp::ui::logic::RuleFilter f = kesp->rule_filter();
    f.query = i % 2 == 0 ? "vendor 4" : "";
    const Clock::time_point start = Clock::now();
    kesp->set_rule_filter(f);
    rebuild.push_back(ms(Clock::now() - start));
  }
  kesp->set_rule_filter({});
  to_frame(window, [] {});
  // The rebuild alone: the match over the texts made once per load.
  const auto texts = kesp::ui::logic::rule_search_texts(kesp->rules());
  std::vector<double> match;
  for (int i = 0; i < 200; ++i) {
    kesp::ui::logic::RuleFilter f;
    f.query = i % 2 == 0 ? "vendor 4" : "";
    const Clock::time_point start = Clock::now();
    const auto rows = kesp::ui::logic::matching_rules(kesp->rules(), texts, f);
    match.push_back(ms(Clock::now() - start));
    if (rows.empty() && f.query.empty()) std::fprintf(stderr, "no rows\n");
  }

  // Idle with the rules shown: the process's CPU time over 5 s of its event loop.
  const std::clock_t cpu0 = std::clock();
  const Clock::time_point wall0 = Clock::now();
  QEventLoop idle;
  QTimer::singleShot(5000, &idle, &QEventLoop::quit);
  idle.exec();
  const double cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
  const double idle_share = 100.0 * cpu_ms / ms(Clock::now() - wall0);

  int delegates = 0;
  for (QQuickItem* i : window::testing::named_items(window))
    delegates += i->objectName().startsWith("rule-row-") ? 1 : 0;

  const Figures s = figures(scroll);
  const Figures k = figures(keys);
  const Figures r = figures(rebuild);
  const Figures m = figures(match);
  std::printf("frames measured: %zu scroll, %zu keystroke\n", scroll.size(), keys.size());
  std::printf("rules page, %zu rules, window %dx%d, %d row delegates alive\n", kesp->rules().size(),
              window->width(), window->height(), delegates);
  std::printf(
      "scroll frame (3 rows to frameSwapped)  median %6.2f ms  p95 %6.2f ms  max %6.2f ms\n",
      s.median, s.p95, s.max);
  std::printf(
      "search keystroke (key to frameSwapped) median %6.2f ms  p95 %6.2f ms  max %6.2f ms\n",
      k.median, k.p95, k.max);
  std::printf(
      "rebuild and model update (set_rule_filter) median %6.3f ms  p95 %6.3f ms  max %6.3f ms\n",
      r.median, r.p95, r.max);
  std::printf(
      "rebuild_visible_rules (the match alone)   median %6.3f ms  p95 %6.3f ms  max %6.3f ms\n",
      m.median, m.p95, m.max);
  std::printf("idle CPU over 5 s                      %.2f %%\n", idle_share);

  launched.reset();
  service.terminate();
  service.waitForFinished(5000);
  return 0;
}
