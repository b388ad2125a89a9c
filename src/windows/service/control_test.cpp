/*
 * Checks the service operations against a scripted service manager, so no real service is touched
 * and no real time passes. FakeSystem holds the script: the states to report, the failures to
 * inject, the log of requests and the clock. FakeManager and FakeService are thin handles that
 * refer back to it, so a test can set it up before a call and read it afterwards. Requests do not
 * change the reported state; only the next query moves the script on. For that reason each case
 * builds a fresh FakeSystem, and its number of pauses follows from the position of the wanted
 * state in the list.
 */
#include "windows/service/control.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace kesp::windows::service {
namespace {

using namespace std::chrono_literals;

// "CODE message", then the details when there are any: what a script reads of a failure.
std::string shown(const Failure& f) {
  // Details are appended only when they are not null, so an expected text without JSON also proves
  // that the failure carries no details.
  std::string out = std::string(core::api::error_code_text(f.code)) + " " + f.message;
  if (!f.details.is_null()) out += " " + core::json::dump(f.details, core::json::Layout::Compact);
  return out;
}

// Builds a status record from the raw state number; pid and exit code default to 0, which is how a
// service that stopped without an error looks to the wait.
RawStatus raw(std::uint32_t state, std::uint32_t pid = 0, std::uint32_t exit_code = 0) {
  RawStatus s;
  s.state = state;
  s.pid = pid;
  s.win32_exit_code = exit_code;
  s.controls_accepted = state == kStateRunning ? kAcceptStop | kAcceptShutdown : 0;
  return s;
}

// A manager whose queries walk through `states` (the last one repeats) and whose clock moves
// only when the tools sleep.
class FakeSystem final : public ServiceSystem {
 public:
  bool installed = true;
  // The default is a stopped service, so a start sends its request, while a stop returns at once
  // without sending one.
  std::vector<RawStatus> states = {raw(kStateStopped)};
  RawConfig config{"\"C:\\kesp\\kesp-service.exe\" run", kAutoStart};
  // An empty optional lets the call succeed; a set one makes the matching call fail each time with
  // that code and message.
  std::optional<OsFailure> fail_manager, fail_service, fail_query, fail_start, fail_stop,
      fail_change;
  // Requests in the order they arrive, logged even when they are then refused. Queries are not
  // logged.
  std::vector<std::string> calls;
  // Starts at the clock's epoch and moves by exact pause lengths, which makes the number of polls
  // up to the deadline predictable.
  std::chrono::steady_clock::time_point clock{};
  int sleeps = 0;

  // Defined further down, because it creates a FakeManager and that class in turn needs the
  // complete FakeSystem. The access mask is not read, so no case depends on the rights an
  // operation asks for.
  OsResult<std::unique_ptr<ManagerHandle>> open_manager(std::uint32_t) override;
  OsResult<void> register_event_source() override { return {}; }
  void remove_event_source() override {}
  std::chrono::steady_clock::time_point now() override { return clock; }
  void sleep(std::chrono::milliseconds d) override {
    clock += d;
    ++sleeps;
  }

  RawStatus next_state() {
    // The index stops at the last entry, which is how that state repeats for the rest of a wait.
    // The list must hold at least one entry, as size() - 1 would wrap around on an empty one.
    const RawStatus s = states[std::min(queried_, states.size() - 1)];
    ++queried_;
    return s;
  }

 private:
  std::size_t queried_ = 0;
};

template <class T>
OsResult<T> or_fail(const std::optional<OsFailure>& f, T value) {
  if (f) return std::unexpected(*f);
  return value;
}
OsResult<void> or_fail(const std::optional<OsFailure>& f) {
  if (f) return std::unexpected(*f);
  return {};
}

class FakeService final : public ServiceHandle {
 public:
  explicit FakeService(FakeSystem& sys) : sys_(sys) {}
  OsResult<RawStatus> query_status() override {
    // An injected failure returns before next_state, so it uses up no entry of the script.
    if (sys_.fail_query) return std::unexpected(*sys_.fail_query);
    return sys_.next_state();
  }
  OsResult<RawConfig> query_config() override { return sys_.config; }
  OsResult<void> start() override {
    sys_.calls.emplace_back("start");
    return or_fail(sys_.fail_start);
  }
  OsResult<void> control_stop() override {
    sys_.calls.emplace_back("stop");
    return or_fail(sys_.fail_stop);
  }
  OsResult<void> change_start_type(std::uint32_t t) override {
    sys_.calls.push_back("start type " + std::to_string(t));
    return or_fail(sys_.fail_change);
  }
  OsResult<void> set_description(std::string_view) override { return {}; }
  OsResult<void> remove() override { return {}; }

 private:
  // A reference, not a copy: requests and query positions must land in the test's own FakeSystem,
  // which has to outlive the handle.
  FakeSystem& sys_;
};

class FakeManager final : public ManagerHandle {
 public:
  explicit FakeManager(FakeSystem& sys) : sys_(sys) {}
  OsResult<std::unique_ptr<ServiceHandle>> open_service(std::string_view, std::uint32_t) override {
    // The missing service is checked first and uses the one code that open turns into a null
    // handle; fail_service covers the other failures of the same call.
    if (!sys_.installed) return std::unexpected(OsFailure{kErrorServiceDoesNotExist, "missing"});
    if (sys_.fail_service) return std::unexpected(*sys_.fail_service);
    return std::make_unique<FakeService>(sys_);
  }
  OsResult<std::unique_ptr<ServiceHandle>> create_service(const CreateSpec&) override {
    return std::make_unique<FakeService>(sys_);
  }

 private:
  FakeSystem& sys_;
};

OsResult<std::unique_ptr<ManagerHandle>> FakeSystem::open_manager(std::uint32_t) {
  if (fail_manager) return std::unexpected(*fail_manager);
  return std::make_unique<FakeManager>(*this);
}

const OsFailure kDenied{kErrorAccessDenied, "Access is denied."};

TEST(ServiceControl, StartAndStopAskOnlyWhenTheStateNeedsIt) {
  struct Case {
    std::string name;
    bool starting;  // start, else stop
    std::vector<RawStatus> states;
    bool changed;
    std::vector<std::string> calls;
    int sleeps;
  };
  // The first state goes to the query that start or stop makes itself, the following ones to the
  // wait. In the first case raw(1) triggers the request, raw(2) costs one pause and raw(4) ends
  // the wait: one call, one pause. In the last case raw(1) already answers the first query of the
  // wait, so there is no pause.
  const std::vector<Case> cases = {
      {"start a stopped service", true, {raw(1), raw(2), raw(4, 42)}, true, {"start"}, 1},
      {"start a running one", true, {raw(4, 42)}, false, {}, 0},
      {"start one already starting", true, {raw(2), raw(2), raw(4, 42)}, true, {}, 1},
      {"start a paused one", true, {raw(7), raw(4, 42)}, true, {"start"}, 0},
      {"stop a running service", false, {raw(4, 42), raw(3), raw(1)}, true, {"stop"}, 1},
      {"stop a stopped one", false, {raw(1)}, false, {}, 0},
      {"stop one already stopping", false, {raw(3), raw(1)}, true, {}, 0},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    sys.states = c.states;
    auto r = c.starting ? start(sys) : stop(sys);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    // A service found already starting or stopping gives true with no request logged, so the
    // result and the calls are checked separately.
    EXPECT_EQ(*r, c.changed) << c.name;
    EXPECT_EQ(sys.calls, c.calls) << c.name;
    EXPECT_EQ(sys.sleeps, c.sleeps) << c.name;
  }
}

TEST(ServiceControl, ErrorTextsOfEveryOperation) {
  struct Case {
    std::string name;
    std::function<void(FakeSystem&)> setup;
    std::function<std::string(FakeSystem&)> run;
    std::string error;
  };
  // These helpers read error() without a check, so each case must really make its operation fail;
  // error() on a result that holds a value is undefined behaviour.
  auto start_error = [](FakeSystem& s) { return shown(start(s).error()); };
  auto stop_error = [](FakeSystem& s) { return shown(stop(s).error()); };
  auto status_error = [](FakeSystem& s) { return shown(status(s).error()); };
  auto type_error = [](FakeSystem& s) {
    return shown(set_start_type(StartType::Manual, s).error());
  };
  // A script tells a missing service from any other failure by its code.
  const std::string not_installed =
      R"(E_NOT_FOUND the service 'kesp' is not installed {"kind":"service","id":"kesp",)"
      R"("hint":"kesp service install"})";
  const std::vector<Case> cases = {
      {"start, not installed", [](FakeSystem& s) { s.installed = false; }, start_error,
       not_installed},
      {"stop, not installed", [](FakeSystem& s) { s.installed = false; }, stop_error,
       not_installed},
      {"start type, not installed", [](FakeSystem& s) { s.installed = false; }, type_error,
       not_installed},
      {"no manager", [](FakeSystem& s) { s.fail_manager = kDenied; }, status_error,
       "E_INTERNAL cannot open the service manager: Access is denied. (os error 5)"},
      {"service not opened", [](FakeSystem& s) { s.fail_service = kDenied; }, start_error,
       "E_INTERNAL cannot open the service: Access is denied. (os error 5)"},
      {"query", [](FakeSystem& s) { s.fail_query = kDenied; }, stop_error,
       "E_INTERNAL cannot query the service: Access is denied. (os error 5)"},
      {"impossible state", [](FakeSystem& s) { s.states = {raw(8)}; }, status_error,
       "E_INTERNAL cannot query the service: invalid service status value"},
      {"start refused",
       [](FakeSystem& s) {
         s.fail_start = OsFailure{kErrorServiceDisabled, "Disabled."};
       },
       start_error, "E_INTERNAL cannot start the service: Disabled. (os error 1058)"},
      {"stop refused",
       [](FakeSystem& s) {
         // The service must be running here: with the default stopped state, stop would return
         // false before it reached the refused request.
         s.states = {raw(4, 9)};
         s.fail_stop = OsFailure{kErrorServiceCannotAcceptControl, "Not now."};
       },
       stop_error, "E_INTERNAL cannot stop the service: Not now. (os error 1061)"},
      {"start type refused", [](FakeSystem& s) { s.fail_change = kDenied; }, type_error,
       "E_INTERNAL cannot change the start type: Access is denied. (0x80070005)"},
      {"start type refused without a message",
       [](FakeSystem& s) {
         // With an empty message the HRESULT is the whole text: 1072 is 0x430, hence 0x80070430.
         s.fail_change = OsFailure{1072, ""};
       },
       type_error, "E_INTERNAL cannot change the start type: 0x80070430"},
      {"unknown start type in the configuration", [](FakeSystem& s) { s.config.start_type = 9; },
       status_error, "E_INTERNAL cannot read the service configuration: invalid start type value"},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    c.setup(sys);
    EXPECT_EQ(c.run(sys), c.error) << c.name;
  }
}

TEST(ServiceControl, BootAndSystemStartTypesAreNeverWritten) {
  for (StartType t : {StartType::Boot, StartType::System}) {
    FakeSystem sys;
    auto r = set_start_type(t, sys);
    ASSERT_FALSE(r);
    EXPECT_EQ(shown(r.error()), "E_INTERNAL kesp only sets automatic, manual or disabled");
    // No request was logged, so the type was turned down before any change was asked for.
    EXPECT_TRUE(sys.calls.empty());
  }
  // The raw numbers of the requests, which are neither the values of the enumeration nor its
  // order.
  const std::vector<std::pair<StartType, std::string>> written = {
      {StartType::Automatic, "start type 2"},
      {StartType::Manual, "start type 3"},
      {StartType::Disabled, "start type 4"}};
  for (const auto& [t, call] : written) {
    FakeSystem sys;
    ASSERT_TRUE(set_start_type(t, sys));
    EXPECT_EQ(sys.calls, std::vector<std::string>{call});
  }
}

TEST(ServiceControl, TheWaitGivesUpAfterThirtySecondsButCountsTheLastQuery) {
  {
    FakeSystem sys;
    // start's own query takes raw(1), and the wait then sees raw(2) for good, so only the deadline
    // can end it.
    sys.states = {raw(1), raw(2)};
    auto r = start(sys);
    ASSERT_FALSE(r);
    EXPECT_EQ(shown(r.error()), R"(E_INTERNAL the service did not reach running (it is starting) )"
                                R"({"target":"running","state":"starting"})");
    // After 120 pauses the clock stands at exactly 30 s, which is not yet past the deadline, so a
    // 121st pause follows.
    EXPECT_EQ(sys.sleeps, 121);  // the query after 30.25 s is the last
  }
  {
    // Running at the very query past the deadline still counts.
    FakeSystem sys;
    // Entry 0 becomes the stopped state for start's own query, entries 1 to 121 are starting, and
    // entry 122 is running. The wait reads entry 122 after 121 pauses, at 30.25 s, and succeeds
    // because the target is compared before the deadline.
    sys.states.assign(122, raw(2));
    sys.states.front() = raw(1);
    sys.states.push_back(raw(4, 7));
    auto r = start(sys);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(sys.sleeps, 121);
  }
}

TEST(ServiceControl, WaitingForRunningEndsOnceTheServiceStoppedWithAnExitCode) {
  struct Case {
    std::string name;
    RawStatus stopped;
    bool ends_at_once;
  };
  // Both error cases use a nonzero exit code, which ends the wait early; the last has exit code 0,
  // which does not.
  const std::vector<Case> cases = {
      {"service error", raw(1, 0, kErrorServiceSpecificError), true},
      {"process ended unreported", raw(1, 0, kErrorProcessAborted), true},
      {"stopped without a code", raw(1), false},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    // Stopped for start's own query, starting for the first poll, and the case's record from the
    // second poll on.
    sys.states = {raw(1), raw(2), c.stopped};
    auto r = start(sys);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(shown(r.error()), R"(E_INTERNAL the service did not reach running (it is stopped) )"
                                R"({"target":"running","state":"stopped"})")
        << c.name;
    // An exit code is noticed at the second poll, after one pause; without one the wait runs to
    // its deadline, 121 pauses. The error text is the same either way, so only this count tells
    // the two endings apart.
    EXPECT_EQ(sys.sleeps, c.ends_at_once ? 1 : 121) << c.name;
  }
}

TEST(ServiceControl, StatusHasAPidOnlyWhileRunning) {
  struct Case {
    RawStatus state;
    ServiceState want;
    std::optional<std::uint32_t> pid;
    std::string json;
  };
  // The second case carries pid 42 while still starting, which shows that the state, and not the
  // pid's value, decides whether it is reported.
  const std::vector<Case> cases = {
      {raw(4, 42), ServiceState::Running, 42,
       R"({"state":"running","start_type":"auto","binary":"\"C:\\kesp\\kesp-service.exe\" run","pid":42})"},
      {raw(2, 42), ServiceState::StartPending, std::nullopt,
       R"({"state":"start_pending","start_type":"auto","binary":"\"C:\\kesp\\kesp-service.exe\" run"})"},
      {raw(1), ServiceState::Stopped, std::nullopt,
       R"({"state":"stopped","start_type":"auto","binary":"\"C:\\kesp\\kesp-service.exe\" run"})"},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    sys.states = {c.state};
    auto s = status(sys);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->state, c.want);
    EXPECT_EQ((*s)->pid, c.pid);
    // Compares the whole text, so the order of the keys and the absence of "pid" are checked too.
    EXPECT_EQ(core::json::dump(to_value(**s)), c.json);
  }
  FakeSystem missing;
  missing.installed = false;
  auto none = status(missing);
  // The outer result holds a value and the inner optional is empty: for status, a service that is
  // not installed is an answer and not a failure.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(ServiceControl, StateAndStartTypeWords) {
  const std::vector<std::pair<std::uint32_t, std::string>> states = {
      {1, "stopped"},    {2, "starting"}, {3, "stopping"}, {4, "running"},
      {5, "continuing"}, {6, "pausing"},  {7, "paused"}};
  for (const auto& [n, word] : states) {
    auto s = state_from_raw(n);
    ASSERT_TRUE(s) << n;
    EXPECT_EQ(state_text(*s), word);
  }
  // The neighbours of the valid range 1 to 7: 0 would wrap around when one is subtracted, and 8
  // would fall behind the last word.
  EXPECT_FALSE(state_from_raw(0));
  EXPECT_FALSE(state_from_raw(8));
  // Goes from raw number to word through the enumeration, so it catches a word table whose order
  // no longer matches StartType.
  const std::vector<std::pair<std::uint32_t, std::string>> types = {
      {0, "boot"}, {1, "system"}, {2, "automatic"}, {3, "manual"}, {4, "disabled"}};
  for (const auto& [n, word] : types) {
    auto t = start_type_from_raw(n);
    ASSERT_TRUE(t) << n;
    EXPECT_EQ(start_type_text(*t), word);
  }
  EXPECT_FALSE(start_type_from_raw(5));
  // The path contains a blank, which is the case that the quotes around the program are there for.
  EXPECT_EQ(service_command_line("C:\\Program Files\\kesp\\kesp-service.exe"),
            "\"C:\\Program Files\\kesp\\kesp-service.exe\" run");
}

}  // namespace
}  // namespace kesp::windows::service
