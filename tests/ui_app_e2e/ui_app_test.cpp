// kesp-ui's own launch step in this process against a real kesp-service on the memory backend:
// the main window's frame and navigation, the popup for blocked programs, the hand-over from a
// second start of the real binary, and the end of the program when its window closes without a
// tray. Items are found by objectName through childItems(); a QML warning fails the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/app/nav.hpp"
#include "ui/app/run.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/instance/instance.hpp"
#include "ui/main/main.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/tray/tray.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"

namespace kesp::ui {
namespace {

namespace tree = window::testing;
using namespace std::chrono_literals;

const QString kBin = QStringLiteral(KESP_BIN_DIR);

// Runs the event loop until `done` holds or the time is up; whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

void pause_for(std::chrono::milliseconds span) {
  QEventLoop loop;
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

// One kesp-service on the memory backend with a private pipe folder and data directory; this
// process and the programs it starts reach it through KESP_PIPE_DIR.
class Service {
 public:
  explicit Service(const QString& pipe) : pipe_(pipe) {
    QDir root(dir_.path());
    root.mkdir("pipes");
    root.mkdir("data");
    root.mkdir("appdata");
    qputenv("KESP_PIPE_DIR", root.filePath("pipes").toLocal8Bit());
    qputenv("APPDATA", root.filePath("appdata").toLocal8Bit());
    qputenv("KESP_LOG", "warn");
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(kBin + "/kesp-service",
                   {"run", "--console", "--backend", "memory", "--data-dir", root.filePath("data"),
                    "--pipe", pipe, "--no-downloads"});
    ready_ = process_.waitForStarted() && wait_until([&] { return kesp({"status"}) == 0; }, 10s);
  }
  ~Service() {
    process_.terminate();
    if (!process_.waitForFinished(5000)) process_.kill();
    process_.waitForFinished(2000);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }

  // The exit code of `kesp --pipe P args...`.
  int kesp(const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(kBin + "/kesp", QStringList{"--pipe", pipe_} + args);
    if (!p.waitForFinished(10000)) return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  }

 private:
  QTemporaryDir dir_;
  QString pipe_;
  QProcess process_;
  bool ready_ = false;
};

// The single-instance channel as the Controller sees it, noting every message it hands over.
class CountingRequests final : public controller::InstanceChannel {
 public:
  CountingRequests(std::unique_ptr<controller::InstanceChannel> inner,
                   std::shared_ptr<std::vector<std::optional<Page>>> taken)
      : inner_(std::move(inner)), taken_(std::move(taken)) {}
  std::optional<std::optional<Page>> try_take() override {
    auto message = inner_->try_take();
    if (message) taken_->push_back(*message);
    return message;
  }

 private:
  std::unique_ptr<controller::InstanceChannel> inner_;
  std::shared_ptr<std::vector<std::optional<Page>>> taken_;
};

class UiApp : public ::testing::Test {
 protected:
  static constexpr const char* kPipe = "kt";

  void SetUp() override {
    service_ = std::make_unique<Service>(QString::fromLatin1(kPipe));
    ASSERT_TRUE(service_->ready()) << "kesp-service did not start";
  }
  void TearDown() override {
    launched_.reset();
    bridge_.reset();
    service_.reset();
  }

  void start(Page page = Page::Overview,
             std::unique_ptr<controller::InstanceChannel> requests = nullptr) {
    auto bridge = bridge::Bridge::create(kPipe, dispatcher_.poster());
    ASSERT_TRUE(bridge.has_value()) << bridge.error();
    app::LaunchData data;
    data.bridge = *bridge;
    data.start_page = page;
    data.instance_requests = std::move(requests);
    data.make_tray = tray::make_tray;
    data.diagnostics = &diagnostics_;
    launched_ = app::launch(std::move(data), dispatcher_);
    // Items have their places once the first frame was laid out and drawn.
    if (QQuickWindow* window = main_window()) {
      bool drawn = false;
      QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
      window->requestUpdate();
      ASSERT_TRUE(wait_until([&] { return drawn; }));
      QObject::disconnect(window, &QQuickWindow::frameSwapped, window, nullptr);
    }
  }

  [[nodiscard]] std::vector<QQuickWindow*> windows() const { return launched_->host().windows(); }
  [[nodiscard]] QQuickWindow* main_window() const {
    auto id = launched_->controller().main_window();
    return id ? launched_->host().window(*id) : nullptr;
  }
  [[nodiscard]] QQuickWindow* popup_window() const {
    auto id = launched_->controller().popup_window();
    return id ? launched_->host().window(*id) : nullptr;
  }
  [[nodiscard]] QQuickItem* item(const std::string& name) const {
    return tree::find_item(windows(), name);
  }
  // The path of the program the popup shows; none without one.
  [[nodiscard]] std::vector<std::string> popup_programs() const {
    std::vector<std::string> out;
    for (QQuickItem* i : tree::named_items(popup_window()))
      if (i->objectName() == "popup-path-text" && i->isVisible()) out.push_back(tree::item_text(i));
    return out;
  }
  [[nodiscard]] bool loaded() const {
    const app::KespApp* a = launched_->controller().main_app();
    return a != nullptr && std::holds_alternative<core::api::StatusResult>(a->status());
  }

  runtime::Dispatcher dispatcher_;
  std::unique_ptr<Service> service_;
  std::shared_ptr<bridge::Bridge> bridge_;
  std::ostringstream diagnostics_;
  std::unique_ptr<app::Launched> launched_;
};

TEST_F(UiApp, MainWindowHasItsTitleBoundsNavigationAndStartPage) {
  start();
  QQuickWindow* window = main_window();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(windows().size(), 1u);
  EXPECT_EQ(window->title().toStdString(), "kesp (kt)");
  // Offscreen the primary display is 800 x 800: the 1240 x 800 window is cut and centred. That
  // platform keeps a framed window's content inside the display, so the content sits below and
  // right of its 2 px frame.
  EXPECT_EQ(window->size(), QSize(800, 800));
  EXPECT_EQ(window->framePosition(), QPoint(0, 0));
  EXPECT_EQ(window->minimumSize(), QSize(760, 520));
  EXPECT_TRUE(window->isVisible());
  EXPECT_NE(diagnostics_.str().find("kesp-ui: no tray icon: "), std::string::npos)
      << diagnostics_.str();

  // Ten entries in page order, one column, Settings last and set apart.
  ASSERT_TRUE(wait_until([&] { return item("nav-Settings") != nullptr; }));
  double last_y = -1;
  for (Page p : kPages) {
    QQuickItem* entry = item(app::nav_id(p));
    ASSERT_NE(entry, nullptr) << app::nav_id(p);
    EXPECT_EQ(tree::item_text(entry), std::string(app::nav_label(p)));
    const double y = entry->mapToScene(QPointF(0, 0)).y();
    EXPECT_GT(y, last_y) << app::nav_id(p);
    if (p == Page::Settings) {
      EXPECT_GE(y - last_y, 40.0 + 8.0);
    }
    last_y = y;
  }
  ASSERT_NE(item("nav-Change log"), nullptr);
  EXPECT_NE(item("placeholder-overview"), nullptr);
  EXPECT_TRUE(wait_until([&] { return loaded(); }));
}

TEST_F(UiApp, NavigationShowsEachPagesBodyInTurn) {
  start(Page::Rules);
  ASSERT_TRUE(wait_until([&] { return item("placeholder-rules") != nullptr; }));
  EXPECT_EQ(item("placeholder-overview"), nullptr);
  for (Page p : kPages) {
    QQuickItem* entry = item(app::nav_id(p));
    ASSERT_NE(entry, nullptr);
    tree::click(entry);
    const std::string want = "placeholder-" + std::string(page_name(p));
    EXPECT_TRUE(wait_until([&] { return item(want) != nullptr; })) << want;
    EXPECT_EQ(launched_->controller().main_app()->page(), p);
    // The body has its own page's adapter, which knows it is shown.
    if (QQuickItem* body = item(want)) {
      auto* model = body->property("model").value<QObject*>();
      ASSERT_NE(model, nullptr) << want;
      EXPECT_EQ(model->property("pageName").toString().toStdString(), page_name(p));
      EXPECT_TRUE(model->property("current").toBool()) << want;
    }
    // Only the current page's body is there.
    int bodies = 0;
    for (QQuickItem* i : tree::named_items(main_window()))
      bodies += i->objectName().startsWith("placeholder-") ? 1 : 0;
    EXPECT_EQ(bodies, 1) << want;
  }
}

TEST_F(UiApp, SecondStartsHandTheirPageOverOrNothing) {
  instance::Claim claim = instance::claim(kPipe, instance::StartRequest{});
  ASSERT_EQ(claim.kind, instance::Claim::Kind::First) << claim.warning;
  auto taken = std::make_shared<std::vector<std::optional<Page>>>();
  start(Page::Overview, std::make_unique<CountingRequests>(show_requests(claim.receiver), taken));
  ASSERT_TRUE(wait_until([&] { return item("placeholder-overview") != nullptr; }));

  const auto run_second = [](const QStringList& args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(kBin + "/kesp-ui", args);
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
  EXPECT_TRUE(wait_until([&] { return item("placeholder-alerts") != nullptr; }));
  ASSERT_EQ(taken->size(), 1u);
  EXPECT_EQ(taken->front(), std::optional<Page>(Page::Alerts));
  EXPECT_EQ(windows().size(), 1u);

  const auto [bg_code, bg_ms] = run_second({"--pipe", kPipe, "--background"});
  EXPECT_EQ(bg_code, 0);
  EXPECT_LT(bg_ms, 2000);
  pause_for(300ms);  // three ticks: anything sent would have been taken
  EXPECT_EQ(taken->size(), 1u);

  // Another service pipe is another instance: it runs on beside this one.
  QProcess other;
  other.setStandardOutputFile(QProcess::nullDevice());
  other.setStandardErrorFile(QProcess::nullDevice());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QT_QUICK_BACKEND", "software");
  other.setProcessEnvironment(env);
  other.start(kBin + "/kesp-ui", {"--pipe", "other"});
  ASSERT_TRUE(other.waitForStarted());
  pause_for(1500ms);
  EXPECT_EQ(other.state(), QProcess::Running);
  other.kill();
  other.waitForFinished(2000);
  EXPECT_EQ(taken->size(), 1u);
}

TEST_F(UiApp, PopupShowsBlockedProgramsUnfocusedAndFollowsCloseAndSwitch) {
  ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
  ASSERT_EQ(service_->kesp({"notifications", "on"}), 0);
  start();
  ASSERT_TRUE(wait_until([&] { return loaded(); }));
  QQuickWindow* main = main_window();
  ASSERT_NE(main, nullptr);

  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Apps\\one.exe", "203.0.113.9", "443"}), 0);
  ASSERT_TRUE(wait_until([&] { return popup_window() != nullptr; }));
  QQuickWindow* popup = popup_window();
  EXPECT_EQ(popup->geometry(), QRect(308, 488, 480, 300));
  const Qt::WindowFlags want =
      Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
  EXPECT_EQ(popup->flags() & want, want);
  EXPECT_EQ(popup->flags() & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(popup->isVisible());
  pause_for(100ms);
  EXPECT_FALSE(popup->isActive());
  EXPECT_NE(QGuiApplication::focusWindow(), popup);
  ASSERT_TRUE(wait_until([&] { return popup_programs().size() == 1; }));
  EXPECT_EQ(popup_programs(), std::vector<std::string>{"C:\\Apps\\one.exe"});
  ASSERT_NE(item("popup-close"), nullptr);
  EXPECT_EQ(tree::item_text(item("popup-close")), "×");

  // Hidden until a new program is blocked.
  tree::click(item("popup-close"));
  ASSERT_TRUE(wait_until([&] { return popup_window() == nullptr && windows().size() == 1; }));
  pause_for(1500ms);  // a poll or two later it stays closed
  EXPECT_EQ(popup_window(), nullptr);

  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Apps\\two.exe", "198.51.100.7", "80"}), 0);
  ASSERT_TRUE(wait_until([&] { return popup_window() != nullptr; }));
  ASSERT_TRUE(wait_until([&] { return !popup_programs().empty(); }));
  EXPECT_EQ(popup_programs(), std::vector<std::string>{"C:\\Apps\\two.exe"});
  EXPECT_EQ(popup_window()->geometry(), QRect(308, 488, 480, 300));

  ASSERT_EQ(service_->kesp({"notifications", "off"}), 0);
  EXPECT_TRUE(wait_until([&] { return popup_window() == nullptr && windows().size() == 1; }));
}

TEST_F(UiApp, ClosingTheMainWindowWithoutATrayEndsTheProgramWithZero) {
  start();
  QQuickWindow* window = main_window();
  ASSERT_NE(window, nullptr);
  QTimer::singleShot(0, window, [window] { window->close(); });
  QObject guard;  // the stop-gap timer goes with this test
  QTimer::singleShot(5000, &guard, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(launched_->controller().main_window(), std::nullopt);
}

TEST_F(UiApp, KeysOfTheMainWindowMoveTheSelectedRow) {
  for (const char* name : {"one", "two", "three"})
    ASSERT_EQ(service_->kesp({"rules", "add", "--name", name, "--direction", "out", "--action",
                              "allow", "--protocol", "tcp", "--remote-ports", "443"}),
              0);
  start(Page::Rules);
  app::KespApp* app = launched_->controller().main_app();
  ASSERT_NE(app, nullptr);
  // Ours and whatever the firewall holds besides.
  ASSERT_TRUE(wait_until([&] { return !app->rules_loading() && app->rules().size() >= 3; }));
  const std::vector<app::RowKey> rows = app->visible_row_keys();
  ASSERT_GE(rows.size(), 3u);
  const std::size_t last = rows.size() - 1;
  const auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(main_window(), &event);
    return event.isAccepted();
  };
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
