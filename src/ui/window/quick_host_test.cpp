#include "ui/window/quick_host.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api/notification.hpp"
#include "ui/launch/run.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/window/no_network.hpp"
#include "ui/window/testing/item_tree.hpp"

namespace kesp::ui::window {
namespace {

TEST(WindowBounds, MainWindowWithItsFrameIsCutToTheWorkAreaAndCentred) {
  struct Case {
    std::optional<QRect> area;
    QRect want;
    QMargins frame;
  };
  const Case cases[] = {
      {QRect(0, 0, 1920, 1040), QRect(340, 120, 1240, 800), {}},
      {QRect(0, 0, 800, 800), QRect(0, 0, 800, 800), {}},
      // A work area that does not start at the origin (a taskbar on the left or top).
      {QRect(100, 40, 1366, 728), QRect(163, 40, 1240, 728), {}},
      {std::nullopt, QRect(0, 0, 1240, 800), {}},
      // 1600 x 1100 at 150 %: a work area of 1066 x 701 device-independent pixels above the
      // taskbar, a frame of 5 px borders under a 31 px title bar; the frame stays inside.
      {QRect(0, 0, 1066, 701), QRect(5, 31, 1056, 665), QMargins(5, 31, 5, 5)},
      {QRect(0, 0, 1920, 1040), QRect(340, 131, 1240, 800), QMargins(8, 31, 8, 8)},
  };
  for (const Case& c : cases) {
    const QRect got = main_bounds(c.area, c.frame);
    EXPECT_EQ(got, c.want);
    if (c.area) {
      EXPECT_TRUE(c.area->contains(got.marginsAdded(c.frame))) << c.area->width();
    }
  }
}

// Once on the screen, the window with the frame the window manager gave it is fitted into the work
// area where its title bar or a border lies outside.
TEST(WindowBounds, AFrameOutsideTheWorkAreaIsFittedInOnceKnown) {
  struct Case {
    QRect area;
    QRect frame_geometry;
    QMargins frame;
    std::optional<QRect> want;
  };
  const Case cases[] = {
      // openbox at 1280 x 800: the client area where it was asked for, the title bar above it.
      {QRect(0, 0, 1280, 800), QRect(19, -20, 1242, 825), QMargins(1, 20, 1, 5),
       QRect(20, 20, 1240, 775)},
      {QRect(0, 0, 1024, 700), QRect(-1, -20, 1026, 725), QMargins(1, 20, 1, 5),
       QRect(1, 20, 1022, 675)},
      // A panel at the top: the area starts below it.
      {QRect(0, 30, 1280, 770), QRect(19, 10, 1242, 825), QMargins(1, 20, 1, 5),
       QRect(20, 50, 1240, 745)},
      // Inside already (Windows, where the frame is known before): it stays where it is.
      {QRect(0, 0, 1920, 1040), QRect(332, 100, 1256, 839), QMargins(8, 31, 8, 8), std::nullopt},
      {QRect(0, 0, 800, 800), QRect(0, 0, 800, 800), QMargins(2, 2, 2, 2), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = refit_main(c.area, c.frame_geometry, c.frame);
    EXPECT_EQ(got, c.want) << c.area.width() << "x" << c.area.height();
    if (got) {
      EXPECT_TRUE(c.area.contains(got->marginsAdded(c.frame)));
    }
  }
}

TEST(WindowBounds, PopupSitsAtTheBottomRightNeverOutsideTheArea) {
  EXPECT_EQ(popup_bounds(QRect(0, 0, 800, 800)), QRect(308, 488, 480, 300));
  EXPECT_EQ(popup_bounds(QRect(0, 0, 1920, 1040)), QRect(1428, 728, 480, 300));
  EXPECT_EQ(popup_bounds(QRect(10, 20, 1920, 1040)), QRect(1438, 748, 480, 300));
  // Smaller than 492 x 312: the area's top-left corner.
  EXPECT_EQ(popup_bounds(QRect(5, 7, 400, 200)), QRect(5, 7, 480, 300));
  EXPECT_EQ(popup_bounds(QRect(0, 0, 491, 311)), QRect(0, 0, 480, 300));
}

// "monospace" names no family on Windows: the views ask for one that is there.
TEST(Views, CommandsAreSetInAnInstalledFixedWidthFamily) {
  const QString family = fixed_font_family();
  EXPECT_TRUE(QFontDatabase::hasFamily(family)) << family.toStdString();
  const QStringList all = QFontDatabase::families();
  const bool any_fixed = std::any_of(all.begin(), all.end(), [](const QString& f) {
    return QFontDatabase::isFixedPitch(f) && !QFontDatabase::isPrivateFamily(f);
  });
  // Where the system has a fixed-width family at all, that is what the views get.
  if (any_fixed) {
    EXPECT_TRUE(QFontDatabase::isFixedPitch(family)) << family.toStdString();
  }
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

void run_events_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Markup in a service's text neither styles the popup nor fetches the address it names, and the
// engine's own network access reaches nothing.
TEST(Views, ServiceTextsShowAsPlainTextAndReachNoAddress) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
  const std::string img =
      "<img src=\"http://127.0.0.1:" + std::to_string(server.serverPort()) + "/p.png\">";

  launch::prepare_application();
  NoNetworkFactory no_network;
  QQmlApplicationEngine engine;
  engine.setNetworkAccessManagerFactory(&no_network);
  runtime::Dispatcher dispatcher;
  QuickHost host(engine, dispatcher);
  core::api::Notification n;
  n.program = "C:\\Apps\\" + img + ".exe";
  n.program_name = "<b>bold</b>" + img;
  auto id = host.open_popup({n});
  ASSERT_TRUE(id.has_value()) << id.error();
  run_events_for(300);

  QQuickWindow* popup = host.window(*id);
  ASSERT_NE(popup, nullptr);
  for (const char* name : {"popup-name", "popup-path-text", "popup-endpoint"}) {
    QQuickItem* text = testing::find_item(popup, name);
    ASSERT_NE(text, nullptr) << name;
    EXPECT_EQ(text->property("textFormat").toInt(), Qt::PlainText) << name;
  }
  EXPECT_EQ(testing::item_text(testing::find_item(popup, "popup-name")), n.program_name);

  QNetworkReply* reply = engine.networkAccessManager()->get(QNetworkRequest(
      QUrl(QString::fromStdString("http://127.0.0.1:" + std::to_string(server.serverPort())))));
  QElapsedTimer clock;
  clock.start();
  while (!reply->isFinished() && clock.elapsed() < 3000) run_events_for(10);
  EXPECT_TRUE(reply->isFinished());
  EXPECT_NE(reply->error(), QNetworkReply::NoError);
  reply->deleteLater();
  run_events_for(200);
  EXPECT_EQ(connections, 0);
  host.close_window(*id);
}

// A program that runs several services can only be allowed or blocked in the rule editor; an
// empty list shows only its hint.
TEST(Views, PopupOfSeveralServicesOffersOnlyIgnoreAndTheEditors) {
  launch::prepare_application();
  QQmlApplicationEngine engine;
  runtime::Dispatcher dispatcher;
  QuickHost host(engine, dispatcher);
  core::api::Notification n;
  n.program = "C:\\Windows\\svchost.exe";
  n.program_name = "svchost.exe";
  n.services = {"Dnscache", "BITS"};
  n.publisher = "Microsoft Windows";
  auto id = host.open_popup({n});
  ASSERT_TRUE(id.has_value()) << id.error();
  run_events_for(200);
  QQuickWindow* popup = host.window(*id);
  const auto find = [&](const char* name) { return testing::find_item(popup, name); };
  ASSERT_NE(find("popup-allow"), nullptr);
  EXPECT_FALSE(find("popup-allow")->isEnabled());
  EXPECT_FALSE(find("popup-block")->isEnabled());
  EXPECT_TRUE(find("popup-ignore")->isEnabled());
  EXPECT_TRUE(find("popup-edit")->isEnabled());
  EXPECT_TRUE(find("popup-wildcard")->isEnabled());
  ASSERT_NE(find("popup-services-hint"), nullptr);
  EXPECT_EQ(testing::item_text(find("popup-services-hint")),
            "Several services share this process: choose one in the rule editor.");
  EXPECT_EQ(testing::item_text(find("popup-services")), "Services: Dnscache, BITS");
  // The store has nothing on the file yet: the reported signer counts.
  EXPECT_EQ(testing::item_text(find("popup-signature")), "signed: Microsoft Windows");
  EXPECT_EQ(find("popup-message"), nullptr);
  host.close_window(*id);

  auto empty = host.open_popup({});
  ASSERT_TRUE(empty.has_value()) << empty.error();
  run_events_for(100);
  QQuickWindow* none = host.window(*empty);
  ASSERT_NE(testing::find_item(none, "popup-empty"), nullptr);
  EXPECT_EQ(testing::item_text(testing::find_item(none, "popup-empty")), "No open notifications.");
  for (const char* name : {"popup-allow", "popup-dur-permanent", "popup-edit", "popup-close"})
    EXPECT_EQ(testing::find_item(none, name), nullptr) << name;
  host.close_window(*empty);
}

// The shared program elements on their own: a cell with its placeholder and hover card, the full
// details card while the file is being read, and the section title.
TEST(Views, ProgramElementsShowThePlaceholderAndReadingTheFile) {
  launch::prepare_application();
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  runtime::Dispatcher dispatcher;
  QuickHost host(engine, dispatcher);
  QQmlComponent component(&engine);
  component.setData(R"(
import QtQuick
import Kesp.Views
Window {
    width: 600; height: 400
    Column {
        ProgramCell { objectName: "cell"; width: 300; path: ""; name: "éditeur" }
        ProgramDetailsCard { objectName: "card"; path: "C:\\nowhere\\x.exe"; title: "x.exe" }
        ProgramDetailsCard { objectName: "narrow"; compact: true; path: "C:\\nowhere\\y.exe"; title: "y" }
        SectionTitle { objectName: "title"; text: "Service" }
        PathButtons { prefix: "p-3"; path: "C:\\a.exe" }
    }
})",
                    QUrl(QStringLiteral("qrc:/test/Elements.qml")));
  std::unique_ptr<QObject> made(component.create());
  ASSERT_NE(made, nullptr) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(made.get());
  ASSERT_NE(window, nullptr);
  // Before the store has read the file.
  QQuickItem* line = testing::find_item(window, "card-line-0");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(testing::item_text(line->childItems().at(1)), "Reading the file…");
  EXPECT_EQ(testing::find_item(window, "narrow-line-0"), nullptr);
  window->show();
  run_events_for(300);

  QQuickItem* placeholder = testing::find_item(window, "cell-icon-placeholder");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(testing::item_text(placeholder->childItems().front()), "É");
  EXPECT_EQ(testing::item_text(testing::find_item(window, "cell-name")), "éditeur");
  EXPECT_EQ(testing::find_item(window, "cell-summary"), nullptr);  // nothing read: no summary
  EXPECT_EQ(testing::find_item(window, "card")->width(), 500);
  EXPECT_EQ(testing::find_item(window, "narrow")->width(), 430);
  // Read: the file is not there, which the card now says; the compact form keeps none of it.
  line = testing::find_item(window, "card-line-0");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(testing::item_text(line->childItems().at(0)), "exists");
  EXPECT_EQ(testing::item_text(line->childItems().at(1)), "no");
  EXPECT_EQ(testing::find_item(window, "narrow-line-0"), nullptr);
  EXPECT_EQ(testing::find_item(window, "title")->property("font").value<QFont>().weight(),
            QFont::DemiBold);
  EXPECT_NE(testing::find_item(window, "p-3-explorer"), nullptr);
  EXPECT_NE(testing::find_item(window, "p-3-copy"), nullptr);
}

}  // namespace
}  // namespace kesp::ui::window
