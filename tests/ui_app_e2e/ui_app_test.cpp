// kesp-ui's own launch step in this process against a real kesp-service on the memory backend:
// the main window's frame and navigation, the popup for blocked programs, the hand-over from a
// second start of the real binary, and the end of the program when its window closes without a
// tray. Items are found by objectName through childItems(); a QML warning fails the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/app/nav.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/instance/instance.hpp"
#include "ui/launch/run.hpp"
#include "ui/main/main.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/popup/popup.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/shell/shell.hpp"
#include "ui/testing/recording_launcher.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

namespace tree = window::testing;
using namespace std::chrono_literals;

using e2e::hover;
using e2e::kBin;
using e2e::pause_for;
using e2e::wait_until;

// The single-instance channel as the Controller sees it, noting every message it hands over.
class CountingRequests final : public controller::InstanceChannel {
 public:
  // The channel is moved into the launched app, out of the test's reach. The list of messages is
  // therefore shared, and the test reads its own pointer to it.
  CountingRequests(std::unique_ptr<controller::InstanceChannel> inner,
                   std::shared_ptr<std::vector<std::optional<Page>>> taken)
      : inner_(std::move(inner)), taken_(std::move(taken)) {}
  // The two optionals mean different things: an empty outer one says that no message was waiting,
  // an empty inner one is a message without a page. Only real messages are noted, so the size of
  // the list does not grow with the number of polls.
  std::optional<std::optional<Page>> try_take() override {
    auto message = inner_->try_take();
    if (message) taken_->push_back(*message);
    return message;
  }

 private:
  std::unique_ptr<controller::InstanceChannel> inner_;
  std::shared_ptr<std::vector<std::optional<Page>>> taken_;
};

// Each test gets a service of its own on the pipe, but the app only runs once start() was called.
// The lookups below go through launched_, so they need start() first.
class UiApp : public e2e::AppTest {
 protected:
  // The name shows up again in the main window's title, "kesp (kt)", and is what a second start
  // must be given to meet this instance.
  static constexpr const char* kPipe = "kt";

  void SetUp() override { start_service({.pipe = kPipe, .utc = false}); }

  void start(Page page = Page::Overview,
             std::unique_ptr<controller::InstanceChannel> requests = nullptr) {
    launch(kPipe, page, {.test_clock = false, .requests = std::move(requests)});
    // Items have their places once the first frame was laid out and drawn.
    if (QQuickWindow* window = main_window()) {
      bool drawn = false;
      // The connection is made before the update is asked for, so the frame that follows cannot be
      // missed. The update is requested because an idle window may have no reason to draw another
      // frame.
      QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
      window->requestUpdate();
      ASSERT_TRUE(wait_until([&] { return drawn; }));
      // The slot refers to the local variable drawn and would be called again for each later
      // frame. Cutting the connection here ends that before the variable goes out of scope.
      QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
    }
  }

  [[nodiscard]] std::vector<QQuickWindow*> windows() const { return launched_->host().windows(); }
  // The controller knows the popup only by its id and the host turns that into a window. Null
  // means that no popup is open, which the tests wait for as well as its opposite.
  [[nodiscard]] QQuickWindow* popup_window() const {
    auto id = launched_->controller().popup_window();
    return id ? launched_->host().window(*id) : nullptr;
  }
  // All windows are searched, not just the main one, so the same call finds navigation entries,
  // page bodies and popup items. An object name must therefore be unique across the windows.
  [[nodiscard]] QQuickItem* item(const std::string& name) const {
    return tree::find_item(windows(), name);
  }
  // The path of the program the popup shows; none without one.
  [[nodiscard]] std::vector<std::string> popup_programs() const {
    std::vector<std::string> out;
    // Items that are there but not visible are left out, so the result is what a user could read.
    for (QQuickItem* i : tree::named_items(popup_window()))
      if (i->objectName() == "popup-path-text" && i->isVisible()) out.push_back(tree::item_text(i));
    return out;
  }
  // Through the controller: its main app as it is now.
  [[nodiscard]] bool loaded() const {
    // The status is a variant that holds a StatusResult once the service has answered. Tests wait
    // for this before they cause a popup, so that they start from a connected app.
    const app::KespApp* a = launched_->main_app();
    return a != nullptr && std::holds_alternative<core::api::StatusResult>(a->status());
  }
};

TEST_F(UiApp, MainWindowHasItsTitleBoundsNavigationAndStartPage) {
  start();
  QQuickWindow* window = main_window();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(windows().size(), 1u);
  EXPECT_EQ(window->title().toStdString(), "kesp (kt)");
  // Offscreen the primary display is 800 x 800 and a window has a 2 px frame: the 1240 x 800
  // window is cut so that it fits with its frame, and centred.
  EXPECT_EQ(window->size(), QSize(796, 796));
  // The frame fills the display exactly, 796 + 2 + 2 = 800 each way, so centring leaves its corner
  // at 0, 0.
  EXPECT_EQ(window->framePosition(), QPoint(0, 0));
  EXPECT_EQ(window->frameGeometry(), QRect(0, 0, 800, 800));
  EXPECT_EQ(window->minimumSize(), QSize(760, 520));
  EXPECT_TRUE(window->isVisible());
  EXPECT_NE(diagnostics_.str().find("kesp-ui: no tray icon: "), std::string::npos)
      << diagnostics_.str();

  // Ten entries in page order, one column, Settings last and set apart.
  ASSERT_TRUE(wait_until([&] { return item("nav-Settings") != nullptr; }));
  // Starting below zero lets the first entry stand at the very top. From there each entry must lie
  // strictly lower than the one before, which proves both the order and the single column.
  double last_y = -1;
  for (Page p : kPages) {
    QQuickItem* entry = item(app::nav_id(p));
    ASSERT_NE(entry, nullptr) << app::nav_id(p);
    EXPECT_EQ(tree::item_text(entry), std::string(app::nav_label(p)));
    const double y = entry->mapToScene(QPointF(0, 0)).y();
    EXPECT_GT(y, last_y) << app::nav_id(p);
    if (p == Page::Settings) {
      // The tops of the two entries are compared, so the distance takes in the height of the entry
      // above as well as the extra gap.
      EXPECT_GE(y - last_y, 40.0 + 8.0);
    }
    last_y = y;
  }
  ASSERT_NE(item("nav-Change log"), nullptr);
  EXPECT_NE(item("overview-page"), nullptr);
  // Nothing above waits for the service's answer, so the window and its navigation are checked
  // whether or not a status has come.
  EXPECT_TRUE(wait_until([&] { return loaded(); }));
}

TEST_F(UiApp, NavigationShowsEachPagesBodyInTurn) {
  start(Page::Rules);
  // A built page's body is "<name>-page"; the others still stand in with their placeholders.
  const auto body_id = [](Page p) -> std::string {
    switch (p) {
      case Page::Rules:
        return "rules-page";
      case Page::Wildcards:
        return "wildcards-page";
      case Page::Audit:
        return "audit-page";
      case Page::Blocked:
        return "blocked-page";
      case Page::System:
        return "system-page";
      case Page::Lists:
        return "lists-page";
      case Page::Settings:
        return "settings-page";
      case Page::Overview:
        return "overview-page";
      case Page::Network:
        return "network-page";
      case Page::Alerts:
        return "alerts-page";
      default:
        return "placeholder-" + std::string(page_name(p));
    }
  };
  ASSERT_TRUE(wait_until([&] { return item("rules-page") != nullptr; }));
  // The start page was given as Rules, so the Overview body must not have been built on the way
  // there.
  EXPECT_EQ(item("overview-page"), nullptr);
  for (Page p : kPages) {
    QQuickItem* entry = item(app::nav_id(p));
    ASSERT_NE(entry, nullptr);
    // The click goes through the navigation entry, as a user's would, and not through a call on
    // the app, so the entry's own wiring is tested too.
    tree::click(entry);
    const std::string want = body_id(p);
    EXPECT_TRUE(wait_until([&] { return item(want) != nullptr; })) << want;
    EXPECT_EQ(launched_->main_app()->page(), p);
    // The body has its own page's adapter, which knows it is shown.
    if (QQuickItem* body = item(want)) {
      // The value is null when the property is missing or holds something else, so the assertion
      // below also catches a body that was never given its adapter.
      auto* model = body->property("model").value<QObject*>();
      ASSERT_NE(model, nullptr) << want;
      EXPECT_EQ(model->property("pageName").toString().toStdString(), page_name(p));
      EXPECT_TRUE(model->property("current").toBool()) << want;
    }
    // Only the current page's body is there.
    int bodies = 0;
    // Every named item is compared with the body name of every page, not only the wanted one. If
    // the previous body stayed beside the new one, the sum would be 2.
    for (QQuickItem* i : tree::named_items(main_window()))
      for (Page q : kPages) bodies += i->objectName().toStdString() == body_id(q) ? 1 : 0;
    EXPECT_EQ(bodies, 1) << want;
  }
}

TEST_F(UiApp, SecondStartsHandTheirPageOverOrNothing) {
  // The app runs inside the test, so the test makes the claim itself and hands the receiver on
  // through start(). It must be the first claim on this pipe, or the binaries started below would
  // talk to some other instance.
  instance::Claim claim = instance::claim(kPipe, instance::StartRequest{});
  ASSERT_EQ(claim.kind, instance::Claim::Kind::First) << claim.warning;
  auto taken = std::make_shared<std::vector<std::optional<Page>>>();
  start(Page::Overview, std::make_unique<CountingRequests>(show_requests(claim.receiver), taken));
  ASSERT_TRUE(wait_until([&] { return item("overview-page") != nullptr; }));

  // Gives the exit code and the milliseconds the second start took. The code is -1 when it did not
  // end within the 5 s or did not end normally, so neither case can pass for the expected 0.
  const auto run_second = [](const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(kBin + "/kesp-ui", args);
    // The condition below sets this while it tests, so after a time-out it still holds the last
    // state seen and decides whether the process must be killed.
    bool finished = false;
    // Its end is waited for with the event loop running: the first instance must serve it.
    wait_until([&] { return (finished = p.state() == QProcess::NotRunning); }, 5s);
    if (!finished) p.kill();
    p.waitForFinished(1000);
    return std::pair{finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                     clock.elapsed()};
  };

  const auto [code, ms] = run_second({"--pipe", kPipe, "--page", "alerts"});
  EXPECT_EQ(code, 0);
  EXPECT_LT(ms, 2000);
  EXPECT_TRUE(wait_until([&] { return item("alerts-page") != nullptr; }));
  // The page on show could have changed for another reason. The noted message proves that the
  // second start sent exactly one request and that it named Alerts.
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_EQ(taken->front(), std::optional<Page>(Page::Alerts));
  EXPECT_EQ(windows().size(), 1u);

  const auto [bg_code, bg_ms] = run_second({"--pipe", kPipe, "--background"});
  EXPECT_EQ(bg_code, 0);
  EXPECT_LT(bg_ms, 2000);
  pause_for(300ms);  // three ticks: anything sent would have been taken
  // The count is still 1 from the alerts start: a background start finds the instance running and
  // ends without asking it for anything.
  EXPECT_EQ(taken->size(), 1u);

  // Another service pipe is another instance: it runs on beside this one.
  QProcess other;
  other.setStandardOutputFile(QProcess::nullDevice());
  other.setStandardErrorFile(QProcess::nullDevice());
  // Unlike the second starts above, this process goes on to run a program of its own, so it is
  // told to work without a display and to draw in software.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QT_QUICK_BACKEND", "software");
  other.setProcessEnvironment(env);
  other.start(kBin + "/kesp-ui", {"--pipe", "other"});
  ASSERT_TRUE(other.waitForStarted());
  // A start that hands over ends by itself. One that still runs after this pause has found no
  // instance on its pipe and become the first there.
  pause_for(1500ms);
  EXPECT_EQ(other.state(), QProcess::Running);
  other.kill();
  other.waitForFinished(2000);
  EXPECT_EQ(taken->size(), 1u);
}

TEST_F(UiApp, PopupShowsBlockedProgramsUnfocusedAndFollowsCloseAndSwitch) {
  ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
  // The setting lives in the service and is made before the app starts. The last step of the test
  // turns it off again and expects the popup to go without a click.
  ASSERT_EQ(service_->kesp({"notifications", "on"}), 0);
  start();
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  QQuickWindow* main = main_window();
  ASSERT_NE(main, nullptr);

  // The blocked attempt is put into the service through its command line, so the test needs
  // neither the program nor any network traffic.
  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Apps\\one.exe", "203.0.113.9", "443"}), 0);
  ASSERT_TRUE(wait_until([&] { return popup_window() != nullptr; }));
  QQuickWindow* popup = popup_window();
  // The popup stands in the lower right corner, 12 px from both edges: 308 + 480 = 788 and 488 +
  // 300 = 788 on a display of 800 x 800.
  EXPECT_EQ(popup->geometry(), QRect(308, 488, 480, 300));
  const Qt::WindowFlags want =
      Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
  EXPECT_EQ(popup->flags() & want, want);
  // Window types in Qt share bits, and Qt::SplashScreen contains all those of Qt::Tool. The test
  // above would accept it, so the type is compared alone under its mask.
  EXPECT_EQ(popup->flags() & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(popup->isVisible());
  // A window that took the focus might do so only after it was shown. The pause lets such an event
  // arrive, as the two checks below would otherwise pass too early.
  pause_for(100ms);
  EXPECT_FALSE(popup->isActive());
  EXPECT_NE(QGuiApplication::focusWindow(), popup);
  ASSERT_TRUE(wait_until([&] { return popup_programs().size() == 1; }));
  EXPECT_EQ(popup_programs(), std::vector<std::string>{"C:\\Apps\\one.exe"});
  ASSERT_NE(item("popup-close"), nullptr);
  EXPECT_EQ(tree::item_text(item("popup-close")), "×");

  // Hidden until a new program is blocked.
  tree::click(item("popup-close"));
  // Both sides are waited for: the controller has given up the popup's id, and the host has only
  // the main window left.
  ASSERT_TRUE(wait_until([&] { return popup_window() == nullptr && windows().size() == 1; }));
  pause_for(1500ms);  // a poll or two later it stays closed
  EXPECT_EQ(popup_window(), nullptr);

  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Apps\\two.exe", "198.51.100.7", "80"}), 0);
  ASSERT_TRUE(wait_until([&] { return popup_window() != nullptr; }));
  ASSERT_TRUE(wait_until([&] { return !popup_programs().empty(); }));
  // Only the new program is listed. The one that was on show when the popup was closed does not
  // come back with it.
  EXPECT_EQ(popup_programs(), std::vector<std::string>{"C:\\Apps\\two.exe"});
  EXPECT_EQ(popup_window()->geometry(), QRect(308, 488, 480, 300));

  ASSERT_EQ(service_->kesp({"notifications", "off"}), 0);
  EXPECT_TRUE(wait_until([&] { return popup_window() == nullptr && windows().size() == 1; }));
}

// The popup's own items: the texts of the shown program, paging, the durations and decisions,
// the editors, the path buttons and the hover card.
class UiPopup : public UiApp {
 protected:
  void SetUp() override {
    UiApp::SetUp();
    // The program files the store reads: C:\Tools\app.exe exists, others do not.
    QDir root(drives_.path());
    ASSERT_TRUE(root.mkpath("C/Tools"));
    // A drive is a folder named after its letter, so C:\Tools\app.exe is C/Tools/app.exe below the
    // temporary directory.
    QFile file(root.filePath("C/Tools/app.exe"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("MZ not really a program");
    file.close();
    // Set after the service was started and before a test calls start(), so it reaches the app in
    // this process but not the service, whose environment was fixed when it began.
    qputenv("KESP_DRIVES", drives_.path().toLocal8Bit());
    ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
    ASSERT_EQ(service_->kesp({"notifications", "on"}), 0);
  }
  // The variable goes last, so what the base class still shuts down sees the same drives. It must
  // not stay set, because the folder it names is deleted with the fixture.
  void TearDown() override {
    UiApp::TearDown();
    qunsetenv("KESP_DRIVES");
  }

  // A missing item gives a marker such as "<missing popup-name>" and no crash. The tests can
  // therefore poll a text before the popup exists, and a failed comparison names the item that was
  // absent.
  [[nodiscard]] std::string text(const std::string& name) const {
    QQuickItem* i = item(name);
    return i != nullptr ? tree::item_text(i) : std::string("<missing " + name + ">");
  }
  [[nodiscard]] bool shown(const std::string& name) const { return item(name) != nullptr; }
  // Gives the popup's content object behind the window, for its count and its calls. It is null
  // while no popup is open or when the content is of another type, so the waits test it before
  // they use it.
  [[nodiscard]] popup::Popup* content() const {
    auto id = launched_->controller().popup_window();
    return id ? dynamic_cast<popup::Popup*>(launched_->host().popup(*id)) : nullptr;
  }
  void inject(const char* program, const char* address = "203.0.113.5") {
    ASSERT_EQ(service_->kesp({"dev", "inject", program, address, "443"}), 0);
  }

  QTemporaryDir drives_;
};

TEST_F(UiPopup, ShowsTheProgramItsSignatureEndpointAndAttempts) {
  start();
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  inject("C:\\Tools\\app.exe");
  ASSERT_TRUE(wait_until([&] { return popup_window() != nullptr; }, 2s));
  ASSERT_TRUE(wait_until([&] { return text("popup-name") == "app.exe"; }));
  EXPECT_EQ(text("popup-badge"), "blocked");
  EXPECT_EQ(text("popup-signature"), "not signed");
  EXPECT_EQ(text("popup-endpoint"), "Out 203.0.113.5:443 TCP");
  EXPECT_EQ(text("popup-attempts"), "1 attempt · last just now");
  EXPECT_EQ(text("popup-path-text"), "C:\\Tools\\app.exe");
  for (const char* key : {"permanent", "5 min", "1 hour", "until restart"})
    EXPECT_TRUE(shown(std::string("popup-dur-") + key)) << key;
  // The tone marks the chosen duration. With no click yet, permanent must be the one that is set.
  EXPECT_EQ(item("popup-dur-permanent")->property("tone").toString(), "primary");
  EXPECT_EQ(item("popup-dur-5 min")->property("tone").toString(), "default");
  EXPECT_EQ(text("popup-dur-until restart"), "Until restart");
  for (const char* name : {"popup-allow", "popup-block", "popup-ignore", "popup-edit",
                           "popup-wildcard", "popup-path-explorer", "popup-path-copy"})
    EXPECT_TRUE(shown(name)) << name;
  // With a single program there is nothing to page through, so these items must be absent.
  EXPECT_FALSE(shown("popup-prev"));
  EXPECT_FALSE(shown("popup-counter"));
  EXPECT_FALSE(shown("popup-next"));
  // The placeholder icon: the name's first letter, upper-cased.
  QQuickItem* placeholder = item("popup-icon-placeholder");
  ASSERT_NE(placeholder, nullptr);
  ASSERT_FALSE(placeholder->childItems().isEmpty());
  EXPECT_EQ(tree::item_text(placeholder->childItems().front()), "A");
  // The attempts line ages by itself.
  ASSERT_TRUE(
      wait_until([&] { return text("popup-attempts") != "1 attempt · last just now"; }, 15s));
  // Only the beginning is compared, because the age that follows depends on when the line was last
  // renewed.
  EXPECT_TRUE(text("popup-attempts").starts_with("1 attempt · last ")) << text("popup-attempts");
}

TEST_F(UiPopup, PagesRoundAndDecidesWithTheChosenDuration) {
  start();
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  inject("C:\\Tools\\app.exe");
  inject("C:\\Tools\\two.exe", "198.51.100.2");
  inject("C:\\Tools\\three.exe", "198.51.100.3");
  ASSERT_TRUE(wait_until([&] { return content() != nullptr && content()->count() == 3; }));
  ASSERT_TRUE(wait_until([&] { return text("popup-counter") == "1 of 3"; }));
  // The names are read from the screen and compared later, so the test does not depend on the
  // order in which the three programs are listed.
  const std::string first = text("popup-name");
  // Paging goes round at both ends: back from 1 to 3, on from 3 to 1, and then on to 2, the one to
  // be decided.
  tree::click(item("popup-prev"));
  ASSERT_TRUE(wait_until([&] { return text("popup-counter") == "3 of 3"; }));
  const std::string third = text("popup-name");
  tree::click(item("popup-next"));
  ASSERT_TRUE(wait_until([&] { return text("popup-counter") == "1 of 3"; }));
  EXPECT_EQ(text("popup-name"), first);
  tree::click(item("popup-next"));
  ASSERT_TRUE(wait_until([&] { return text("popup-counter") == "2 of 3"; }));
  // Kept now, because the program leaves the popup once it is decided and its path is needed to
  // find the rule.
  const std::string second_path = content()->program_path().toStdString();

  // The second of three, for an hour: the third takes its place as "2 of 2".
  tree::click(item("popup-dur-1 hour"));
  ASSERT_TRUE(wait_until(
      [&] { return item("popup-dur-1 hour")->property("tone").toString() == "primary"; }));
  EXPECT_EQ(item("popup-dur-permanent")->property("tone").toString(), "default");
  tree::click(item("popup-allow"));
  ASSERT_TRUE(wait_until([&] { return text("popup-counter") == "2 of 2"; }));
  EXPECT_EQ(text("popup-name"), third);
  // The service is asked directly, so this proves that the decision arrived there as a rule and
  // did not merely change the popup.
  const std::string rules = service_->output({"--json", "rules", "list"});
  std::string escaped;
  // The listing is JSON, where a backslash is written as two: C:\Tools\two.exe has to be looked
  // for as C:\\Tools\\two.exe.
  for (char c : second_path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_NE(rules.find(escaped), std::string::npos) << rules;
  EXPECT_NE(rules.find("\"expires"), std::string::npos) << rules;
  EXPECT_EQ(item("popup-dur-1 hour")->property("tone").toString(), "primary");  // it stays

  // A canned failing decision: its sentence in the danger colour, the buttons usable again.
  // (The answer is canned: the service would take a real decision.)
  content()->decision_failed(content()->shown()->id, "kesp service is not reachable");
  ASSERT_TRUE(wait_until([&] { return shown("popup-message"); }));
  EXPECT_EQ(text("popup-message"), "kesp service is not reachable");
  EXPECT_EQ(item("popup-message")->property("color").value<QColor>(), QColor("#cf222e"));
  EXPECT_TRUE(item("popup-allow")->isEnabled());
  EXPECT_TRUE(item("popup-block")->isEnabled());
  // The sentence belongs to the decision that failed, so it must not stay when another program is
  // shown.
  tree::click(item("popup-next"));
  ASSERT_TRUE(wait_until([&] { return !shown("popup-message"); }));

  // Both left decided: the popup closes after the list that follows.
  tree::click(item("popup-allow"));
  // The count must have dropped before the next click. Otherwise Block could land on the program
  // that was just allowed and not on the last one.
  ASSERT_TRUE(wait_until([&] { return content() != nullptr && content()->count() == 1; }));
  tree::click(item("popup-block"));
  ASSERT_TRUE(wait_until([&] { return popup_window() == nullptr; }));
}

TEST_F(UiPopup, CloseHidesAllAndTheEditorsTakeTheProgramOver) {
  start();
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  inject("C:\\Tools\\app.exe");
  inject("C:\\Tools\\two.exe", "198.51.100.2");
  inject("C:\\Tools\\three.exe", "198.51.100.3");
  ASSERT_TRUE(wait_until([&] { return content() != nullptr && content()->count() == 3; }));
  tree::click(item("popup-close"));
  ASSERT_TRUE(wait_until([&] { return popup_window() == nullptr; }));
  inject("x.exe", "198.51.100.4");
  // The count is 1 and not 4: the three programs hidden by the close stay hidden when a new one
  // opens the popup again.
  ASSERT_TRUE(wait_until([&] { return content() != nullptr && content()->count() == 1; }));
  ASSERT_TRUE(wait_until([&] { return text("popup-name") == "x.exe"; }));
  EXPECT_FALSE(shown("popup-counter"));
  // No folder, no wildcard: nothing happens.
  tree::click(item("popup-wildcard"));
  // That nothing happens cannot be waited for, so the test gives a wrong reaction some time and
  // then checks that the popup and its count are unchanged.
  pause_for(300ms);
  ASSERT_NE(content(), nullptr);
  EXPECT_EQ(content()->count(), 1);

  inject("C:\\Tools\\edit.exe", "203.0.113.8");
  ASSERT_TRUE(wait_until([&] { return content() != nullptr && content()->count() == 2; }));
  // The popup stays on x.exe when the second program comes in, so one step forward reaches
  // edit.exe.
  tree::click(item("popup-next"));
  ASSERT_TRUE(wait_until([&] { return text("popup-name") == "edit.exe"; }));
  tree::click(item("popup-edit"));
  // The popup goes while the editor it opened is open (it would cover it).
  ASSERT_TRUE(wait_until([&] { return popup_window() == nullptr; }));
  app::KespApp* main = launched_->main_app();
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(wait_until([&] { return main->editor().has_value(); }));
  EXPECT_EQ(main->page(), Page::Rules);
  EXPECT_EQ(main->editor()->kind, app::EditorKind::Rule);
  // The target is a variant and the pointer is null for any other kind. This shows that the editor
  // was opened for the notification and not as an empty rule form.
  const auto* target = std::get_if<app::RuleFromNotification>(&main->editor()->target);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->notification.program, "C:\\Tools\\edit.exe");
  // The form is filled from the notification.
  using Input = app::KespApp::Input;
  EXPECT_EQ(main->input_text(main->input(Input::RuleName)), "allow edit.exe");
  EXPECT_EQ(main->input_text(main->input(Input::RuleProgram)), "C:\\Tools\\edit.exe");
  EXPECT_EQ(main->input_text(main->input(Input::RuleDescription)), "from a notification");
  // The service still holds it.
  const std::string listed = service_->output({"--json", "notifications"});
  // Opening the editor is not a decision, so the notification must not have been used up. The four
  // backslashes in the source are two in the text, as JSON writes them.
  EXPECT_NE(listed.find("C:\\\\Tools\\\\edit.exe"), std::string::npos) << listed;
}

TEST_F(UiPopup, PathButtonsAndTheHoverCard) {
  start();
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  testing::RecordingLauncher launcher;
  std::ostringstream explorer_errors;
  // The launcher notes each call and starts nothing, while the check that a path exists stays the
  // real one. Errors go to a stream of the test, which must still be empty after the click.
  launched_->host().program_elements().use_launcher(&launcher, shell::path_exists,
                                                    &explorer_errors);
  inject("C:\\Tools\\app.exe");
  ASSERT_TRUE(wait_until([&] { return text("popup-name") == "app.exe"; }));

  tree::click(item("popup-path-copy"));
  ASSERT_TRUE(wait_until([&] {
    return QGuiApplication::clipboard()->text() == QStringLiteral("C:\\Tools\\app.exe");
  }));
  tree::click(item("popup-path-explorer"));
  ASSERT_TRUE(wait_until([&] { return !launcher.opened.empty(); }));
  EXPECT_EQ(launcher.opened[0].path, "C:\\Tools\\app.exe");
  EXPECT_TRUE(launcher.opened[0].select);
  EXPECT_EQ(explorer_errors.str(), "");

  QQuickItem* target = item("popup-program");
  ASSERT_NE(target, nullptr);
  // Leaving within 600 ms opens none.
  hover(target, true);
  pause_for(300ms);
  hover(target, false);
  // By the end 300 + 700 = 1000 ms have passed since the pointer came. A timer that leaving had
  // not stopped would have opened the card long before.
  pause_for(700ms);
  EXPECT_FALSE(target->property("cardOpen").toBool());
  // Resting opens it after 600 ms, with the file's details (the compact form: no path).
  hover(target, true);
  pause_for(300ms);
  EXPECT_FALSE(target->property("cardOpen").toBool());
  // Of the 600 ms, 300 are already over, so the card is due about 300 ms from here and the limit
  // of 1 s leaves room for a slow machine.
  ASSERT_TRUE(wait_until([&] { return target->property("cardOpen").toBool(); }, 1s));
  ASSERT_TRUE(wait_until([&] { return shown("popup-program-card-line-0"); }));
  std::vector<std::string> labels;
  for (QQuickItem* i : tree::named_items(popup_window())) {
    if (!i->objectName().startsWith("popup-program-card-line-")) continue;
    // The first child of a line is its label and the value comes after it, so only the labels are
    // gathered.
    labels.push_back(tree::item_text(i->childItems().front()));
  }
  EXPECT_NE(std::find(labels.begin(), labels.end(), "size"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "path"), labels.end());
  // Leaving closes it 300 ms later.
  hover(target, false);
  // Half of the closing delay: the card must still be open here, so that a short slip off the
  // program does not close it.
  pause_for(150ms);
  EXPECT_TRUE(target->property("cardOpen").toBool());
  ASSERT_TRUE(wait_until([&] { return !target->property("cardOpen").toBool(); }, 1s));
}

// A click lands where the user aimed: the popup's buttons keep their places when its error line
// comes, however long the sentence.
TEST_F(UiPopup, AnErrorLineLeavesTheButtonsInPlace) {
  start();
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  inject("C:\\Tools\\app.exe");
  // The second program is needed for the paging buttons, which are missing with only one and could
  // not be measured.
  inject("C:\\Tools\\two.exe", "198.51.100.2");
  ASSERT_TRUE(wait_until([&] { return content() != nullptr && content()->count() == 2; }));
  QQuickWindow* popup = popup_window();
  ASSERT_NE(popup, nullptr);
  // The rectangle is in the coordinates of the popup's scene, so items with different parents can
  // be compared. A missing item gives an empty rectangle.
  const auto box = [&](const std::string& name) {
    QQuickItem* i = item(name);
    return i != nullptr ? i->mapRectToScene(QRectF(0, 0, i->width(), i->height())) : QRectF();
  };
  std::vector<std::string> buttons = {
      "popup-allow", "popup-block", "popup-ignore", "popup-edit",          "popup-wildcard",
      "popup-prev",  "popup-next",  "popup-close",  "popup-path-explorer", "popup-path-copy"};
  // The duration buttons are taken from the popup's own table, so one added there is checked here
  // as well.
  for (const auto& d : popup::kDurations) buttons.push_back("popup-dur-" + std::string(d.key));
  // Drawing the window once brings the layout up to date before the places are read. The list
  // before then has the same order as buttons, and the loop below relies on the common index.
  popup->grabWindow();
  std::vector<QRectF> before;
  for (const auto& b : buttons) before.push_back(box(b));
  for (const char* sentence :
       {"kesp service is not reachable",
        "C:\\Tools\\app.exe is blocked by the rule \"block app\", which would win over an allow "
        "rule: Allow again to replace it. A sentence long enough to take three lines in the "
        "popup, and a fourth one too, as the service's own refusals may."}) {
    SCOPED_TRACE(sentence);
    // The failure is put in by hand for the program on show, so the sentence can have any length.
    // The second one replaces the first, without a page turn between them.
    content()->decision_failed(content()->shown()->id, sentence);
    ASSERT_TRUE(wait_until([&] { return shown("popup-message"); }));
    QDir().mkpath(kBin + "/../ui-shots");
    popup->grabWindow().save(kBin + "/../ui-shots/popup-error.png");
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(box(buttons[i]), before[i]) << buttons[i];
      // An empty rectangle meets nothing, so this check alone would also pass without a visible
      // sentence. The height tested after the loop rules that out.
      EXPECT_FALSE(box("popup-message").intersects(before[i])) << buttons[i];
    }
    EXPECT_GE(box("popup-message").height(), 14) << "the sentence shows";
  }
}

// The popup keeps off an editor opened from it: it goes while the editor is open and comes back,
// with the programs still waiting, once the editor closes.
TEST_F(UiPopup, AnEditorOpenedFromThePopupIsNotCoveredByIt) {
  // One way into an editor: the popup button that opens it, and the save and cancel buttons by
  // which the open editor is recognised and measured.
  struct Case {
    std::string open;
    std::string save;
    std::string cancel;
  };
  const std::vector<Case> cases = {{"popup-edit", "r-save", "r-cancel"},
                                   {"popup-wildcard", "wc-save", "wc-cancel"}};
  start();
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  QQuickWindow* main = main_window();
  ASSERT_NE(main, nullptr);
  // The popup and the editor are in different windows, so their scene coordinates have no common
  // origin. This gives the place on the screen, the same terms as the popup's geometry().
  const auto on_screen = [&](const std::string& name) {
    QQuickItem* i = item(name);
    if (i == nullptr) return QRectF();
    const QRectF r = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
    return QRectF(main->mapToGlobal(r.topLeft().toPoint()), r.size());
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    // The number keeps the programs of the two cases apart, because one already closed away would
    // not open the popup again. It is raised on the second use, so a pair shares it: first-0 and
    // second-0.
    const std::string first = "C:\\Tools\\first-" + std::to_string(n) + ".exe";
    const std::string second = "C:\\Tools\\second-" + std::to_string(n++) + ".exe";
    inject(first.c_str());
    inject(second.c_str(), "198.51.100.2");
    ASSERT_TRUE(wait_until([&] { return content() != nullptr && content()->count() == 2; }));
    ASSERT_TRUE(shown(c.open));
    tree::click(item(c.open));
    ASSERT_TRUE(wait_until([&] { return shown(c.save) && shown(c.cancel); }));
    pause_for(300ms);  // a notifications poll or two meanwhile
    main->grabWindow();
    for (const std::string& name : {std::string("editor-dialog"), c.save, c.cancel}) {
      QQuickWindow* popup = popup_window();
      // The check passes when the popup is gone, is hidden or stands clear of the item. What
      // counts is that the editor can be used, not how the popup keeps out of its way.
      EXPECT_FALSE(popup != nullptr && popup->isVisible() &&
                   QRectF(popup->geometry()).intersects(on_screen(name)))
          << name << " under the popup";
    }
    // Closed, the editor gives the popup back, with the program not yet decided.
    tree::click(item(c.cancel));
    // Two programs were put in and one is left: the one taken to the editor does not return to the
    // popup, even though the editor was cancelled.
    ASSERT_TRUE(wait_until([&] { return content() != nullptr && content()->count() == 1; }));
    EXPECT_TRUE(popup_window()->isVisible());
    // Closing the popup here lets the next case begin without one, so its count of 2 is made up of
    // its own programs alone.
    tree::click(item("popup-close"));
    ASSERT_TRUE(wait_until([&] { return popup_window() == nullptr; }));
  }
}

TEST_F(UiApp, ClosingTheMainWindowWithoutATrayEndsTheProgramWithZero) {
  start();
  QQuickWindow* window = main_window();
  ASSERT_NE(window, nullptr);
  // The close is put off until the event loop runs. A request to quit made before exec() would
  // have no effect, and the loop would then not end.
  QTimer::singleShot(0, window, [window] { window->close(); });
  QObject guard;  // the stop-gap timer goes with this test
  // A program that did not end would otherwise block the whole test run. The code 99 cannot be
  // taken for the expected 0.
  QTimer::singleShot(5000, &guard, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 0);
  // The program must have ended because the window was really closed, so the controller may no
  // longer hold its id.
  EXPECT_EQ(launched_->controller().main_window(), std::nullopt);
}

TEST_F(UiApp, KeysOfTheMainWindowMoveTheSelectedRow) {
  // Three rules make sure that the first, the last and the last but one are different rows, which
  // the key presses below need.
  for (const char* name : {"one", "two", "three"})
    ASSERT_EQ(service_->kesp({"rules", "add", "--name", name, "--direction", "out", "--action",
                              "allow", "--protocol", "tcp", "--remote-ports", "443"}),
              0);
  start(Page::Rules);
  app::KespApp* app = launched_->main_app();
  ASSERT_NE(app, nullptr);
  // Ours and whatever the firewall holds besides.
  ASSERT_TRUE(wait_until(
      [&] { return !app->rules_page().rules_loading() && app->rules_page().rules().size() >= 3; }));
  // The expected rows come from the app in the order it shows them. The firewall may hold rules
  // besides the three, so neither their names nor their places are taken as given.
  const std::vector<app::RowKey> rows = app->keyboard().visible_row_keys();
  ASSERT_GE(rows.size(), 3u);
  const std::size_t last = rows.size() - 1;
  const auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The event is handled before sendEvent returns, so the selection can be checked straight
    // after each press without waiting.
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(main_window(), &event);
    return event.isAccepted();
  };
  // The selected rule is turned into the same key type as the rows, and no selection stays apart
  // from any row as an empty optional.
  const auto selected = [&]() -> std::optional<app::RowKey> {
    if (!app->selected_rule()) return std::nullopt;
    return app::RowKey::rule(*app->selected_rule());
  };

  press(Qt::Key_Down);  // no selection: the first row
  EXPECT_EQ(selected(), rows[0]);
  press(Qt::Key_End);
  EXPECT_EQ(selected(), rows[last]);
  press(Qt::Key_Up);
  EXPECT_EQ(selected(), rows[last - 1]);
  press(Qt::Key_Home);
  EXPECT_EQ(selected(), rows[0]);
  press(Qt::Key_Up);  // the first row stays
  EXPECT_EQ(selected(), rows[0]);
  // Tab outside an editor is not ours, and moves no row.
  press(Qt::Key_Tab);
  EXPECT_EQ(selected(), rows[0]);
}

}  // namespace
}  // namespace kesp::ui
