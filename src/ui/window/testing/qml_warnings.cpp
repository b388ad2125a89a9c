#include "ui/window/testing/qml_warnings.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kesp::ui::window::testing {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_warnings;

void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  const std::string line = text.toStdString();
  // The offscreen platform's own limits (a popup menu raises itself and grabs the keyboard), not
  // a fault of the program.
  if (line.starts_with("This plugin does not support")) return;
  // Qt 6.4's own bookkeeping, seen on a loaded machine: an animation's stop arrives after the
  // software render loop already stopped its animation driver; nothing is lost or drawn wrong.
  if (line == "QUnifiedTimer::stopAnimationDriver: driver is not running") return;
  {
    std::lock_guard lock(g_mutex);
    g_warnings.push_back(line);
  }
  ADD_FAILURE() << "Qt said: " << line;
}

}  // namespace

void install_warning_catcher() { qInstallMessageHandler(handler); }

std::vector<std::string> take_warnings() {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_warnings, {});
}

}  // namespace kesp::ui::window::testing
