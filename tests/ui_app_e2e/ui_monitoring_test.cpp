// The monitoring pages of kesp-ui in this process against a real kesp-service: the alerts page,
// the overview with its tiles, charts and top lists, and the network page with its tables,
// filters, monitor switch and live panel. Blocked attempts come from `kesp dev inject`, traffic
// from `kesp dev traffic`; items are found by objectName; a QML warning fails the test.

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/launch/run.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/pages/overview/overview_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/ports.hpp"
#include "ui/runtime/qt_runtime.hpp"
#include "ui/tray/tray.hpp"
#include "ui/window/app_model.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

namespace tree = window::testing;
namespace api = core::api;
using namespace std::chrono_literals;

using e2e::kBin;
using e2e::pause_for;
using e2e::TestClock;
using e2e::wait_until;

// One service with its own pipe folder, data directory, per-user folder and program files
// (C:\Tools\app.exe exists under KESP_DRIVES).
class Service {
 public:
  // The environment is set in this process, not on process_. A QProcess without its own
  // environment inherits this one at start, so the service, each later kesp command and the UI
  // running in the test all see the same folders. The qputenv calls must therefore stay ahead of
  // process_.start().
  Service(const QString& pipe, const QString& backend, const QStringList& extra) : pipe_(pipe) {
    QDir root(dir_.path());
    for (const char* d : {"pipes", "data", "appdata", "drives/C/Tools"}) root.mkpath(d);
    QFile tool(root.filePath("drives/C/Tools/app.exe"));
    if (tool.open(QIODevice::WriteOnly)) tool.write("MZ not really a program");
    tool.close();
    qputenv("KESP_PIPE_DIR", root.filePath("pipes").toLocal8Bit());
    qputenv("APPDATA", root.filePath("appdata").toLocal8Bit());
    qputenv("KESP_DRIVES", root.filePath("drives").toLocal8Bit());
    qputenv("KESP_LOG", "warn");
    // Hour labels and local dates then do not depend on the time zone of the machine that runs the
    // test.
    qputenv("TZ", "UTC");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    e2e::end_with_this_process(process_);
    process_.start(kBin + "/kesp-service",
                   QStringList{"run", "--console", "--backend", backend, "--data-dir",
                               root.filePath("data"), "--pipe", pipe, "--no-downloads"} +
                       extra);
    // A started process may not answer yet, so `kesp status` is repeated until it exits with 0. If
    // the service never starts, the && skips the polling and ready_ stays false.
    ready_ = process_.waitForStarted() && wait_until([&] { return kesp({"status"}) == 0; }, 10s);
  }
  // Asks the service to end and gives it 5 seconds before killing it. The last wait collects a
  // killed process, so that process_ is no longer running when its destructor runs; after a normal
  // exit it returns at once.
  ~Service() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(2000);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] QString appdata() const { return QDir(dir_.path()).filePath("appdata"); }

  // Runs one command to its end and returns its exit code, or -1 if it did not start, crashed or
  // took over 10 seconds. waitForFinished does not run the event loop, so the UI in this process
  // stands still meanwhile and sees the effect only in a later wait.
  int kesp(const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(kBin + "/kesp", QStringList{"--pipe", pipe_} + args);
    if (!p.waitForFinished(10000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }
  std::string output(const QStringList& args) {
    QProcess p;
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(kBin + "/kesp", QStringList{"--pipe", pipe_} + args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
    return p.readAllStandardOutput().toStdString();
  }

 private:
  // Declared first and so destroyed last: the service has ended before its data directory is
  // deleted.
  QTemporaryDir dir_;
  QString pipe_;
  QProcess process_;
  bool ready_ = false;
};

// A test calls start_service(), prepares data with service_->kesp(), then opens the UI with
// start(page). After that it acts through click() or the command line and polls for the outcome,
// since replies arrive only while the event loop runs.
class UiMonitoring : public ::testing::Test {
 protected:
  // Used both for the service's --pipe and for the bridge in start(); the two must match for the
  // UI to reach the service.
  static constexpr const char* kPipe = "km";

  // The UI goes first, while its service still runs. KESP_DRIVES is unset because it points into
  // the temporary directory that is deleted together with service_.
  void TearDown() override {
    launched_.reset();
    service_.reset();
    qunsetenv("KESP_DRIVES");
  }
  // Can be called again within a test: the old UI and then the old service are gone before the new
  // service is built and sets the environment anew.
  void start_service(const QString& backend = "memory", const QStringList& extra = {}) {
    launched_.reset();
    service_.reset();
    service_ = std::make_unique<Service>(QString::fromLatin1(kPipe), backend, extra);
    ASSERT_TRUE(service_->ready()) << "kesp-service did not start";
    ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
  }
  // Opens the UI on the given page and returns once the first status reply has arrived and a frame
  // has been drawn, so a test can look up items straight away. Needs a running service, because
  // without a reply loaded() stays false and the wait fails.
  void start(Page page) {
    auto bridge = bridge::Bridge::create(kPipe, dispatcher_.poster());
    ASSERT_TRUE(bridge.has_value()) << bridge.error();
    launch::LaunchData data;
    data.bridge = *bridge;
    data.start_page = page;
    data.make_tray = tray::make_tray;
    // diagnostics_ and clock_ are passed by address and must outlive launched_.
    data.diagnostics = &diagnostics_;
    data.clock = &clock_;
    launched_ = launch::launch(std::move(data), dispatcher_);
    app_ = launched_->main_app();
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(wait_until([&] { return loaded(); }, 10s));
    frame();
  }
  // Waits until the window has put one more frame on the screen, so that bindings, delegates and
  // positions reflect the current state. Returns without a failure when there is no window or the
  // wait runs out; the caller's own check then decides.
  void frame() {
    QQuickWindow* window = main_window();
    if (window == nullptr) return;
    bool drawn = false;
    auto c =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
    // Drawn even when nothing changed: requestUpdate draws only a changed scene, and a wait for
    // it would last until the next reply changed something, or the whole limit.
    window->update();
    wait_until([&] { return drawn; });
    // The lambda refers to the local `drawn`, so the connection must end before this function
    // returns; a later frame would otherwise write to a dead variable.
    QObject::disconnect(c);
  }
  // Null when the controller has no main window, which frame() relies on. The other helpers expect
  // the window to exist, that is, start() to have succeeded.
  [[nodiscard]] QQuickWindow* main_window() const {
    auto id = launched_->controller().main_window();
    return id ? launched_->host().window(*id) : nullptr;
  }
  [[nodiscard]] window::AppModel* app_model() const {
    return main_window()->property("app").value<window::AppModel*>();
  }
  // Searches the tree anew on each call. Keep names rather than pointers across waits, because a
  // list may replace its rows when a reply arrives.
  [[nodiscard]] QQuickItem* item(const std::string& name) const {
    return tree::find_item(main_window(), name);
  }
  // isVisible() includes the visibility of the parents but not scrolling: an item outside the
  // visible part of a page still counts as shown.
  [[nodiscard]] bool shown(const std::string& name) const {
    QQuickItem* i = item(name);
    return i != nullptr && i->isVisible();
  }
  // A missing item gives a marker with its name instead of an empty string, so a failed comparison
  // tells an absent item from one without text. Visibility is not checked; use shown() for that.
  [[nodiscard]] std::string text(const std::string& name) const {
    QQuickItem* i = item(name);
    return i ? tree::item_text(i) : std::string("<none: " + name + ">");
  }
  // A missing item gives an invalid QVariant, which converts to false, 0 or an empty string.
  [[nodiscard]] QVariant prop(const std::string& name, const char* property) const {
    QQuickItem* i = item(name);
    return i ? i->property(property) : QVariant();
  }
  // isEnabled() is also false when a parent is disabled.
  [[nodiscard]] bool enabled(const std::string& name) const {
    QQuickItem* i = item(name);
    return i != nullptr && i->isEnabled();
  }
  [[nodiscard]] bool loaded() const {
    return app_ != nullptr && std::holds_alternative<api::StatusResult>(app_->status());
  }
  [[nodiscard]] std::string message() const { return app_->status_message().value_or(""); }
  // Draws a frame first so that the click goes to the item's current position. True means only
  // that the item was visible and the click was sent, not that it was enabled or that anything
  // happened; the tests wait for the effect separately.
  bool click(const std::string& name) {
    frame();
    QQuickItem* i = item(name);
    if (i == nullptr || !i->isVisible()) return false;
    tree::click(i);
    return true;
  }
  // Draws a frame on each poll, since the text of an item can lag behind the state of the app.
  // message_becomes() needs none, as it reads the app itself.
  bool text_becomes(const std::string& name, const std::string& want,
                    std::chrono::milliseconds limit = 8s) {
    return wait_until(
        [&] {
          frame();
          return text(name) == want;
        },
        limit);
  }
  bool message_becomes(const std::string& want) {
    return wait_until([&] { return message() == want; }, 10s);
  }
  void shot(const char* file) {
    frame();
    QDir().mkpath(kBin + "/../ui-shots");
    main_window()->grabWindow().save(kBin + "/../ui-shots/" + file);
  }
  // Takes the colour from the running theme by name, so the expectations hold whatever values the
  // theme gives it.
  [[nodiscard]] QColor colour(const char* name) const {
    return app_model()->property("colors").toMap().value(name).value<QColor>();
  }

  // The order of these members matters: they are destroyed in reverse, so launched_ goes before
  // the diagnostics stream, the service, the clock and the dispatcher it was given.
  runtime::Dispatcher dispatcher_;
  TestClock clock_;
  std::unique_ptr<Service> service_;
  std::ostringstream diagnostics_;
  std::unique_ptr<launch::Launched> launched_;
  // Not owned: it comes from launched_ and is valid only as long as that is.
  app::KespApp* app_ = nullptr;
};

TEST_F(UiMonitoring, AlertsAreAcknowledgedOneByOneAndShownWithTheAcknowledged) {
  // The simulated system firewall without blocked-connection events raises its alerts at once
  // (the monitor's, and two of the missing events).
  start_service("windows", {"--no-block-events"});
  start(Page::Alerts);
  ASSERT_TRUE(wait_until(
      [&] {
        // Asks for the page's data on each poll instead of waiting for its next own refresh. The
        // list, the third row's button and the navigation badge must all agree before the test
        // goes on.
        app_->load_page_data();
        frame();
        return app_->alerts_page().alerts().size() == 3 && shown("alert-ack-2") &&
               app_model()->nav_badges().at(6) == "3";
      },
      10s));
  // The order of the three alerts is not assumed; the row is found by its kind.
  int row = -1;
  for (int i = 0; i < 3; ++i)
    if (text("alert-kind-" + std::to_string(i)) == "Block events off") row = i;
  ASSERT_GE(row, 0);
  const std::string at = std::to_string(row);
  EXPECT_EQ(prop("alert-kind-" + at, "color").value<QColor>(), colour("warning"));
  EXPECT_EQ(prop("alert-kind-" + at, "ink").value<QColor>(), colour("black"));
  EXPECT_EQ(text("alert-message-" + at),
            app_->alerts_page().alerts()[static_cast<std::size_t>(row)].message);
  EXPECT_TRUE(text("alert-age-" + at) == "just now" ||
              text("alert-age-" + at).find(" s ago") != std::string::npos)
      << text("alert-age-" + at);
  EXPECT_TRUE(enabled("alerts-ack-all"));
  EXPECT_FALSE(prop("alerts-all", "checked").toBool());
  // Kept by id, because the row numbers shift once the alert has left the list.
  const auto gone = app_->alerts_page().alerts()[static_cast<std::size_t>(row)].id;

  ASSERT_TRUE(click("alert-ack-" + at));
  ASSERT_TRUE(message_becomes("Alert acknowledged."));
  ASSERT_TRUE(wait_until([&] { return app_->alerts_page().alerts().size() == 2; }));
  for (const auto& a : app_->alerts_page().alerts()) EXPECT_NE(a.id, gone);
  ASSERT_TRUE(wait_until([&] { return app_model()->nav_badges().at(6) == "2"; }, 10s));

  ASSERT_TRUE(click("alerts-all"));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return app_->alerts_page().alerts().size() == 3 && prop("alerts-all", "checked").toBool();
  }));
  frame();
  // With all three listed again, the acknowledged one is the row without an acknowledge button.
  // Its badge is muted, unlike the warning colour it had while open.
  int acknowledged = -1;
  for (int i = 0; i < 3; ++i)
    if (!shown("alert-ack-" + std::to_string(i))) acknowledged = i;
  ASSERT_GE(acknowledged, 0);
  const std::string ack_at = std::to_string(acknowledged);
  EXPECT_EQ(prop("alert-kind-" + ack_at, "color").value<QColor>(), colour("muted"));
  EXPECT_EQ(prop("alert-kind-" + ack_at, "ink").value<QColor>(), colour("foreground"));
  // Two alerts are still open, so there is something left to acknowledge.
  EXPECT_TRUE(enabled("alerts-ack-all"));
  shot("alerts-offscreen.png");
  ASSERT_TRUE(click("alerts-all"));
  ASSERT_TRUE(wait_until([&] { return app_->alerts_page().alerts().size() == 2; }));
}

TEST_F(UiMonitoring, AcknowledgeAllSendsAllAndIsOffWhileKespIsDisabled) {
  start_service("windows", {"--no-block-events"});
  // The reset leaves kesp disabled while its alerts stay listed. Buttons that change the service
  // are then off, but the switch that only changes the view still works.
  ASSERT_EQ(service_->kesp({"reset", "--yes"}), 0);
  start(Page::Alerts);
  ASSERT_TRUE(wait_until([&] { return shown("alert-ack-0"); }, 10s));
  frame();
  EXPECT_FALSE(enabled("alerts-ack-all"));
  EXPECT_FALSE(enabled("alert-ack-0"));
  EXPECT_TRUE(enabled("alerts-all"));
  // Enabled from the command line, so the UI has to notice the change by itself before the buttons
  // come on.
  ASSERT_EQ(service_->kesp({"enable"}), 0);
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return enabled("alerts-ack-all");
      },
      10s));
  ASSERT_TRUE(click("alerts-ack-all"));
  ASSERT_TRUE(message_becomes("All alerts acknowledged."));
  ASSERT_TRUE(text_becomes("alerts-empty", "No open alerts."));
  // Checked apart from the text, because text() also reads a hidden item.
  EXPECT_TRUE(shown("alerts-empty"));
  EXPECT_FALSE(enabled("alerts-ack-all"));
  // With nothing open the badge is empty, not "0".
  ASSERT_TRUE(wait_until([&] { return app_model()->nav_badges().at(6).isEmpty(); }, 10s));
  // With the acknowledged shown, nothing is open: still disabled.
  ASSERT_TRUE(click("alerts-all"));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return shown("alert-row-0");
  }));
  EXPECT_FALSE(shown("alert-ack-0"));
  EXPECT_FALSE(enabled("alerts-ack-all"));
}

TEST_F(UiMonitoring, TheOverviewShowsTilesChartsAndTopLists) {
  start_service();
  start(Page::Overview);
  // The statistics may already have arrived by now, so the loading text is expected only while
  // they are missing.
  if (!app_->overview_page().stats()) {
    EXPECT_TRUE(shown("overview-loading"));
  }
  // 300 attempts 3 hours ago count in both periods, 3 attempts 2 days ago only in the 7 days: the
  // tiles must read 300 and 303, from 2 programs.
  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Apps\\one.exe", "203.0.113.9", "443", "--ago",
                            "3h", "--count", "300"}),
            0);
  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Apps\\two.exe", "198.51.100.7", "80", "--ago",
                            "2d", "--count", "3"}),
            0);
  // The statistics follow the status poll.
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        // The 7-day tile is the one to wait for, as it reaches 303 only when both injections are
        // counted.
        return text("tile-value-1") == "303";
      },
      15s))
      << text("tile-value-1");
  EXPECT_FALSE(shown("overview-loading"));
  EXPECT_FALSE(shown("overview-notice"));
  // An empty value means that only the title of that tile is checked.
  const std::vector<std::pair<std::string, std::string>> tiles = {
      {"Blocked · last 24 h", "300"},
      {"Blocked · last 7 days", "303"},
      {"Waiting for a decision", ""},
      {"Filter profile", "Medium"},
      {"Rules", ""},
  };
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    EXPECT_EQ(text("tile-title-" + std::to_string(i)), tiles[i].first);
    if (!tiles[i].second.empty()) {
      EXPECT_EQ(text("tile-value-" + std::to_string(i)), tiles[i].second);
    }
  }
  EXPECT_EQ(text("tile-note-0"), "attempts");
  EXPECT_EQ(text("tile-note-1"), "2 programs");
  EXPECT_EQ(text("tile-note-3"), "outbound only with an allow rule; blocked programs ask");

  EXPECT_EQ(text("top-program-0"), "one.exe");
  EXPECT_EQ(text("top-count-0"), "300");
  EXPECT_EQ(text("top-count-1"), "3");
  // Shares are relative to the largest count, which gets 1.0. Plain proportion would give 3 / 300
  // = 0.01, but 0.02 is expected, so a very small count gets a longer bar than its share.
  EXPECT_DOUBLE_EQ(prop("top-share-1", "share").toDouble(), 0.02);
  EXPECT_DOUBLE_EQ(prop("top-share-0", "share").toDouble(), 1.0);
  EXPECT_TRUE(shown("top-path-0-explorer"));
  EXPECT_EQ(text("top-remote-0"), "203.0.113.9");
  EXPECT_EQ(text("top-remote-programs-0"), "1 program");
  EXPECT_FALSE(shown("top-programs-empty"));

  // 168 hourly buckets: the last 24 as bars, each labelled by its hour, 8 local dates as days.
  QQuickItem* hours = item("chart-hours");
  ASSERT_NE(hours, nullptr);
  const QStringList labels = hours->property("axisLabels").toStringList();
  ASSERT_EQ(labels.size(), 24);
  for (const QString& l : labels) EXPECT_EQ(l.size(), 2) << l.toStdString();
  // With the newest bucket at 10:00 on the 8th, the oldest is 167 hours earlier, at 11:00 on the
  // 1st, which makes 8 dates from 7 days of hours.
  EXPECT_EQ(item("chart-days")->property("axisLabels").toStringList().size(), 8);
  // Starts at -1 so that a failed call cannot pass for a bar. A point 10 pixels from the right
  // edge must fall on the last of the 24 bars, index 23.
  int bar = -1;
  QMetaObject::invokeMethod(hours, "barAt", Q_RETURN_ARG(int, bar),
                            Q_ARG(qreal, hours->width() - 10));
  ASSERT_EQ(bar, 23);
  QMetaObject::invokeMethod(hours, "hoverAt", Q_ARG(qreal, hours->width() - 10));
  const std::string tip = hours->property("hoverText").toString().toStdString();
  EXPECT_NE(tip.find(":00–"), std::string::npos) << tip;
  // The newest hour is empty, since the injected attempts lie 3 hours and 2 days back. The leading
  // newline keeps a count such as "10 attempts" from matching.
  EXPECT_NE(tip.find("\n0 attempts"), std::string::npos) << tip;
  shot("overview-offscreen.png");

  QQuickItem* page = item("overview-page");
  // Scrolls to the end so that the button lies inside the window, where a click can reach it. The
  // max keeps the position at 0 when the content is shorter than the page.
  page->setProperty("contentY",
                    std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
  ASSERT_TRUE(click("overview-blocked"));
  ASSERT_TRUE(wait_until([&] { return app_->page() == Page::Blocked; }));
}

TEST_F(UiMonitoring, TheOverviewSaysWhenBlockedEventsAreOff) {
  start_service("windows", {"--no-block-events"});
  start(Page::Overview);
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return shown("overview-notice");
      },
      10s));
  EXPECT_EQ(text("overview-notice-badge"), "block events off");
  EXPECT_EQ(text("overview-notice-text"),
            "Blocked connections are not recorded, so the charts stay empty. See the Blocked "
            "page.");
  EXPECT_EQ(prop("overview-notice-badge", "color").value<QColor>(), colour("warning"));
  EXPECT_TRUE(shown("top-programs-empty"));
  EXPECT_EQ(text("top-remotes-empty"), "Nothing blocked.");
}

TEST_F(UiMonitoring, TheNetworkPageShowsTrafficAndSteersTheLog) {
  start_service();
  // Received bytes show as down and sent bytes as up, in decimal units: 1500000 becomes "1.5 MB"
  // and 1000 becomes "1.0 KB".
  ASSERT_EQ(service_->kesp({"dev", "traffic", "C:\\Apps\\web.exe", "203.0.113.5", "443", "--sent",
                            "1000", "--received", "1500000", "--host", "example.org"}),
            0);
  start(Page::Network);
  main_window()->resize(1400, 900);
  ASSERT_TRUE(app_->network_page().network_loop_running());
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return shown("net-program-row-0") && shown("net-log-row-0");
      },
      15s));
  EXPECT_EQ(text("net-program-label-0"), "web.exe");
  EXPECT_EQ(text("net-program-down-0"), "1.5 MB");
  EXPECT_EQ(text("net-program-up-0"), "1.0 KB");
  // "new" only for a program first seen a while after the monitor started.
  ASSERT_TRUE(app_->network_page().traffic_stats());
  EXPECT_EQ(shown("net-program-new-0"),
            app_->network_page().traffic_stats()->programs.at(0).is_new);
  EXPECT_EQ(text("net-totals"), "1.5 MB down · 1.0 KB up");
  EXPECT_EQ(text("net-log-host-0"), "example.org");
  EXPECT_EQ(text("net-log-address-0"), "203.0.113.5");
  EXPECT_EQ(text("net-log-port-0"), "443 TCP");
  EXPECT_EQ(text("net-log-dir-0"), "out");
  EXPECT_EQ(text("net-log-title"), "Connections · last 24 hours");
  EXPECT_FALSE(shown("net-footer"));
  EXPECT_FALSE(shown("net-notice"));
  EXPECT_TRUE(prop("net-monitor", "checked").toBool());
  // Never more than one pair and one live request out at once.
  for (int i = 0; i < 30; ++i) {
    EXPECT_LE(app_->network_page().network_in_flight(), 2);
    pause_for(50ms);
  }

  ASSERT_TRUE(click("net-period-3"));
  ASSERT_TRUE(text_becomes("net-log-title", "Connections · last 7 days"));
  EXPECT_EQ(prop("net-period-3", "kind").toString(), "primary");
  EXPECT_EQ(prop("net-period-1", "kind").toString(), "default");

  // A program row narrows the log; a second click or "All programs" widens it again.
  ASSERT_TRUE(click("net-program-row-0"));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return shown("net-program-clear");
  }));
  EXPECT_EQ(text("net-program-filter"), "web.exe");
  EXPECT_EQ(app_->network_page().network_program()->label, "web.exe");
  EXPECT_EQ(prop("net-program-row-0", "color").value<QColor>(), colour("list_active"));
  ASSERT_TRUE(click("net-program-row-0"));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return !shown("net-program-clear");
  }));
  // Narrows the log a third time, so that the "All programs" button has a filter to remove.
  ASSERT_TRUE(click("net-program-row-0"));
  ASSERT_TRUE(wait_until([&] { return app_->network_page().network_program().has_value(); }));
  ASSERT_TRUE(click("net-program-clear"));
  ASSERT_TRUE(wait_until([&] { return !app_->network_page().network_program().has_value(); }));

  ASSERT_TRUE(click("net-internet"));
  ASSERT_TRUE(wait_until([&] { return app_->network_page().internet_only(); }));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return prop("net-internet", "checked").toBool();
  }));

  // The span takes effect for the chart at once.
  ASSERT_TRUE(click("net-span-1"));
  ASSERT_TRUE(wait_until([&] { return app_->network_page().live_span_hour(); }));
  ASSERT_TRUE(wait_until([&] {
    frame();
    // The live panel may be hidden, which is accepted. If it is shown, the hour must be split into
    // 360 slots, 10 seconds each.
    return !shown("net-live") || prop("net-live", "slotCount").toInt() == 360;
  }));
  shot("network-offscreen.png");

  // Leaving the page ends the loop.
  app_->show_page(Page::Overview);
  ASSERT_TRUE(wait_until([&] { return !app_->network_page().network_loop_running(); }, 3s));
}

// The connection log's "Last" of a connection that saw no traffic since moves on with the clock,
// though every reply of the network loop brings the same record.
TEST_F(UiMonitoring, TheConnectionLogsLastMovesOnWhileItsRecordStays) {
  start_service();
  ASSERT_EQ(service_->kesp({"dev", "traffic", "C:\\Apps\\web.exe", "203.0.113.5", "443", "--sent",
                            "10", "--received", "10"}),
            0);
  start(Page::Network);
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return shown("net-log-last-0");
      },
      15s));
  const std::string first = text("net-log-last-0");
  EXPECT_TRUE(first == "just now" || first.ends_with(" s ago")) << first;
  // Moves the test clock instead of waiting. The few real seconds since the traffic do not matter,
  // as the age is shown in whole minutes.
  clock_.advance_wall(22min);
  ASSERT_TRUE(text_becomes("net-log-last-0", "22 min ago")) << text("net-log-last-0");
  // The second step, 22 + 2 = 24, shows that the age keeps moving and was not merely refreshed
  // once.
  clock_.advance_wall(2min);
  ASSERT_TRUE(text_becomes("net-log-last-0", "24 min ago")) << text("net-log-last-0");
  shot("network-ages-offscreen.png");
}

TEST_F(UiMonitoring, TheMonitorSwitchFollowsTheRepliesAndTheClearAsksTwice) {
  start_service();
  ASSERT_EQ(service_->kesp({"dev", "traffic", "C:\\Apps\\web.exe", "203.0.113.5", "443", "--sent",
                            "10", "--received", "10"}),
            0);
  start(Page::Network);
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return enabled("net-monitor") && prop("net-monitor", "checked").toBool() &&
               shown("net-program-row-0");
      },
      15s));

  ASSERT_TRUE(click("net-monitor"));
  // The click alone does not move the switch.
  EXPECT_TRUE(prop("net-monitor", "checked").toBool());
  // The switch is expected to move only after the service has answered, so the message, the notice
  // and the switch are each waited for.
  ASSERT_TRUE(
      message_becomes("Network monitor off: nothing is recorded; the history stays until it "
                      "expires."));
  ASSERT_TRUE(text_becomes("net-notice-text",
                           "The network monitor is off: no traffic is recorded. The history "
                           "stays until it expires."));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return !prop("net-monitor", "checked").toBool();
  }));
  ASSERT_TRUE(click("net-monitor"));
  ASSERT_TRUE(message_becomes("Network monitor on: traffic is recorded."));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return prop("net-monitor", "checked").toBool() && !shown("net-notice");
  }));

  // The first click deletes nothing: it changes the label and sets the message at once, which is
  // why the message is read without a wait. Everything up to the second click must fit into the 4
  // seconds, so put no slow step in between.
  ASSERT_TRUE(click("net-clear"));
  EXPECT_EQ(message(),
            "Click \"Confirm clear\" within 4 seconds to delete the traffic statistics and the "
            "connection log.");
  ASSERT_TRUE(text_becomes("net-clear", "Confirm clear"));
  EXPECT_EQ(prop("net-clear", "kind").toString(), "danger");
  // The hint warns of what the second click does; the outcome after it is a success.
  const auto notice_tone = [&] {
    return std::pair{prop("notice", "tone").toString(), prop("notice", "color").value<QColor>()};
  };
  const auto tone_becomes = [&](const QString& tone) {
    // The background is named after the tone: "warning" must come with the theme colour
    // "warning_tint". Both are compared in the same frame, so a new tone with the old colour does
    // not pass.
    const auto want = std::pair{tone, colour((tone + "_tint").toLatin1().constData())};
    return wait_until([&] {
      frame();
      return notice_tone() == want;
    });
  };
  EXPECT_TRUE(tone_becomes("warning")) << notice_tone().first.toStdString() << ": " << message();
  ASSERT_TRUE(click("net-clear"));
  ASSERT_TRUE(message_becomes("Network monitor history deleted."));
  EXPECT_TRUE(tone_becomes("success")) << notice_tone().first.toStdString() << ": " << message();
  ASSERT_TRUE(text_becomes("net-programs-empty", "No traffic recorded in this period.", 10s));
  ASSERT_TRUE(text_becomes("net-log-empty", "No connections in this period."));
  // Once the history is deleted the button is back at its first label, so the next click would ask
  // again.
  EXPECT_EQ(text("net-clear"), "Clear history…");

  // kesp disabled: neither may write; the tables still fill.
  ASSERT_EQ(service_->kesp({"reset", "--yes"}), 0);
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return !enabled("net-monitor") && !enabled("net-clear");
      },
      10s));
}

TEST_F(UiMonitoring, MoreConnectionsThanTheLogHoldsGiveTheFooter) {
  start_service();
  // 510 destinations of 51 programs, more than the 500 the page asks for.
  for (int p = 0; p < 51; ++p)
    for (int a = 0; a < 10; ++a)
      ASSERT_EQ(service_->kesp({"dev", "traffic", QString("C:\\Apps\\p%1.exe").arg(p),
                                QString("203.0.%1.%2").arg(p).arg(a + 1), "443", "--sent", "1"}),
                0);
  start(Page::Network);
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return shown("net-footer");
      },
      15s));
  ASSERT_TRUE(app_->network_page().connections());
  EXPECT_EQ(app_->network_page().connections()->items.size(), 500u);
  // The total is taken from the reply rather than written as 510; the check below only requires
  // that it exceeds the 500 items held.
  EXPECT_EQ(text("net-footer"), "Showing the 500 most recent of " +
                                    std::to_string(app_->network_page().connections()->total) +
                                    " entries; filters narrow the list.");
  EXPECT_GT(app_->network_page().connections()->total, 500u);
  // A filter that leaves fewer entries ends the footer.
  app_->set_input_text(app_->input(app::KespApp::Input::ConnectionFilter), "p7.exe");
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return !shown("net-footer") && app_->network_page().connections()->items.size() == 10;
      },
      10s));
}

}  // namespace
}  // namespace kesp::ui
