/*
 * Runs a real kesp-service as a child process and the UI inside the test process, then drives the
 * window with synthetic Qt events and reads the result from its item tree. Service lays out a
 * directory and the environment before it starts the child; AppTest connects a bridge to the same
 * pipe name and launches the app on it. Replies, timers and frames need this thread's event loop,
 * so the waits here spin nested loops instead of sleeping. Tests start the service, then launch,
 * and teardown goes the other way round.
 */
#include "ui_fixture.hpp"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <utility>

#include "ui/pages/rules/rules_state.hpp"
#include "ui/tray/tray.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"

namespace kesp::ui::e2e {

namespace tree = window::testing;
namespace api = core::api;

const QString kBin = QStringLiteral(KESP_BIN_DIR);

// Checks the condition before the clock, so a condition that already holds succeeds even with a
// zero limit. Between checks a nested loop runs for about 10 ms, which lets timers, replies and
// drawing go on. The limit is only looked at between calls of done(), so a slow condition can
// overrun it.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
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

// With onto false the pointer goes 2 px inside the bottom right corner, (1022, 698) in a 1024x700
// window, to leave the target. The target must already belong to a window.
void hover(QQuickItem* target, bool onto) {
  QQuickWindow* window = target->window();
  const QPointF at = onto ? target->mapToScene(QPointF(target->width() / 2, target->height() / 2))
                          : QPointF(window->width() - 2, window->height() - 2);
  QMouseEvent move(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QGuiApplication::sendEvent(window, &move);
}

// Files and environment variables must be in place before start(), because the child inherits this
// process's environment when it is started. The kesp commands run later inherit the same values.
Service::Service(ServiceSetup setup) : setup_(std::move(setup)) {
  QDir root(dir_.path());
  for (const char* d : {"pipes", "data", "appdata"}) root.mkpath(d);
  for (const QString& f : setup_.programs) {
    // "Tools/app.exe" becomes drives/C/Tools/app.exe; opening a file for writing does not create
    // its folder, hence the mkpath.
    const QString file_path = root.filePath("drives/C/" + f);
    root.mkpath(QFileInfo(file_path).path());
    QFile file(file_path);
    if (file.open(QIODevice::WriteOnly)) file.write(setup_.program_bytes);
  }
  qputenv("KESP_PIPE_DIR", root.filePath("pipes").toLocal8Bit());
  qputenv("APPDATA", root.filePath("appdata").toLocal8Bit());
  if (!setup_.programs.empty()) qputenv("KESP_DRIVES", root.filePath("drives").toLocal8Bit());
  qputenv("KESP_LOG", "warn");
  if (setup_.utc) qputenv("TZ", "UTC");
  args_ = QStringList{"run",    "--console", "--backend",     setup_.backend,
                      "--pipe", setup_.pipe, "--no-downloads"};
  if (setup_.on_disk) args_ += QStringList{"--data-dir", root.filePath("data")};
  // A prepared state is written only together with --data-dir, and before the start, so that it is
  // there when the service comes up.
  if (setup_.on_disk && !setup_.state.isEmpty()) {
    QFile state(root.filePath("data/state.json"));
    if (state.open(QIODevice::WriteOnly)) state.write(setup_.state);
  }
  args_ += setup_.extra;
  if (setup_.run) start();
}

Service::~Service() { stop(); }

// A started process is not yet a service that answers, so ready_ turns true only when a status
// command exits with 0. After stop() this can be called again: args_ is unchanged, so the service
// returns on the same pipe and data directory.
void Service::start() {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.setStandardOutputFile(QProcess::nullDevice());
  end_with_this_process(process_);
  process_.start(kBin + "/kesp-service", args_);
  ready_ = process_.waitForStarted() && wait_until([&] { return kesp({"status"}) == 0; }, 10s);
}

void Service::stop() {
  if (process_.state() == QProcess::NotRunning) return;
  // A suspended process would not act on the request to terminate, so resume() comes first.
  resume();
  process_.terminate();
  // Gives the process 5 s to end by itself before killing it; the last wait collects a killed
  // process and returns at once if it has already finished.
  if (!process_.waitForFinished(5000)) process_.kill();
  process_.waitForFinished(2000);
}

QString Service::path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

// Blocks without running the event loop, so the UI neither draws nor handles replies meanwhile.
// Returns the command's exit code, or -1 if it could not start, crashed or ran over 10 s; out is
// left untouched when the wait fails.
int Service::kesp(const QStringList& args, QByteArray* out) {
  QProcess p;
  if (out == nullptr) p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  p.start(kBin + "/kesp",
          (setup_.name_pipe ? QStringList{"--pipe", setup_.pipe} : QStringList{}) + args);
  if (!p.waitForFinished(10000)) return -1;
  if (out != nullptr) *out = p.readAllStandardOutput();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// An empty result can mean a failed command as well as one that printed nothing.
std::string Service::output(const QStringList& args) {
  QByteArray out;
  return kesp(args, &out) == 0 ? out.toStdString() : std::string();
}

// The exit code is ignored: output that is not JSON shows up as a null document.
QJsonDocument Service::json(const QStringList& args) {
  QByteArray out;
  kesp(QStringList{"--json"} + args, &out);
  return QJsonDocument::fromJson(out);
}

// Takes either a bare array or an object with "items". With several rules of one name the first
// listed wins; with none the id is empty.
QString Service::rule_id(const QString& name) {
  const QJsonDocument doc = json({"rules", "list"});
  const QJsonArray items = doc.isArray() ? doc.array() : doc.object()["items"].toArray();
  for (const auto& r : items)
    if (r.toObject()["name"].toString() == name) return r.toObject()["id"].toString();
  return {};
}

// The window goes before the bridge and the service, so the UI is gone by the time its service
// stops. app_ is not reset and must not be used until the next launch.
void AppTest::TearDown() {
  launched_.reset();
  bridge_.reset();
  service_.reset();
}

void AppTest::start_service(ServiceSetup setup) {
  launched_.reset();
  bridge_.reset();
  // Assigning the new Service alone would construct it while the old one still ran, possibly on
  // the same pipe; the reset stops the old process first.
  service_.reset();
  service_ = std::make_unique<Service>(std::move(setup));
  ASSERT_TRUE(service_->ready()) << "kesp-service did not start";
}

// A failed ASSERT returns from this function only, so callers check app_ themselves. Without
// test_clock, data.clock keeps its default.
void AppTest::launch(const std::string& pipe, Page page, Launch how) {
  auto bridge = bridge::Bridge::create(pipe, dispatcher_.poster(), std::move(how.bridge));
  ASSERT_TRUE(bridge.has_value()) << bridge.error();
  if (how.keep_bridge) bridge_ = *bridge;
  launch::LaunchData data;
  data.bridge = *bridge;
  data.start_page = page;
  data.instance_requests = std::move(how.requests);
  data.make_tray = tray::make_tray;
  data.diagnostics = &diagnostics_;
  if (how.test_clock) data.clock = &clock_;
  launched_ = launch::launch(std::move(data), dispatcher_);
  app_ = launched_->main_app();
}

bool AppTest::reload_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer since;
  since.start();
  return wait_until(
      [&] {
        // Spaces the reloads over 300 ms apart rather than asking on each 10 ms pass; the first
        // one also comes only after that time.
        if (since.elapsed() > 300) {
          app_->load_page_data();
          since.restart();
        }
        frame();
        return done();
      },
      limit);
}

void AppTest::keep_shot(const std::string& name) {
  frame();
  frame();
  QDir().mkpath(kBin + "/../ui-shots");
  main_window()->grabWindow().save(
      kBin + QString("/../ui-shots/%1.png").arg(QString::fromStdString(name)));
}

// Returns silently when there is no window or nothing was drawn within the limit, so callers check
// the content themselves.
void AppTest::frame(std::chrono::milliseconds limit) {
  QQuickWindow* window = main_window();
  if (window == nullptr) return;
  bool drawn = false;
  auto c =
      QObject::connect(window, &QQuickWindow::frameSwapped, window, [&drawn] { drawn = true; });
  // Drawn even when nothing changed (requestUpdate draws only a changed scene).
  window->update();
  wait_until([&] { return drawn; }, limit);
  // The handler writes to the local variable drawn, so it must be disconnected before this
  // returns.
  QObject::disconnect(c);
}

QQuickWindow* AppTest::main_window() const {
  auto id = launched_->controller().main_window();
  return id ? launched_->host().window(*id) : nullptr;
}

QQuickItem* AppTest::item(const std::string& name) const {
  return tree::find_item(main_window(), name);
}

std::string AppTest::text(const std::string& name) const {
  QQuickItem* i = item(name);
  return i != nullptr ? tree::item_text(i) : std::string("<none: " + name + ">");
}

// Visibility includes that of the item's parents, but an item scrolled out of view still counts as
// shown.
bool AppTest::shown(const std::string& name) const {
  QQuickItem* i = item(name);
  return i != nullptr && i->isVisible();
}

bool AppTest::enabled(const std::string& name) const {
  QQuickItem* i = item(name);
  return i != nullptr && i->isEnabled();
}

bool AppTest::loaded() const {
  return app_ != nullptr && std::holds_alternative<api::StatusResult>(app_->status());
}

std::string AppTest::message() const { return app_->status_message().value_or(""); }

// True means the item was found and clicked, not that anything reacted.
bool AppTest::click(const std::string& name) {
  QQuickItem* i = item(name);
  if (i == nullptr) return false;
  tree::click(i);
  return true;
}

// Climbs to the nearest ancestor that has both contentY and a contentItem, and scrolls that one
// only.
bool AppTest::scroll_to(const std::string& name) {
  QQuickItem* target = item(name);
  if (target == nullptr) return false;
  for (QQuickItem* p = target->parentItem(); p != nullptr; p = p->parentItem()) {
    const QVariant content = p->property("contentItem");
    if (!p->property("contentY").isValid() || !content.isValid()) continue;
    auto* inner = content.value<QQuickItem*>();
    if (inner == nullptr) continue;
    const qreal top = target->mapToItem(inner, QPointF(0, 0)).y();
    const qreal room = p->property("contentHeight").toReal() - p->height();
    // Leaves 12 px above the target but never scrolls past the end: a target at 500 in a 700 px
    // content with a 300 px view gives min(488, 400) = 400. Content shorter than the view makes
    // room negative, so it is raised to 0 to keep the clamp's bounds in order.
    p->setProperty("contentY", std::clamp(top - 12, 0.0, std::max(room, 0.0)));
    frame();
    return true;
  }
  return false;
}

// Sent straight to the window, without going through the system's keyboard input. The result tells
// whether the press was accepted; the release does not count.
bool AppTest::press(int key, Qt::KeyboardModifiers modifiers, const QString& t) {
  QKeyEvent event(QEvent::KeyPress, key, modifiers, t);
  QCoreApplication::sendEvent(main_window(), &event);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, t);
  QCoreApplication::sendEvent(main_window(), &release);
  return event.isAccepted();
}

// Key code 0 leaves only the text to act on. Each QChar is a press of its own, so a character
// outside the basic plane arrives as two halves.
void AppTest::type(const QString& s) {
  for (QChar c : s) press(0, Qt::NoModifier, QString(c));
}

// Replaces the old text the way a user would, by select all, Backspace and typing, so an empty
// value just clears the field. The item needs a selectAll method, or Backspace would not remove
// the whole text.
void AppTest::fill(const std::string& field, const QString& value) {
  QQuickItem* i = item(field);
  ASSERT_NE(i, nullptr) << field;
  i->forceActiveFocus();
  QMetaObject::invokeMethod(i, "selectAll");
  press(Qt::Key_Backspace);
  type(value);
}

// The offset is in the item's own coordinates and the returned point in the window's. EXPECT with
// an early return stands in for ASSERT, which needs a void function.
QPointF AppTest::right_click(const std::string& name, QPointF offset) {
  QQuickItem* target = item(name);
  EXPECT_NE(target, nullptr) << name;
  if (target == nullptr) return {};
  const QPointF at = target->mapToScene(offset);
  QQuickWindow* window = main_window();
  const QPointF global = window->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::RightButton, Qt::RightButton,
                    Qt::NoModifier);
  QGuiApplication::sendEvent(window, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::RightButton, Qt::NoButton,
                      Qt::NoModifier);
  QGuiApplication::sendEvent(window, &release);
  frame();
  return at;
}

// Pending events run first so that a menu about to open is up. Null when the active popup is not a
// menu.
QMenu* AppTest::open_menu() {
  QCoreApplication::processEvents();
  // The innermost open submenu is the active popup; its top menu is the row menu.
  QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  while (menu != nullptr) {
    auto* parent = qobject_cast<QMenu*>(menu->parentWidget());
    if (parent == nullptr) break;
    menu = parent;
  }
  return menu;
}

namespace {

// Gives one line such as "Open | - | Delete(off)"; submenus follow their entry in brackets and are
// read without being opened.
std::string entries_text(const QMenu& menu) {
  std::string out;
  for (QAction* a : menu.actions()) {
    if (!out.empty()) out += " | ";
    if (a->isSeparator()) {
      out += "-";
      continue;
    }
    out += a->text().toStdString();
    if (!a->isEnabled()) out += "(off)";
    if (a->menu() != nullptr) out += " \u25B8 [" + entries_text(*a->menu()) + "]";
  }
  return out;
}

// The label must match the whole text, including any & mnemonic; the first match wins.
QAction* action_labelled(const QMenu& menu, std::string_view label) {
  for (QAction* a : menu.actions())
    if (!a->isSeparator() && a->text().toStdString() == label) return a;
  return nullptr;
}

void send_key(QWidget* to, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(to, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(to, &release);
}

}  // namespace

std::string AppTest::menu_text() {
  QMenu* menu = open_menu();
  return menu == nullptr ? std::string() : entries_text(*menu);
}

// Walks the labels from the top menu down: of two labels the first opens its submenu with Right
// and the second is triggered with Return. Stops with false at a missing or disabled entry,
// leaving open what it has opened so far.
bool AppTest::choose(std::initializer_list<std::string_view> labels) {
  QMenu* menu = open_menu();
  std::size_t left = labels.size();
  for (std::string_view label : labels) {
    if (menu == nullptr) return false;
    QAction* a = action_labelled(*menu, label);
    if (a == nullptr || !a->isEnabled()) return false;
    // The keys sent below act on the menu's active entry, so it is set first.
    menu->setActiveAction(a);
    if (--left == 0) {
      send_key(menu, Qt::Key_Return);
      break;
    }
    QMenu* inner = a->menu();
    if (inner == nullptr) return false;
    send_key(menu, Qt::Key_Right);
    if (!wait_until([&] { return inner->isVisible(); }, 2s)) return false;
    menu = inner;
  }
  QCoreApplication::processEvents();
  return true;
}

// The handlers are process-wide: while this object lives, http and https links opened through
// QDesktopServices land in open() instead of a browser. The slot is looked up by its name as a
// string, so a rename would not fail to compile. Keep one recorder at a time, since the destructor
// clears both schemes for everyone.
UrlRecorder::UrlRecorder() {
  for (const char* scheme : {"http", "https"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

UrlRecorder::~UrlRecorder() {
  for (const char* scheme : {"http", "https"})
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void UrlRecorder::open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }

// Relies on load() setting the loading flag before it returns; otherwise the wait would pass at
// once on the old rows.
void RulesListTest::reload_rules() {
  app_->rules_page().load();
  ASSERT_TRUE(wait_until([&] { return !app_->rules_page().rules_loading(); }));
  frame();
}

// Sends all the requests without waiting in between, then waits for n replies. The count does not
// look at whether a reply is an error, so callers check the resulting list.
void RulesListTest::add_rules(const std::string& pipe, std::size_t n,
                              std::chrono::milliseconds limit) {
  if (!bridge_) {
    auto made = bridge::Bridge::create(pipe, dispatcher_.poster());
    ASSERT_TRUE(made.has_value()) << made.error();
    bridge_ = *made;
  }
  // Shared with the callbacks, so a reply that comes after the wait has timed out still has a
  // counter to write to.
  auto done = std::make_shared<std::atomic<std::size_t>>(0);
  for (std::size_t i = 0; i < n; ++i) {
    api::RuleCreateParams p;
    p.spec.name = "bulk " + std::to_string(i);
    p.spec.protocol = core::model::Protocol::tcp();
    // Ports run from 1000 to 5999 and then repeat: rule 5000 gets 1000 again.
    p.spec.remote_ports = std::to_string(1000 + i % 5000);
    bridge_->call_rules_create_quick(
        p, bridge::Completion<core::json::Value>{
               life_, [done](bridge::CallResult<core::json::Value>&&) { ++*done; }});
  }
  ASSERT_TRUE(wait_until([&] { return done->load() == n; }, limit));
}

// Counts the row items that exist in the window, which can be fewer than the rules when the list
// creates rows only near its view.
int RulesListTest::delegates() const {
  int n = 0;
  for (QQuickItem* i : tree::named_items(main_window()))
    n += i->objectName().startsWith("rule-row-") ? 1 : 0;
  return n;
}

// The position among the visible rows, empty when no rule is selected or the selected one is not
// among them.
std::optional<int> RulesListTest::selected_row() const {
  const auto rows = app_->keyboard().visible_row_keys();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (app_->selected_rule() && rows[i] == app::RowKey::rule(*app_->selected_rule()))
      return static_cast<int>(i);
  return std::nullopt;
}

bool RulesListTest::selected_in_view() const {
  const auto row = selected_row();
  QQuickItem* list = item("rules");
  if (!row || list == nullptr) return false;
  QQuickItem* d = item("rule-row-" + std::to_string(*row));
  if (d == nullptr) return false;
  const QPointF top = d->mapToItem(list, QPointF(0, 0));
  // The whole row must lie inside the list, with half a pixel of tolerance for rounding: a 40 px
  // row at 660.4 in a 700 px list still counts.
  return top.y() >= -0.5 && top.y() + d->height() <= list->height() + 0.5;
}

}  // namespace kesp::ui::e2e
