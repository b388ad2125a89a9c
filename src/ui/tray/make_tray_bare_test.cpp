// make_tray in a process without a QApplication: the reason, and no menu widget made (which
// would end the program).
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ui/tray/tray.hpp"

namespace kesp::ui::tray {
namespace {

TEST(MakeTrayBare, WithoutAnApplicationThereIsNoTray) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  const auto tray = make_tray();
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error(), "no QApplication, which the tray's menu needs");
}

TEST(MakeTrayBare, AConsoleApplicationIsNotEnough) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const auto tray = make_tray();
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error(), "no QApplication, which the tray's menu needs");
}

}  // namespace
}  // namespace kesp::ui::tray
