// The rules page with 5,000 rules, offscreen at 1240 x 800, against a kesp-service on the memory
// backend that this program starts: each figure runs from the input event to the frame that
// shows it (frameSwapped), so layout and delegates count. Prints the scroll frames' median and
// p95, a search keystroke's, the rebuild of the visible rules' (with and without the model's
// update) and the idle CPU share.
// Usage: bench_ui_quick_rules_bench   (beside kesp-service in the build's bin folder), or
//        KESP_BENCH_ON_DISPLAY=1 xvfb-run -a -s "-screen 0 1600x1000x24" bench_ui_quick_rules_bench

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/launch/run.hpp"
#include "ui/logic/rule_search.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_bench_support.hpp"

namespace {

using namespace kesp::ui;
using bench::Clock;
using bench::figures;
using bench::Figures;
using bench::ms;
using bench::to_frame;

constexpr std::size_t kRules = 5000;

}  // namespace

int main(int argc, char** argv) {
  const bench::Setting setting;
  launch::prepare_application();
  QApplication qt(argc, argv);

  QProcess service;
  if (!setting.start_service(service)) {
    std::fprintf(stderr, "kesp-service did not start\n");
    return 1;
  }

  runtime::Dispatcher dispatcher;
  auto bridge = bridge::Bridge::create("bench", dispatcher.poster());
  if (!bridge) return 1;
  if (!bench::make_rules(**bridge, kRules)) return 1;

  auto shown = bench::rules_window(*bridge, kRules, setting.on_display(), dispatcher);
  if (!shown) return 1;
  app::KespApp* kesp = shown->kesp;
  QQuickWindow* window = shown->window;
  QQuickItem* list = window::testing::find_item(window, "rules");
  QQuickItem* search = window::testing::find_item(window, "rule-search");
  if (list == nullptr || search == nullptr) {
    std::fprintf(stderr, "no rules list or search box\n");
    return 1;
  }

  std::fprintf(stderr, "loaded %zu rules\n", kesp->rules_page().rules().size());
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
    kesp::ui::logic::RuleFilter f = kesp->rules_page().rule_filter();
    f.query = i % 2 == 0 ? "vendor 4" : "";
    const Clock::time_point start = Clock::now();
    kesp->rules_page().set_rule_filter(f);
    rebuild.push_back(ms(Clock::now() - start));
  }
  kesp->rules_page().set_rule_filter({});
  to_frame(window, [] {});
  // The rebuild alone: the match over the texts made once per load.
  const auto texts = kesp::ui::logic::rule_search_texts(kesp->rules_page().rules());
  std::vector<double> match;
  for (int i = 0; i < 200; ++i) {
    kesp::ui::logic::RuleFilter f;
    f.query = i % 2 == 0 ? "vendor 4" : "";
    const Clock::time_point start = Clock::now();
    const auto rows = kesp::ui::logic::matching_rules(kesp->rules_page().rules(), texts, f);
    match.push_back(ms(Clock::now() - start));
    if (rows.empty() && f.query.empty()) std::fprintf(stderr, "no rows\n");
  }

  // Idle with the rules shown: the process's CPU time over 5 s of its event loop.
  const double idle_share = bench::idle_cpu_share();

  int delegates = 0;
  for (QQuickItem* i : window::testing::named_items(window))
    delegates += i->objectName().startsWith("rule-row-") ? 1 : 0;

  const Figures s = figures(scroll);
  const Figures k = figures(keys);
  const Figures r = figures(rebuild);
  const Figures m = figures(match);
  std::printf("frames measured: %zu scroll, %zu keystroke\n", scroll.size(), keys.size());
  std::printf("rules page, %zu rules, window %dx%d, %d row delegates alive\n",
              kesp->rules_page().rules().size(), window->width(), window->height(), delegates);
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

  shown->launched.reset();
  service.terminate();
  service.waitForFinished(5000);
  return 0;
}
