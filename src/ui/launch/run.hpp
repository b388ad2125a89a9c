// The hand-over to Qt: the application, the QML engine and the launch step that builds the
// program's Controller, which opens the main window or stays in the tray.
#pragma once

#include <QObject>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "ui/args/page.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/ports.hpp"
#include "ui/runtime/ports.hpp"

class QQmlApplicationEngine;

namespace kesp::ui::app {
class KespApp;
}
namespace kesp::ui::controller {
class Controller;
}
namespace kesp::ui::runtime {
class Dispatcher;
}
namespace kesp::ui::window {
class QuickHost;
}

namespace kesp::ui::launch {

using TrayResult = std::expected<std::unique_ptr<controller::TrayPort>, std::string>;
// Makes the tray icon, or says why there is none.
using TrayFactory = std::function<TrayResult()>;

// The launch data: what the start-up hands to the launch step.
struct LaunchData {
  std::shared_ptr<bridge::Bridge> bridge;
  Page start_page = Page::Overview;
  std::unique_ptr<controller::InstanceChannel> instance_requests;  // none: no listener
  bool background = false;
  TrayFactory make_tray;                // none: the desktop's own tray
  std::ostream* diagnostics = nullptr;  // "kesp-ui: …" lines; standard error when null
  // Tests: the clocks the windows read (the click-twice gate, texts); the system's when null.
  runtime::Clock* clock = nullptr;
  // Run once before the first window is made (QuickHost::before_first_window).
  std::function<void()> before_first_window;
};

// What the launch step made, alive until the event loop ends.
class Launched {
 public:
  virtual ~Launched() = default;
  [[nodiscard]] virtual controller::Controller& controller() = 0;
  [[nodiscard]] virtual window::QuickHost& host() = 0;
  [[nodiscard]] virtual QQmlApplicationEngine& engine() = 0;
  // The open main window's shell; null without one.
  [[nodiscard]] virtual app::KespApp* main_app() = 0;
};

// Settings the application needs before it is made (the style of the controls).
void prepare_application();
// The application font falls back to a sans-serif face where its family is not installed: the
// common sans-serif families of Windows and Linux, then Qt's sans-serif hint; the menus take the
// same families.
void keep_sans_serif_fallback();

// The launch step, on the UI thread of a running QApplication: theme, key bindings, then the
// Controller. The dispatcher is the one the Bridge posts to.
[[nodiscard]] std::unique_ptr<Launched> launch(LaunchData data,
                                               const runtime::Dispatcher& dispatcher);

// Makes the application, launches, and runs the event loop to its end; its exit code.
[[nodiscard]] int run(int& argc, char** argv, LaunchData data,
                      const runtime::Dispatcher& dispatcher);

}  // namespace kesp::ui::launch
