#include "ui/window/quick_host.hpp"

#include <gtest/gtest.h>

#include <QUrl>
#include <optional>

#include "ui/window/no_network.hpp"

namespace kesp::ui::window {
namespace {

TEST(WindowBounds, MainWindowIsCutToTheWorkAreaAndCentred) {
  struct Case {
    std::optional<QRect> area;
    QRect want;
  };
  const Case cases[] = {
      {QRect(0, 0, 1920, 1040), QRect(340, 120, 1240, 800)},
      {QRect(0, 0, 800, 800), QRect(0, 0, 800, 800)},
      // A work area that does not start at the origin (a taskbar on the left or top).
      {QRect(100, 40, 1366, 728), QRect(163, 40, 1240, 728)},
      {std::nullopt, QRect(0, 0, 1240, 800)},
  };
  for (const Case& c : cases) EXPECT_EQ(main_bounds(c.area), c.want);
}

TEST(WindowBounds, PopupSitsAtTheBottomRightNeverOutsideTheArea) {
  EXPECT_EQ(popup_bounds(QRect(0, 0, 800, 800)), QRect(308, 488, 480, 300));
  EXPECT_EQ(popup_bounds(QRect(0, 0, 1920, 1040)), QRect(1428, 728, 480, 300));
  EXPECT_EQ(popup_bounds(QRect(10, 20, 1920, 1040)), QRect(1438, 748, 480, 300));
  // Smaller than 492 x 312: the area's top-left corner.
  EXPECT_EQ(popup_bounds(QRect(5, 7, 400, 200)), QRect(5, 7, 480, 300));
  EXPECT_EQ(popup_bounds(QRect(0, 0, 491, 311)), QRect(0, 0, 480, 300));
}

TEST(NoNetwork, OnlyTheProgramsOwnResourcesAreReached) {
  const QUrl refused(QStringLiteral("qrc:/kesp/no-network"));
  for (const char* url : {"http://example.com/x.png", "https://127.0.0.1:8443/", "ftp://h/f",
                          "file:///etc/passwd", "data:text/plain,hi", "//example.com/a"}) {
    EXPECT_EQ(allowed_url(QUrl(QString::fromLatin1(url))), refused) << url;
  }
  const QUrl own(QStringLiteral("qrc:/qt/qml/Kesp/Views/Main.qml"));
  EXPECT_EQ(allowed_url(own), own);
}

}  // namespace
}  // namespace kesp::ui::window
