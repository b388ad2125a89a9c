// A rule's context menu on the rules page with 5,000 rules, offscreen, against a kesp-service on
// the memory backend that this program starts: each figure runs from the input event sent to
// the window (a right click on a rule row, or Shift+F10 with a row selected) until the menu is
// the application's active popup and visible. The menu is closed between openings. Prints the
// median, p95 and max of each way of opening; the aim is 30 ms.
// Usage: bench_ui_row_menu_bench [OPENINGS]   (beside kesp-service in the build's bin folder), or
//        KESP_BENCH_ON_DISPLAY=1 xvfb-run -a -s "-screen 0 1600x1000x24" bench_ui_row_menu_bench

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/launch/run.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_bench_support.hpp"

namespace {

using namespace kesp::ui;
using namespace std::chrono_literals;
using bench::Clock;
using bench::figures;
using bench::Figures;
using bench::ms;
using bench::to_frame;

constexpr std::size_t kRules = 5000;
constexpr int kRowsUsed = 8;  // the right clicks go round the first rows

QMenu* shown_menu() {
  auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  return menu != nullptr && menu->isVisible() ? menu : nullptr;
}

// The time from `event` until a menu is shown; -1 when none is within 2 s.
double to_menu(const std::function<void()>& event) {
  const Clock::time_point start = Clock::now();
  event();
  while (shown_menu() == nullptr) {
    if (Clock::now() - start > 2s) return -1;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return ms(Clock::now() - start);
}

void close_menu(QQuickWindow* window) {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  QCoreApplication::processEvents();
  to_frame(window, [] {});
}

void right_click(QQuickWindow* window, QQuickItem* row) {
  const QPointF at = row->mapToScene({row->width() / 3, row->height() / 2});
  const QPointF global = window->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::RightButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
}

void shift_f10(QQuickWindow* window) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
  QCoreApplication::sendEvent(window, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_F10, Qt::ShiftModifier);
  QCoreApplication::sendEvent(window, &release);
}

void print(const char* what, const std::vector<double>& times, int tries) {
  const Figures f = figures(times);
  std::printf("%-38s median %6.2f ms  p95 %6.2f ms  max %6.2f ms  (%zu of %d opened)\n", what,
              f.median, f.p95, f.max, times.size(), tries);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Setting setting;
  launch::prepare_application();
  QApplication qt(argc, argv);
  const int openings = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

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
  std::vector<QQuickItem*> rows;
  for (int i = 0; i < kRowsUsed; ++i) {
    QQuickItem* row = window::testing::find_item(window, "rule-row-" + std::to_string(i));
    if (row == nullptr) {
      std::fprintf(stderr, "no rule-row-%d\n", i);
      return 1;
    }
    rows.push_back(row);
  }

  // The first opening builds what later ones reuse; it is reported on its own.
  const double first = to_menu([&] { right_click(window, rows[0]); });
  close_menu(window);

  std::vector<double> clicked;
  for (int i = 0; i < openings; ++i) {
    const double t =
        to_menu([&] { right_click(window, rows[static_cast<std::size_t>(i) % rows.size()]); });
    if (t >= 0) clicked.push_back(t);
    close_menu(window);
  }

  // The keys open the menu of the row selected last, beside it.
  std::vector<double> keyed;
  for (int i = 0; i < openings; ++i) {
    const double t = to_menu([&] { shift_f10(window); });
    if (t >= 0) keyed.push_back(t);
    close_menu(window);
  }

  std::printf("rules page, %zu rules, window %dx%d\n", kesp->rules_page().rules().size(),
              window->width(), window->height());
  std::printf("%-38s %6.2f ms\n", "first right click to shown menu", first);
  print("right click to shown menu", clicked, openings);
  print("Shift+F10 to shown menu", keyed, openings);

  shown->launched.reset();
  service.terminate();
  service.waitForFinished(5000);
  return clicked.size() == static_cast<std::size_t>(openings) &&
                 keyed.size() == static_cast<std::size_t>(openings)
             ? 0
             : 1;
}
