// ui-state-probe: the desktop's state headless against a running service. A Controller with
// printing fakes of its tray and windows, and one main window's KespApp on --page; it runs the
// operations given with --do (and, with --stdin, those read from standard input, one a line) one
// after the other, and prints a JSON line for every tray state, window, popup list and change of
// the KespApp's summary, and the summary as the last line.
//
// Usage: ui-state-probe [--pipe P] [--page NAME] [--background] [--no-tray] [--stdin]
//                       [--do OP]...
// Operations: wait:MS, until:Loaded|Failed[:MS], until_rules:N[:MS], show_page:NAME,
// set_profile:P[:MIN], choose_profile:P, release_profile, set_learning:on|off[:H],
// set_notifications:on|off, set_guard:on|off, refresh_status, refresh_notifications, load_rules,
// stop_notifications_for:PATH, print_rules, tray:open|quit|release|profile:P|profile_for:P:MIN|
// notifications:on|off|learning:on|off.
// Exit 0, or 1 when an operation could not be read or an until: ran out of time.

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/controller/controller.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/pages/change_log/change_log_state.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/qt_runtime.hpp"
#include "ui/runtime/services.hpp"

namespace {

namespace api = kesp::core::api;
namespace json = kesp::core::json;
namespace model = kesp::core::model;
namespace ctl = kesp::ui::controller;
using kesp::ui::Page;
using kesp::ui::app::KespApp;
using namespace std::chrono_literals;

// Flushes after each line, so a reader on the other end of a pipe sees an event when it happens
// and not when the buffer fills.
void print(const json::Value& line) { std::cout << json::Value(line).dump() << '\n' << std::flush; }

// Turns a name's index in the table straight into the enumerator, so the table must list the
// profiles in enum order counted from zero. An unknown name gives nullopt, which the callers use
// to refuse the operation before they dereference the result.
std::optional<model::Profile> profile_of(std::string_view name) {
  const auto& names = json::EnumTraits<model::Profile>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<model::Profile>(i);
  return std::nullopt;
}

// Starts from an explicit array, so an empty list prints as [] and not as null.
json::Value ids_of(const std::vector<api::Notification>& items) {
  json::Value ids = json::Value::array();
  for (const auto& n : items) ids.push_back(n.id.to_string());
  return ids;
}

// Shares its command queue with the Probe: the tray: operations push onto it in Probe::run, and
// take_commands hands the commands out to the holder of the port.
class PrintingTray final : public ctl::TrayPort {
 public:
  explicit PrintingTray(std::shared_ptr<std::deque<ctl::TrayCommand>> commands)
      : commands_(std::move(commands)) {}
  void update(const ctl::TrayState& s) override {
    if (last_ == s) return;  // as the tray redraws only on a change
    last_ = s;
    json::Value t = json::Value::object();
    t["tooltip"] = s.tooltip;
    t["open_notifications"] = s.open_notifications;
    t["reachable"] = s.reachable;
    t["enabled"] = s.enabled;
    t["notifications_enabled"] = s.notifications_enabled;
    t["learning"] = s.learning;
    // Null when the state carries no profile, otherwise the name found at the enumerator's index,
    // the reverse of profile_of.
    t["profile"] =
        s.profile
            ? json::Value(std::string(
                  json::EnumTraits<model::Profile>::names[static_cast<std::size_t>(*s.profile)]))
            : json::Value(nullptr);
    print({{"tray", t}});
  }
  std::vector<ctl::TrayCommand> take_commands() override {
    // Copies in the order of pushing and then clears, so a command is handed out once.
    std::vector<ctl::TrayCommand> out(commands_->begin(), commands_->end());
    commands_->clear();
    return out;
  }

 private:
  std::shared_ptr<std::deque<ctl::TrayCommand>> commands_;
  // Empty until the first update, so the first state is printed whatever it holds.
  std::optional<ctl::TrayState> last_;
};

class PrintingPopup final : public ctl::PopupPort {
 public:
  void set_notifications(const std::vector<api::Notification>& visible) override {
    print({{"popup", ids_of(visible)}});
  }
  void decision_failed(const kesp::core::uuid::Uuid& id, const std::string& sentence) override {
    print({{"decision", {{"id", id.to_string()}, {"failed", sentence}}}});
  }
  void decision_done(const kesp::core::uuid::Uuid& id) override {
    print({{"decision", {{"id", id.to_string()}, {"done", true}}}});
  }
};

// Windows without a screen: the main window is its KespApp alone.
class PrintingHost final : public ctl::WindowHost {
 public:
  std::expected<ctl::WindowId, std::string> open_main_window(
      const std::string& title, const ctl::MainWindowSetup& setup) override {
    // Main windows and popups draw their ids from the same counter, so an id is in at most one of
    // the two maps and close_window can try both.
    const ctl::WindowId id{next_++};
    print({{"window", {{"open", title}}}});
    main_[id.value] = std::make_unique<KespApp>(setup);
    // The app is already in the map here, so the pointer given to the callback stays good until
    // close_window erases the entry.
    if (on_main) on_main(main_[id.value].get());
    return id;
  }
  ctl::MainWindowState* main_state(ctl::WindowId id) override { return main_app(id); }
  // Null for an id that was never a main window or has been closed; callers must check.
  KespApp* main_app(ctl::WindowId id) const {
    auto w = main_.find(id.value);
    return w != main_.end() ? w->second.get() : nullptr;
  }
  bool activate(ctl::WindowId id) override {
    // Printed before the lookup, so the line records the request; only the return value tells
    // whether the window exists.
    print({{"window", {{"raise", true}}}});
    return main_.contains(id.value);
  }
  std::expected<ctl::WindowId, std::string> open_popup(
      const std::vector<api::Notification>& visible) override {
    const ctl::WindowId id{next_++};
    popups_[id.value] = std::make_unique<PrintingPopup>();
    // The first list doubles as the sign that a popup opened; no separate line is printed for it.
    popups_[id.value]->set_notifications(visible);
    return id;
  }
  ctl::PopupPort* popup(ctl::WindowId id) override {
    auto p = popups_.find(id.value);
    return p != popups_.end() ? p->second.get() : nullptr;
  }
  // Erasing destroys the window's object, and a closed popup shows up as an empty popup list. The
  // observers run after the erasure, so one that looks the id up again finds nothing.
  void close_window(ctl::WindowId id) override {
    if (popups_.erase(id.value) > 0) print({{"popup", json::Value::array()}});
    if (main_.erase(id.value) > 0) print({{"window", {{"closed", true}}}});
    for (auto& o : observers_) o(id);
  }
  void observe_closed(std::function<void(ctl::WindowId)> observer) override {
    observers_.push_back(std::move(observer));
  }
  void quit() override {
    print({{"quit", true}});
    QCoreApplication::quit();
  }

  // Called from within open_main_window, so it has to be set before a window opens to catch that
  // window's first changes.
  std::function<void(KespApp*)> on_main;

 private:
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::unique_ptr<KespApp>> main_;
  std::map<std::uint64_t, std::unique_ptr<PrintingPopup>> popups_;
  std::vector<std::function<void(ctl::WindowId)>> observers_;
};

// These words are also what until: compares against. A word that is none of them, say until:Loadd,
// is not refused; it simply never matches and runs into the time limit.
std::string status_word(const kesp::ui::logic::HeaderStatus& s) {
  if (std::holds_alternative<api::StatusResult>(s)) return "Loaded";
  if (std::holds_alternative<kesp::ui::logic::StatusFailed>(s)) return "Failed";
  return "Connecting";
}

json::Value summary(const KespApp& app) {
  json::Value out = json::Value::object();
  out["page"] = std::string(kesp::ui::page_name(app.page()));
  out["status"] = status_word(app.status());
  // The sentence key is there only in the failed state; a reader must not expect it otherwise.
  if (const auto* failed = std::get_if<kesp::ui::logic::StatusFailed>(&app.status()))
    out["sentence"] = failed->sentence;
  out["message"] = app.status_message() ? json::Value(*app.status_message()) : json::Value(nullptr);
  out["error"] = app.status_message() && app.status_message_is_error();
  out["rules_loading"] = app.rules_page().rules_loading();
  json::Value sizes = json::Value::object();
  sizes["rules"] = app.rules_page().rules().size();
  sizes["rule_rows"] = app.rules_page().rule_rows().size();
  sizes["wildcards"] = app.wildcards().size();
  sizes["alerts"] = app.alerts_page().alerts().size();
  sizes["change_log"] = app.change_log_page().entries().size();
  // A list that has not arrived counts as 0, just like an empty one, so a size of 0 alone does not
  // show that loading is done. The same holds for the other optional lists below.
  sizes["blocked"] = app.blocked_page().blocked() ? app.blocked_page().blocked()->items.size() : 0;
  sizes["notifications"] = app.notifications() ? app.notifications()->items.size() : 0;
  sizes["lists"] = app.lists_page().lists() ? app.lists_page().lists()->items.size() : 0;
  sizes["connections"] =
      app.network_page().connections() ? app.network_page().connections()->items.size() : 0;
  out["sizes"] = sizes;
  return out;
}

// Keeps empty parts and gives at least one part even for an empty string, so w[0] in Probe::run is
// always there. For example "wait:50" gives "wait" and "50", and "a::b" gives "a", "" and "b".
std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto colon = s.find(':', start);
    // Without a further colon the length is npos, which takes the rest of the string.
    out.emplace_back(s.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) return out;
    start = colon + 1;
  }
}

// Runs the queue as a chain on the event loop: next() takes one operation, run() carries it out,
// and its completion schedules the next() that follows. At most one link may be pending at a time,
// or operations would overlap. The chain rests in idle_ while standard input may still bring more,
// and ends in finish().
class Probe {
 public:
  Probe(std::shared_ptr<std::deque<ctl::TrayCommand>> tray, bool read_stdin)
      : tray_(std::move(tray)), stdin_open_(read_stdin) {
    if (read_stdin) {
      // A notifier lets the event loop wait for input, so reading never blocks the controller's
      // timers and signals.
      notifier_ = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
      QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read_input(); });
    }
  }

  // Neither pointer is owned; both objects must live until the event loop has ended. Until this is
  // called app() gives null.
  void use(ctl::Controller* controller, const PrintingHost* host) {
    controller_ = controller;
    host_ = host;
  }
  void add(std::string op) { ops_.push_back(std::move(op)); }
  void start() {
    // The timer fires only once exec() is running, which matters because QCoreApplication::exit
    // does nothing before that.
    QTimer::singleShot(0, [this] { next(); });
  }
  int exit_code() const { return exit_code_; }

  // The signal may come without a visible difference, so the summary is compared with the one
  // printed last and repeats are dropped. The connection has no context object and ends with the
  // app that sends the signal.
  void watch(KespApp* app) {
    QObject::connect(app, &KespApp::changed, [this, app] {
      json::Value s = summary(*app);
      if (s == last_) return;
      last_ = s;
      print({{"app", s}});
    });
  }

 private:
  // Asks the controller afresh on each call and keeps no pointer, because the main window may open
  // or close between two operations.
  KespApp* app() const {
    const auto id = controller_ ? controller_->main_window() : std::nullopt;
    return id ? host_->main_app(*id) : nullptr;
  }

  void read_input() {
    char buffer[4096];
    // One read may bring part of a line or several lines; pending_ carries the unfinished rest
    // over to the next read.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      // At end of input the descriptor stays readable, so an enabled notifier would fire without
      // pause. A read error is treated the same way.
      notifier_->setEnabled(false);
      stdin_open_ = false;
    } else {
      pending_.append(buffer, static_cast<std::size_t>(n));
      for (auto lf = pending_.find('\n'); lf != std::string::npos; lf = pending_.find('\n')) {
        std::string line = pending_.substr(0, lf);
        pending_.erase(0, lf + 1);
        // Accepts lines ending in CR LF, and blank lines are skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) ops_.push_back(std::move(line));
      }
    }
    // Restarts the chain only if it had run dry; otherwise an operation is still under way and
    // will call next() itself. If the read brought no complete line, next() goes back to idle, and
    // at end of input it finishes.
    if (idle_) {
      idle_ = false;
      next();
    }
  }

  void next() {
    if (ops_.empty()) {
      if (stdin_open_) {
        idle_ = true;
        return;
      }
      return finish();
    }
    // Taken as a copy, since pop_front destroys the element.
    const std::string op = ops_.front();
    ops_.pop_front();
    // One refused operation ends the whole run: those still queued are dropped and the exit code
    // becomes 1.
    if (!run(op)) {
      std::cerr << "ui-state-probe: cannot run '" << op << "'\n";
      exit_code_ = 1;
      return finish();
    }
  }

  // Goes through the event loop and does not call next() directly, so events already waiting get
  // their turn between operations and a long queue does not deepen the call stack.
  void then() {
    QTimer::singleShot(0, [this] { next(); });
  }

  // Checks at once and then about every 10 ms, without blocking the event loop. The condition is
  // tested before the limit, so one that holds at the last poll counts even if the time is already
  // up. With a limit of 500, a poll at 500 ms still goes on and one at 501 ms gives up.
  void wait_until(std::function<bool()> done, std::chrono::milliseconds limit, std::string what) {
    const auto start = std::chrono::steady_clock::now();
    // The closure stored in *poll holds a copy of this pointer, a cycle that keeps it alive
    // between timers. Both ways out must clear *poll, or the closure would never be freed.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, done = std::move(done), limit, what = std::move(what), start, poll] {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      // Clearing *poll ends this closure: nothing of it is used after that.
      if (done()) {
        print({{"until", what}, {"ms", spent.count()}});
        then();
        *poll = nullptr;
        return;
      }
      if (spent > limit) {
        std::cerr << "ui-state-probe: no " << what << " within " << limit.count() << " ms\n";
        exit_code_ = 1;
        finish();
        *poll = nullptr;
        return;
      }
      // The timer's copy of the pointer keeps the function object in being while the closure, on
      // clearing *poll, drops its own copy.
      QTimer::singleShot(10, [poll] {
        if (*poll) (*poll)();
      });
    };
    (*poll)();
  }

  // Gives 10 seconds when the field is missing. In until:Loaded:500 the field at index 2 is "500";
  // text that is not a number throws, which run() turns into a refusal before any waiting starts.
  static std::chrono::milliseconds limit_of(const std::vector<std::string>& w, std::size_t i) {
    return w.size() > i ? std::chrono::milliseconds(std::stol(w[i])) : 10'000ms;
  }

  // Returning true is a promise that next() will be called later, by then(), by a timer or by
  // wait_until. Returning false must leave nothing scheduled, since the caller then finishes the
  // run.
  bool run(const std::string& op) {
    const auto w = split(op);
    const std::string& name = w[0];
    // Anything but exactly "on", a missing field included, counts as off.
    auto on = [&](std::size_t i) { return w.size() > i && w[i] == "on"; };
    try {
      if (name == "wait" && w.size() == 2) {
        // The timer calls next() itself, so then() must not be called here as well, or two chains
        // would run.
        QTimer::singleShot(std::chrono::milliseconds(std::stol(w[1])), [this] { next(); });
        return true;
      }
      if (name == "until" && w.size() >= 2) {
        const std::string& want = w[1];
        wait_until(
            [this, want] {
              const KespApp* a = app();
              return a != nullptr && status_word(a->status()) == want;
            },
            limit_of(w, 2), want);
        return true;
      }
      if (name == "until_rules" && w.size() >= 2) {
        const std::size_t n = std::stoul(w[1]);
        wait_until(
            [this, n] {
              // The count has to match exactly, and it is looked at only when no load is running,
              // so a number seen during loading does not end the wait.
              const KespApp* a = app();
              return a != nullptr && !a->rules_page().rules_loading() &&
                     a->rules_page().rules().size() == n;
            },
            limit_of(w, 2), "rules " + w[1]);
        return true;
      }
      // Needs no main window. The operation is over once the command is queued, not when it has
      // been acted on, so a script that depends on the effect has to follow it with until: or
      // wait:.
      if (name.rfind("tray", 0) == 0 && w.size() >= 2) {
        const std::string& c = w[1];
        if (c == "open")
          tray_->push_back(ctl::TrayCommand::open());
        else if (c == "quit")
          tray_->push_back(ctl::TrayCommand::quit());
        else if (c == "release")
          tray_->push_back(ctl::TrayCommand::release());
        else if (c == "notifications")
          tray_->push_back(ctl::TrayCommand::set_notifications(on(2)));
        else if (c == "learning")
          tray_->push_back(ctl::TrayCommand::set_learning(on(2)));
        else if (c == "profile" && w.size() == 3 && profile_of(w[2]))
          tray_->push_back(ctl::TrayCommand::set_profile(*profile_of(w[2])));
        else if (c == "profile_for" && w.size() == 4 && profile_of(w[2]))
          tray_->push_back(ctl::TrayCommand::set_profile_for(
              *profile_of(w[2]), static_cast<std::uint32_t>(std::stoul(w[3]))));
        else
          return false;
        then();
        return true;
      }
      if (name == "refresh_notifications" && controller_) {
        controller_->refresh_notifications();
        then();
        return true;
      }
      // The operations from here on act on the main window's app; with no window open they are
      // refused.
      KespApp* a = app();
      if (a == nullptr) return false;
      if (name == "show_page" && w.size() == 2 && kesp::ui::page_named(w[1])) {
        a->show_page(*kesp::ui::page_named(w[1]));
      } else if (name == "set_profile" && w.size() >= 2 && profile_of(w[1])) {
        // Left empty without a third field, which passes on "no duration given" and not a duration
        // of zero.
        std::optional<std::uint32_t> minutes;
        if (w.size() == 3) minutes = static_cast<std::uint32_t>(std::stoul(w[2]));
        a->set_profile(*profile_of(w[1]), minutes);
      } else if (name == "choose_profile" && w.size() == 2 && profile_of(w[1])) {
        a->choose_profile(*profile_of(w[1]));
      } else if (name == "release_profile") {
        a->release_profile();
      } else if (name == "set_learning" && w.size() >= 2) {
        std::optional<std::uint32_t> hours;
        if (w.size() == 3) hours = static_cast<std::uint32_t>(std::stoul(w[2]));
        a->set_learning(on(1), hours);
      } else if (name == "set_notifications" && w.size() == 2) {
        a->set_notifications(on(1));
      } else if (name == "set_guard" && w.size() == 2) {
        a->set_guard(on(1));
      } else if (name == "refresh_status") {
        a->refresh_status();
      } else if (name == "load_rules") {
        a->rules_page().load();
      } else if (name == "stop_notifications_for" && w.size() >= 2) {
        // Takes everything after the first colon of the whole operation and not w[1], since a path
        // may hold colons itself: for "stop_notifications_for:C:\a.exe" w[1] is just "C", while
        // this gives "C:\a.exe".
        a->stop_notifications_for(op.substr(op.find(':') + 1));
      } else if (name == "print_rules") {
        json::Value ids = json::Value::array();
        for (const auto& r : a->rules_page().rules()) ids.push_back(r.id);
        print({{"rules", ids}});
      } else {
        return false;
      }
    } catch (const std::exception&) {
      return false;  // a number that does not read
    }
    // Follows directly on the call's return; whatever arrives later has to be waited for with an
    // operation of its own.
    then();
    return true;
  }

  void finish() {
    // Keeps the summary to a single last line should finish() be reached twice.
    if (finished_) return;
    finished_ = true;
    // With no main window there is no summary, and the run ends without that last line.
    if (KespApp* a = app()) print(summary(*a));
    QCoreApplication::exit(exit_code_);
  }

  ctl::Controller* controller_ = nullptr;
  const PrintingHost* host_ = nullptr;
  std::shared_ptr<std::deque<ctl::TrayCommand>> tray_;
  std::deque<std::string> ops_;
  std::unique_ptr<QSocketNotifier> notifier_;
  // Input after the last newline; it becomes an operation only when its own newline arrives.
  std::string pending_;
  bool stdin_open_;
  // True only while the queue is empty and standard input is open, when read_input has to restart
  // the chain.
  bool idle_ = false;
  bool finished_ = false;
  int exit_code_ = 0;
  // Starts as null, which equals no summary, so the first change is printed.
  json::Value last_;
};

// Gives 2 for a bad command line, apart from the 1 of a failed run.
int usage(const std::string& why) {
  std::cerr << "ui-state-probe: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before the Probe, which may create a socket notifier, and before any timer.
  QCoreApplication qt(argc, argv);
  std::string pipe = "kesp";
  Page page = Page::Overview;
  bool background = false;
  bool with_tray = true;
  bool read_stdin = false;
  std::vector<std::string> ops;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i past the value, so the loop does not read it again as an option; nullopt when the
    // option is the last argument.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--pipe") {
      auto v = value();
      if (!v) return usage("--pipe needs a value");
      pipe = *v;
    } else if (arg == "--page") {
      auto v = value();
      if (!v || !kesp::ui::page_named(*v)) return usage("--page needs a page name");
      page = *kesp::ui::page_named(*v);
    } else if (arg == "--do") {
      auto v = value();
      if (!v) return usage("--do needs an operation");
      ops.push_back(*v);
    } else if (arg == "--background") {
      background = true;
    } else if (arg == "--no-tray") {
      with_tray = false;
    } else if (arg == "--stdin") {
      read_stdin = true;
    } else {
      return usage("unknown argument " + arg);
    }
  }

  // The order of the declarations from here on matters: the services, the controller and the probe
  // hold plain pointers to earlier objects, and destruction in reverse order takes the controller
  // down before the host and the dispatcher.
  kesp::ui::runtime::Dispatcher dispatcher;
  kesp::ui::runtime::QtScheduler scheduler(&dispatcher);
  kesp::ui::runtime::SystemClock clock;
  kesp::ui::runtime::ThreadRunner runner;
  auto bridge = kesp::ui::bridge::Bridge::create(pipe, dispatcher.poster());
  if (!bridge) {
    std::cerr << "ui-state-probe: " << bridge.error() << "\n";
    return 1;
  }
  kesp::ui::runtime::Services services;
  services.dispatcher = &dispatcher;
  services.scheduler = &scheduler;
  services.clock = &clock;
  services.background = &runner;
  services.query_service = kesp::ui::runtime::query_service_manager;
  services.check_ai_clients = kesp::ui::runtime::check_ai_client_registrations;
  services.diagnostics = &std::cerr;

  auto commands = std::make_shared<std::deque<ctl::TrayCommand>>();
  Probe probe(commands, read_stdin);
  for (auto& op : ops) probe.add(std::move(op));
  PrintingHost host;
  // Set before the Controller is built, so a window opened as early as its constructor is watched
  // too.
  host.on_main = [&probe](KespApp* app) { probe.watch(app); };
  ctl::Controller::Setup setup;
  setup.bridge = *bridge;
  setup.start_page = page;
  setup.background = background;
  if (with_tray) {
    setup.tray = std::unique_ptr<ctl::TrayPort>(std::make_unique<PrintingTray>(commands));
  } else {
    // The field holds either a tray or the reason there is none, so this takes the path of a
    // desktop without a tray.
    setup.tray = std::unexpected(std::string("the probe has none"));
  }
  setup.host = &host;
  setup.services = services;
  ctl::Controller controller(std::move(setup));
  probe.use(&controller, &host);
  probe.start();
  const int rc = QCoreApplication::exec();
  // QCoreApplication::quit, as called by PrintingHost::quit, makes exec() return 0, so the probe's
  // own code is still asked for.
  return rc != 0 ? rc : probe.exit_code();
}
