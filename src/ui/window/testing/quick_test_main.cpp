// The window tests run as the program does: a QApplication, here offscreen with the software
// scene graph, and any QML warning fails the test that caused it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <string>

#include "ui/app/run.hpp"
#include "ui/window/testing/qml_warnings.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  kesp::ui::app::prepare_application();
  QApplication app(argc, argv);
  kesp::ui::window::testing::install_warning_catcher();
  return RUN_ALL_TESTS();
}
