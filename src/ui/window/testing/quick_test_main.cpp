// The window tests run as the program does: a QApplication, here offscreen with the software
// scene graph, and any QML warning fails the test that caused it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QtGlobal>

#include "ui/launch/run.hpp"
#include "ui/window/testing/qml_warnings.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  // Qt warns without one; a private folder of this run (made 0700).
  QTemporaryDir runtime_dir;
  if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
    qputenv("XDG_RUNTIME_DIR", runtime_dir.path().toLocal8Bit());
  kesp::ui::launch::prepare_application();
  QApplication app(argc, argv);
  kesp::ui::window::testing::install_warning_catcher();
  return RUN_ALL_TESTS();
}
