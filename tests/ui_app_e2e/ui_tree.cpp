// ui-tree: kesp-ui's own windows, offscreen and without the single-instance check, against a
// running service: waits, clicks the named items one after the other, and prints each window
// (title, geometry, minimum size, flags, whether it is active) with its visible items as
// "objectName<TAB>text"; then an open row menu as "menu<TAB>x,y WxH" and one line per entry,
// "menu-item<TAB>label<TAB>flags" (flags: "off", "icon", "submenu"; space separated) or
// "menu-separator", and likewise an open submenu, headed "submenu<TAB>label<TAB>x,y WxH".
//
// Usage: ui-tree [--pipe P] [--page NAME] [--click NAME]... [--key KEYSTROKE]...
//                [--submenu LABEL] [--wait S] [--settle] [--shot FILE.png] [--on-display]
// --wait S: seconds before the first click, after each click and before the print (default 1).
// --key: after the clicks, a key pressed in the main window, in the notation of the key bindings
//        ("tab", "shift-tab", "down", "enter"); the wait follows the last one. The output then
//        ends with "focus<TAB>NAME", the named item that holds the keyboard focus or is nearest
//        around it.
// --settle: each wait ends sooner once the windows have settled: the status loaded (before the
//           first click), no request to the service out for 600 ms (1.5 s in the sanitizers'
//           builds), and a frame drawn after that. For windows whose changes all come from
//           replies; not for the start-up hooks, which act on timers of their own.
// --submenu LABEL: opens that submenu of the open row menu from the keys (after the clicks).
// --shot: the main window's picture into FILE.png, the popup's (when open) into FILE-popup.png.
//         An open row menu is in it where it stands: each menu is a window of its own, so on a
//         display FILE.png is the screen over the window and the menus, offscreen the menus are
//         drawn into the window's picture.
// --on-display: the platform Qt picks (an X display such as Xvfb) instead of offscreen.
// Exit 0; 1 when a named item is not there; 2 for a usage error.

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/client/pipe_stream.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/args/page.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/keys/keys.hpp"
#include "ui/launch/run.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/ui_settings/ui_settings.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"

namespace {

namespace tree = kesp::ui::window::testing;

int usage(std::string_view what) {
  std::cerr << "ui-tree: " << what
            << "\nusage: ui-tree [--pipe P] [--page NAME] [--click NAME]... [--key KEYSTROKE]... "
               "[--wait S]"
               " [--settle]\n";
  return 2;
}

using Steady = std::chrono::steady_clock;

void pause_for(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

// The lines the bridge wrote to the service and read back, on every connection it opened, and
// when a byte last went either way. Equal counts: no request is out.
struct PipeTraffic {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> replies{0};
  std::atomic<Steady::rep> last{Steady::now().time_since_epoch().count()};

  void count(std::atomic<std::uint64_t>& lines, std::span<const char> bytes) {
    lines += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    last = Steady::now().time_since_epoch().count();
  }
  [[nodiscard]] bool idle_since(Steady::time_point t) const {
    return requests == replies && Steady::time_point(Steady::duration(last.load())) <= t;
  }
};

class CountingStream final : public kesp::ipc::PipeStream {
 public:
  CountingStream(std::unique_ptr<kesp::ipc::PipeStream> inner, std::shared_ptr<PipeTraffic> traffic)
      : inner_(std::move(inner)), traffic_(std::move(traffic)) {}
  std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
    inner_->set_deadline(deadline());
    auto n = inner_->read_some(buf);
    if (n) traffic_->count(traffic_->replies, std::span<const char>(buf.data(), *n));
    return n;
  }
  std::expected<std::size_t, std::string> write_some(std::span<const char> buf) override {
    inner_->set_deadline(deadline());
    auto n = inner_->write_some(buf);
    if (n) traffic_->count(traffic_->requests, buf.first(*n));
    return n;
  }
  std::expected<void, std::string> flush() override { return inner_->flush(); }

 private:
  std::unique_ptr<kesp::ipc::PipeStream> inner_;
  std::shared_ptr<PipeTraffic> traffic_;
};

// Quiet on the pipe for this long: what the replies started has been asked for and answered, and
// the window's short timers (the wildcard preview's 500 ms) have run. The sanitizers' builds take
// longer over what a reply starts.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kSettledAfter{1500};
#else
constexpr std::chrono::milliseconds kSettledAfter{600};
#endif

// Runs the event loop for `limit`, or with `traffic` until the windows have settled (see
// --settle); `loaded` is what must hold besides.
void wait_for(std::chrono::milliseconds limit, const PipeTraffic* traffic,
              const std::function<bool()>& loaded, const std::function<QQuickWindow*()>& main) {
  if (traffic == nullptr) return pause_for(limit);
  const Steady::time_point end = Steady::now() + limit;
  const Steady::time_point start = Steady::now();
  while (Steady::now() < end) {
    pause_for(std::chrono::milliseconds(10));
    const Steady::time_point now = Steady::now();
    if (now - start < kSettledAfter || !traffic->idle_since(now - kSettledAfter) || !loaded())
      continue;
    QQuickWindow* window = main();
    if (window == nullptr) return;
    // One frame more, so that what the last reply changed is laid out and drawn.
    bool drawn = false;
    const auto c =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
    window->update();
    while (!drawn && Steady::now() < end) pause_for(std::chrono::milliseconds(10));
    QObject::disconnect(c);
    return;
  }
}

// The open menus, the row menu first, then each open submenu within it.
std::vector<QMenu*> open_menus() {
  std::vector<QMenu*> chain;
  for (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget()); m != nullptr;
       m = qobject_cast<QMenu*>(m->parentWidget()))
    chain.push_back(m);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

std::string geometry_text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
         "x" + std::to_string(r.height());
}

std::string menu_lines(const std::vector<QMenu*>& menus) {
  std::string out;
  for (std::size_t i = 0; i < menus.size(); ++i) {
    const QMenu& menu = *menus[i];
    if (i == 0) {
      out += "menu\t" + geometry_text(menu.geometry()) + "\n";
    } else {
      out +=
          "submenu\t" + menu.title().toStdString() + "\t" + geometry_text(menu.geometry()) + "\n";
    }
    for (const QAction* a : menu.actions()) {
      if (a->isSeparator()) {
        out += "menu-separator\n";
        continue;
      }
      std::string flags;
      const auto flag = [&](bool on, const char* word) {
        if (!on) return;
        if (!flags.empty()) flags += ' ';
        flags += word;
      };
      flag(!a->isEnabled(), "off");
      flag(!a->icon().isNull(), "icon");
      flag(a->menu() != nullptr, "submenu");
      out += "menu-item\t" + a->text().toStdString() + "\t" + flags + "\n";
    }
  }
  return out;
}

// Opens the submenu `label` of the innermost open menu as the keys do: that entry made current,
// then Right.
bool open_submenu(const std::string& label) {
  const std::vector<QMenu*> menus = open_menus();
  if (menus.empty()) return false;
  QMenu* menu = menus.back();
  for (QAction* a : menu->actions()) {
    if (a->menu() == nullptr || !a->isEnabled() || a->text().toStdString() != label) continue;
    menu->setActiveAction(a);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &right);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipe = "kesp";
  std::optional<kesp::ui::Page> page;
  std::vector<std::string> clicks;
  std::vector<kesp::ui::keys::Keystroke> strokes;
  std::optional<std::string> submenu;
  double wait_seconds = 1.0;
  std::string shot;
  bool on_display = false;
  bool settle = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--on-display") {
      on_display = true;
      continue;
    }
    if (arg == "--settle") {
      settle = true;
      continue;
    }
    if (i + 1 >= argc) return usage("missing the value of " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--pipe") {
      pipe = value;
    } else if (arg == "--page") {
      page = kesp::ui::page_named(value);
      if (!page) return usage("no page " + value);
    } else if (arg == "--shot") {
      shot = value;
    } else if (arg == "--click") {
      clicks.push_back(value);
    } else if (arg == "--key") {
      auto stroke = kesp::ui::keys::parse_keystroke(value);
      if (!stroke) return usage(stroke.error());
      strokes.push_back(*stroke);
    } else if (arg == "--submenu") {
      submenu = value;
    } else if (arg == "--wait") {
      char* end = nullptr;
      wait_seconds = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || wait_seconds < 0)
        return usage("bad --wait " + value);
    } else {
      return usage("unknown option " + std::string(arg));
    }
  }
  if (!on_display) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  kesp::ui::ui_settings::use_config_home_as_appdata();

  kesp::ui::runtime::Dispatcher dispatcher;
  const auto traffic = std::make_shared<PipeTraffic>();
  kesp::ui::bridge::BridgeOptions options;
  if (settle) {
    options.opener = [traffic](std::string_view name) {
      kesp::ipc::OpenAttempt attempt = kesp::ipc::open_pipe_once(name);
      if (attempt.stream)
        attempt.stream = std::make_unique<CountingStream>(std::move(attempt.stream), traffic);
      return attempt;
    };
  }
  auto bridge = kesp::ui::bridge::Bridge::create(pipe, dispatcher.poster(), std::move(options));
  if (!bridge) {
    std::cerr << "Error: " << bridge.error() << '\n';
    return 1;
  }
  kesp::ui::launch::prepare_application();
  QApplication application(argc, argv);
  kesp::ui::launch::LaunchData data;
  data.bridge = std::move(*bridge);
  data.start_page = page.value_or(kesp::ui::Page::Overview);
  auto launched = kesp::ui::launch::launch(std::move(data), dispatcher);

  const auto wait = std::chrono::milliseconds(static_cast<long>(wait_seconds * 1000));
  const PipeTraffic* watched = settle ? traffic.get() : nullptr;
  const auto main_window = [&]() -> QQuickWindow* {
    const auto id = launched->controller().main_window();
    return id ? launched->host().window(*id) : nullptr;
  };
  const auto status_loaded = [&] {
    const kesp::ui::app::KespApp* app = launched->main_app();
    return app != nullptr && std::holds_alternative<kesp::core::api::StatusResult>(app->status());
  };
  const auto after_start = [] { return true; };
  wait_for(wait, watched, status_loaded, main_window);
  for (const std::string& name : clicks) {
    QQuickItem* item = tree::find_item(launched->host().windows(), name);
    if (item == nullptr) {
      std::cerr << "ui-tree: no visible item " << name << '\n';
      return 1;
    }
    tree::click(item);
    wait_for(wait, watched, after_start, main_window);
  }
  if (!strokes.empty()) {
    QQuickWindow* window = main_window();
    if (window == nullptr) {
      std::cerr << "ui-tree: no main window for the keys\n";
      return 1;
    }
    for (const auto& stroke : strokes) {
      const auto modifiers = Qt::KeyboardModifiers::fromInt(stroke.modifiers);
      // Qt reports Shift+Tab as Backtab.
      const bool back = stroke.key == Qt::Key_Tab && modifiers.testFlag(Qt::ShiftModifier);
      const int key = back ? Qt::Key_Backtab : stroke.key;
      QKeyEvent press(QEvent::KeyPress, key, modifiers, stroke.key == Qt::Key_Space ? " " : "");
      QCoreApplication::sendEvent(window, &press);
      QKeyEvent release(QEvent::KeyRelease, key, modifiers);
      QCoreApplication::sendEvent(window, &release);
    }
    wait_for(wait, watched, after_start, main_window);
  }
  if (submenu) {
    if (!open_submenu(*submenu)) {
      std::cerr << "ui-tree: no open menu with the submenu " << *submenu << '\n';
      return 1;
    }
    wait_for(wait, watched, after_start, main_window);
  }
  for (QQuickWindow* window : launched->host().windows()) std::cout << tree::dump(window);
  const std::vector<QMenu*> menus = open_menus();
  std::cout << menu_lines(menus) << std::flush;
  if (!strokes.empty() && main_window() != nullptr) {
    const QQuickItem* focus = main_window()->activeFocusItem();
    while (focus != nullptr && focus->objectName().isEmpty()) focus = focus->parentItem();
    std::cout << "focus\t" << (focus ? focus->objectName().toStdString() : std::string()) << '\n'
              << std::flush;
  }
  if (!shot.empty()) {
    const auto& controller = launched->controller();
    const auto save = [&](std::optional<kesp::ui::controller::WindowId> id, const QString& file) {
      QQuickWindow* window = id ? launched->host().window(*id) : nullptr;
      if (window == nullptr) return true;
      if (menus.empty() || id != controller.main_window()) return window->grabWindow().save(file);
      if (on_display) {
        // What the screen shows there.
        QRect area = window->geometry();
        for (const QMenu* m : menus) area |= m->geometry();
        QScreen* screen = window->screen();
        area &= screen->geometry();
        return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(file);
      }
      // Drawn in as the user sees them, submenus on top.
      QImage image = window->grabWindow();
      QPainter painter(&image);
      for (QMenu* m : menus)
        if (m->isVisible())
          painter.drawPixmap(window->mapFromGlobal(m->geometry().topLeft()), m->grab());
      return image.save(file);
    };
    QString base = QString::fromStdString(shot);
    if (base.endsWith(QStringLiteral(".png"))) base.chop(4);
    if (!save(controller.main_window(), base + ".png") ||
        !save(controller.popup_window(), base + "-popup.png")) {
      std::cerr << "ui-tree: cannot write " << shot << '\n';
      return 1;
    }
  }
  launched.reset();
  return 0;
}
