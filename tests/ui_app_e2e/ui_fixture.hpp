// What the desktop's in-process tests share: waiting on the event loop, a clock the test moves,
// one kesp-service on the memory backend in a temporary folder tree, and a fixture that launches
// the program against it and finds the main window's items by objectName.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/client/pipe_stream.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/launch/run.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/ports.hpp"
#include "ui/runtime/qt_runtime.hpp"

// A box in a failure's message reads as its place and size.
inline void PrintTo(const QRectF& r, std::ostream* os) {
  *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace kesp::ui::e2e {

using namespace std::chrono_literals;

// Where kesp, kesp-service and kesp-ui were built.
extern const QString kBin;

// Runs the event loop until `done` holds or the time is up; whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s);
void pause_for(std::chrono::milliseconds span);

// The program `process` starts next is killed when this process ends, even by a crash: a test's
// service must not outlive it, holding the test runner's output open.
void end_with_this_process(QProcess& process);

// The pointer moves to the middle of `target`, or to a corner of its window away from it.
void hover(QQuickItem* target, bool onto);

// Takes the addresses the program hands to the browser (http and https) for its life.
class UrlRecorder final : public QObject {
  Q_OBJECT

 public:
  UrlRecorder();
  ~UrlRecorder() override;
  UrlRecorder(const UrlRecorder&) = delete;
  UrlRecorder& operator=(const UrlRecorder&) = delete;
  std::vector<std::string> opened;

 public slots:
  void open(const QUrl& url);
};

// The click-twice gate's clock, moved by the test; texts keep the system's time unless the test
// moves their wall clock on too.
class TestClock final : public runtime::Clock {
 public:
  [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const override {
    return start_ + offset_;
  }
  [[nodiscard]] core::time::Timestamp now() const override { return system_.now().plus(wall_); }
  void advance(std::chrono::milliseconds by) { offset_ += by; }
  void advance_wall(std::chrono::milliseconds by) { wall_ += by; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds offset_{0};
  std::chrono::milliseconds wall_{0};
  runtime::SystemClock system_;
};

// How a test's service is set up; what is not named here is the same for every test.
struct ServiceSetup {
  QString pipe{};
  QString backend = "memory";
  QStringList extra{};  // more arguments of `kesp-service run`
  // False keeps the service's state in memory: thousands of writes stay quick.
  bool on_disk = true;
  // The program files under KESP_DRIVES, relative to drive C; none sets no KESP_DRIVES.
  std::vector<QString> programs{};
  QByteArray program_bytes = "MZ";
  bool utc = true;  // TZ=UTC for this process and the service
  // False: `kesp` calls name no pipe and find the service on its default one.
  bool name_pipe = true;
  // False makes only the folders and the environment; start() runs the service later.
  bool run = true;
  // The data directory's state.json before the first start (on disk only); empty: none.
  QByteArray state{};
};

// A state whose drift pass, and with it the rule guard's, runs every second instead of every 30:
// a test reaches the guard's next report without waiting out the default interval.
inline constexpr char kGuardEverySecond[] =
    R"({"schema_version":1,"settings":{"reconcile_interval_secs":1}})";

// One kesp-service with a private pipe folder, data directory and per-user folder; this process
// and the programs it starts reach it through KESP_PIPE_DIR.
class Service {
 public:
  explicit Service(ServiceSetup setup);
  virtual ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void start();
  void stop();
  // The service stopped where it stands (SIGSTOP), as a hung service is, and let go on.
  void pause();
  void resume();
  [[nodiscard]] bool ready() const { return ready_; }
  // A path in the service's folder tree ("data", "appdata", ...).
  [[nodiscard]] QString path(const QString& name) const;
  [[nodiscard]] QString appdata() const { return path("appdata"); }

  // The exit code of `kesp [--pipe P] args...`; its output in `out` when asked for.
  int kesp(const QStringList& args, QByteArray* out = nullptr);
  // What `kesp [--pipe P] args...` wrote; empty when it failed.
  std::string output(const QStringList& args);
  QJsonDocument json(const QStringList& args);
  // The id of the first rule named `name`.
  QString rule_id(const QString& name);

 private:
  QTemporaryDir dir_;
  ServiceSetup setup_;
  QStringList args_;
  QProcess process_;
  bool ready_ = false;
  bool paused_ = false;
};

// The program launched in this process against a test's service.
class AppTest : public ::testing::Test {
 protected:
  // How launch() makes the bridge and the program.
  struct Launch {
    bridge::BridgeOptions bridge{};
    bool keep_bridge = false;  // held in bridge_ too, for calls of the test's own
    bool test_clock = true;    // clock_ instead of the system's
    std::unique_ptr<controller::InstanceChannel> requests{};
  };

  void TearDown() override;
  // The service of this test, replacing any before it and the program on it.
  void start_service(ServiceSetup setup);
  // The program on a bridge to `pipe`, its main window on `page`; app_ is its main app.
  void launch(const std::string& pipe, Page page, Launch how);

  // Until the next frame was drawn: the layouts have placed what changed.
  void frame(std::chrono::milliseconds limit = 5s);
  // Asks for the page's data until `done` holds.
  bool reload_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);
  // The main window as drawn now, kept as BIN/../ui-shots/NAME.png.
  void keep_shot(const std::string& name);
  [[nodiscard]] QQuickWindow* main_window() const;
  [[nodiscard]] QQuickItem* item(const std::string& name) const;
  [[nodiscard]] std::string text(const std::string& name) const;
  [[nodiscard]] bool shown(const std::string& name) const;
  [[nodiscard]] bool enabled(const std::string& name) const;
  [[nodiscard]] bool loaded() const;
  [[nodiscard]] std::string message() const;
  bool click(const std::string& name);
  // Scrolls the page as a user would until the item lies inside its view; false without one.
  bool scroll_to(const std::string& name);
  bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& t = {});
  void type(const QString& s);
  // Replaces the text of the input field with this objectName as a user would.
  void fill(const std::string& field, const QString& value);

  // ---- row menus ----
  // A press and release of the right button at `offset` from the item's top-left corner; where
  // that lies in the window.
  QPointF right_click(const std::string& name, QPointF offset = {12, 10});
  // The row menu on screen (the application's open popup menu); null without one.
  [[nodiscard]] static QMenu* open_menu();
  // The open menu's entries as "label", "label(off)" for a disabled one, "-" a separator and
  // "label ▸ [a | b]" a submenu; empty without a menu.
  [[nodiscard]] static std::string menu_text();
  // Chooses the entry found by walking `labels` (a submenu's label, then its item's) with the
  // keys, as a user would: highlight, Right into a submenu, Return. False when a label is not
  // there or is disabled.
  static bool choose(std::initializer_list<std::string_view> labels);

  runtime::Dispatcher dispatcher_;
  TestClock clock_;
  runtime::Life life_ = runtime::make_life();
  std::unique_ptr<Service> service_;
  std::shared_ptr<bridge::Bridge> bridge_;
  std::ostringstream diagnostics_;
  std::unique_ptr<launch::Launched> launched_;
  app::KespApp* app_ = nullptr;
};

// The rules list's helpers, for the pages that show it.
class RulesListTest : public AppTest {
 protected:
  void reload_rules();
  // `n` rules straight through the bridge on `pipe`, a few at a time.
  void add_rules(const std::string& pipe, std::size_t n, std::chrono::milliseconds limit);
  // The list's delegates that exist now.
  [[nodiscard]] int delegates() const;
  [[nodiscard]] std::optional<int> selected_row() const;
  // The selected row's delegate lies wholly inside the list's viewport.
  [[nodiscard]] bool selected_in_view() const;
};

// What the window wrote to the pipe: one request per line.
struct Sent {
  std::mutex mutex;
  std::string bytes;
  std::vector<std::string> lines(const std::string& method) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
      const std::size_t end = bytes.find('\n', start);
      const std::string line = bytes.substr(start, end == std::string::npos ? end : end - start);
      const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
      if (o["method"].toString().toStdString() == method) out.push_back(line);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  std::vector<QJsonObject> params(const std::string& method) {
    std::vector<QJsonObject> out;
    for (const std::string& line : lines(method))
      out.push_back(
          QJsonDocument::fromJson(QByteArray::fromStdString(line)).object()["params"].toObject());
    return out;
  }
  // The params of the last request of `method` as the bytes went out, keys in their order.
  std::string last_params_text(const std::string& method) {
    const auto all = lines(method);
    if (all.empty()) return {};
    const std::string& line = all.back();
    const std::size_t at = line.find("\"params\":");
    if (at == std::string::npos) return {};
    // The params object is the last member of the request line.
    std::string rest = line.substr(at + 9);
    const std::size_t close = rest.rfind('}');
    return close == std::string::npos ? rest : rest.substr(0, close);
  }
  bool contains(std::string_view text) {
    std::lock_guard lock(mutex);
    return bytes.find(text) != std::string::npos;
  }
};

// A pipe that keeps a copy of what the window writes.
class RecordingStream final : public ipc::PipeStream {
 public:
  RecordingStream(std::unique_ptr<ipc::PipeStream> inner, std::shared_ptr<Sent> sent)
      : inner_(std::move(inner)), sent_(std::move(sent)) {}
  std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
    inner_->set_deadline(deadline());
    return inner_->read_some(buf);
  }
  std::expected<std::size_t, std::string> write_some(std::span<const char> buf) override {
    inner_->set_deadline(deadline());
    auto n = inner_->write_some(buf);
    if (n) {
      std::lock_guard lock(sent_->mutex);
      sent_->bytes.append(buf.data(), *n);
    }
    return n;
  }
  std::expected<void, std::string> flush() override { return inner_->flush(); }

 private:
  std::unique_ptr<ipc::PipeStream> inner_;
  std::shared_ptr<Sent> sent_;
};

// Bridge options whose pipes keep a copy of what the window writes in `sent`.
inline bridge::BridgeOptions recording_bridge(std::shared_ptr<Sent> sent) {
  bridge::BridgeOptions options;
  options.opener = [sent = std::move(sent)](std::string_view name) {
    ipc::OpenAttempt attempt = ipc::open_pipe_once(name);
    if (attempt.stream)
      attempt.stream = std::make_unique<RecordingStream>(std::move(attempt.stream), sent);
    return attempt;
  };
  return options;
}

}  // namespace kesp::ui::e2e
