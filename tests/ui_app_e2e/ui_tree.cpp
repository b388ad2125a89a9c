// ui-tree: kesp-ui's own windows, offscreen and without the single-instance check, against a
// running service: waits, clicks the named items one after the other, and prints each window
// (title, geometry, minimum size, flags, whether it is active) with its visible items as
// "objectName<TAB>text".
//
// Usage: ui-tree [--pipe P] [--page NAME] [--click NAME]... [--wait S] [--shot FILE.png]
//                [--on-display]
// --wait S: seconds before the first click, after each click and before the print (default 1).
// --shot: the main window's picture into FILE.png, with an open row menu drawn over it where it
// stands, and the popup's (when open) into FILE-popup.png.
// --on-display: the platform Qt picks (an X display such as Xvfb) instead of offscreen.
// Exit 0; 1 when a named item is not there; 2 for a usage error.

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QQuickWindow>
#include <QTimer>
#include <QtGlobal>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app/run.hpp"
#include "ui/args/page.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/ui_settings/ui_settings.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"

namespace {

namespace tree = kesp::ui::window::testing;

int usage(std::string_view what) {
  std::cerr << "ui-tree: " << what
            << "\nusage: ui-tree [--pipe P] [--page NAME] [--click NAME]... [--wait S]\n";
  return 2;
}

void pause_for(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipe = "kesp";
  std::optional<kesp::ui::Page> page;
  std::vector<std::string> clicks;
  double wait_seconds = 1.0;
  std::string shot;
  bool on_display = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--on-display") {
      on_display = true;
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
  auto bridge = kesp::ui::bridge::Bridge::create(pipe, dispatcher.poster());
  if (!bridge) {
    std::cerr << "Error: " << bridge.error() << '\n';
    return 1;
  }
  kesp::ui::app::prepare_application();
  QApplication application(argc, argv);
  kesp::ui::app::LaunchData data;
  data.bridge = std::move(*bridge);
  data.start_page = page.value_or(kesp::ui::Page::Overview);
  auto launched = kesp::ui::app::launch(std::move(data), dispatcher);

  const auto wait = std::chrono::milliseconds(static_cast<long>(wait_seconds * 1000));
  pause_for(wait);
  for (const std::string& name : clicks) {
    QQuickItem* item = tree::find_item(launched->host().windows(), name);
    if (item == nullptr) {
      std::cerr << "ui-tree: no visible item " << name << '\n';
      return 1;
    }
    tree::click(item);
    pause_for(wait);
  }
  for (QQuickWindow* window : launched->host().windows()) std::cout << tree::dump(window);
  std::cout << std::flush;
  if (!shot.empty()) {
    const auto& controller = launched->controller();
    const auto save = [&](std::optional<kesp::ui::controller::WindowId> id, const QString& file) {
      QQuickWindow* window = id ? launched->host().window(*id) : nullptr;
      if (window == nullptr) return true;
      QImage image = window->grabWindow();
      if (id == controller.main_window()) {
        // A row menu is a window of its own: drawn in as the user sees it, submenus on top.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
          QPainter painter(&image);
          std::vector<QMenu*> chain{menu};
          while (auto* parent = qobject_cast<QMenu*>(chain.back()->parentWidget()))
            chain.push_back(parent);
          for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            if ((*it)->isVisible())
              painter.drawPixmap(window->mapFromGlobal((*it)->geometry().topLeft()), (*it)->grab());
        }
      }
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
