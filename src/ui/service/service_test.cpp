/*
 * Tests the service query against a scripted service manager, without touching a real one. A
 * Script holds the answers and failures to give; FakeSystem, FakeManager and FakeService share it
 * by reference and write back which rights were asked for and how many handles are open. The tests
 * start from running(), change one or more fields and pass the script to run(), which also checks
 * that the query closed what it opened.
 */
#include "ui/service/service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kesp::ui::service {
namespace {

namespace ws = windows::service;

// A service manager that answers as told and counts the handles that are open.
struct Script {
  // While one of these is set, its step returns that failure instead of its normal result; left
  // empty, the step succeeds.
  std::optional<ws::OsFailure> manager_fails;
  std::optional<ws::OsFailure> open_fails;
  std::optional<ws::OsFailure> status_fails;
  std::optional<ws::OsFailure> config_fails;
  ws::RawStatus status;
  ws::RawConfig config;

  // Counts manager and service handles together: constructors add one, destructors take one away.
  int open_handles = 0;
  // Stays -1 if the status was never asked for, so that a 0 proves the query got that far.
  int managers_open_at_status = -1;
  std::uint32_t manager_access = 0;
  std::uint32_t service_access = 0;
  std::string service_name;
};

class FakeService final : public ws::ServiceHandle {
 public:
  explicit FakeService(Script& s) : s_(s) { ++s_.open_handles; }
  ~FakeService() override { --s_.open_handles; }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  ws::OsResult<ws::RawStatus> query_status() override {
    // This service's own handle is in the count, so taking one off leaves the managers: 1 - 1 = 0
    // when the manager was closed first, 2 - 1 = 1 when it is still open.
    s_.managers_open_at_status = s_.open_handles - 1;
    if (s_.status_fails) return std::unexpected(*s_.status_fails);
    return s_.status;
  }
  ws::OsResult<ws::RawConfig> query_config() override {
    if (s_.config_fails) return std::unexpected(*s_.config_fails);
    return s_.config;
  }
  ws::OsResult<void> start() override { return unused(); }
  ws::OsResult<void> control_stop() override { return unused(); }
  ws::OsResult<void> change_start_type(std::uint32_t) override { return unused(); }
  ws::OsResult<void> set_description(std::string_view) override { return unused(); }
  ws::OsResult<void> remove() override { return unused(); }

 private:
  // ADD_FAILURE marks the test as failed but does not stop it, so the call still has to return
  // something; an error keeps a change from looking as if it had worked.
  static ws::OsResult<void> unused() {
    ADD_FAILURE() << "the query only reads";
    return std::unexpected(ws::OsFailure{ws::kErrorAccessDenied, "refused"});
  }
  Script& s_;
};

class FakeManager final : public ws::ManagerHandle {
 public:
  explicit FakeManager(Script& s) : s_(s) { ++s_.open_handles; }
  ~FakeManager() override { --s_.open_handles; }
  FakeManager(const FakeManager&) = delete;
  FakeManager& operator=(const FakeManager&) = delete;

  ws::OsResult<std::unique_ptr<ws::ServiceHandle>> open_service(std::string_view name,
                                                                std::uint32_t access) override {
    // Noted before the scripted failure is returned, so that the name and rights are known even
    // when the open fails.
    s_.service_name = std::string(name);
    s_.service_access = access;
    if (s_.open_fails) return std::unexpected(*s_.open_fails);
    return std::make_unique<FakeService>(s_);
  }
  ws::OsResult<std::unique_ptr<ws::ServiceHandle>> create_service(const ws::CreateSpec&) override {
    ADD_FAILURE() << "the query only reads";
    return std::unexpected(ws::OsFailure{ws::kErrorAccessDenied, "refused"});
  }

 private:
  Script& s_;
};

class FakeSystem final : public ws::ServiceSystem {
 public:
  explicit FakeSystem(Script& s) : s_(s) {}
  ws::OsResult<std::unique_ptr<ws::ManagerHandle>> open_manager(std::uint32_t access) override {
    s_.manager_access = access;
    if (s_.manager_fails) return std::unexpected(*s_.manager_fails);
    return std::make_unique<FakeManager>(s_);
  }
  ws::OsResult<void> register_event_source() override { return {}; }
  void remove_event_source() override {}
  // Time stands still and sleep returns at once, so nothing here can make a test wait.
  std::chrono::steady_clock::time_point now() override { return {}; }
  void sleep(std::chrono::milliseconds) override {}

 private:
  Script& s_;
};

// A baseline the query accepts in full, so that a test which breaks one field knows that field
// caused the outcome.
Script running(std::uint32_t pid) {
  Script s;
  s.status.state = ws::kStateRunning;
  s.status.pid = pid;
  s.config.command_line = "\"C:\\Program Files\\kesp\\kesp-service.exe\" run";
  s.config.start_type = ws::kAutoStart;
  return s;
}

QueryAnswer run(Script& s) {
  FakeSystem sys(s);
  QueryAnswer a = query(sys);
  // Checked after the query has returned, on failing paths as well as good ones. The script must
  // come in with a count of 0, as a new one does.
  EXPECT_EQ(s.open_handles, 0) << "a handle stayed open";
  return a;
}

std::string failure(const QueryAnswer& a) {
  const auto* f = std::get_if<QueryFailed>(&a);
  // The placeholder makes a comparison with an expected message fail with readable text when the
  // query did not fail, where std::get would throw.
  return f ? f->message : "(no failure)";
}

TEST(ServiceQuery, RunningWithItsPid) {
  Script s = running(4312);
  const QueryAnswer a = run(s);
  ASSERT_TRUE(std::holds_alternative<ServiceStatus>(a));
  const auto& st = std::get<ServiceStatus>(a);
  EXPECT_EQ(st.state, ws::ServiceState::Running);
  EXPECT_EQ(st.start_type, ws::StartType::Automatic);
  EXPECT_EQ(st.binary, "\"C:\\Program Files\\kesp\\kesp-service.exe\" run");
  EXPECT_EQ(st.pid, 4312U);
  // Read rights only; the manager is closed before the service is asked.
  EXPECT_EQ(s.manager_access, ws::kManagerConnect);
  EXPECT_EQ(s.service_access, ws::kServiceQueryStatus | ws::kServiceQueryConfig);
  EXPECT_EQ(s.service_name, "kesp");
  EXPECT_EQ(s.managers_open_at_status, 0);
}

TEST(ServiceQuery, PidOnlyWhileRunningAndNotZero) {
  // The first case has the right state but pid 0; the others have a usable pid, 77, in a state
  // other than running. Together they show that both conditions are needed.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {{ws::kStateRunning, 0},
                                                                      {ws::kStateStartPending, 77},
                                                                      {ws::kStateStopped, 77},
                                                                      {ws::kStateStopPending, 77},
                                                                      {7, 77}};
  for (const auto& [state, pid] : cases) {
    Script s = running(pid);
    s.status.state = state;
    const QueryAnswer a = run(s);
    ASSERT_TRUE(std::holds_alternative<ServiceStatus>(a)) << state;
    EXPECT_EQ(std::get<ServiceStatus>(a).pid, std::nullopt) << state;
    // The enumerators are numbered from 0 in the order of the raw states, which start at 1: raw 7
    // has to come out as 6. Reordering ServiceState would break this line.
    EXPECT_EQ(static_cast<std::uint32_t>(std::get<ServiceStatus>(a).state) + 1, state);
  }
}

TEST(ServiceQuery, StartTypes) {
  const std::vector<std::pair<std::uint32_t, ws::StartType>> cases = {{0, ws::StartType::Boot},
                                                                      {1, ws::StartType::System},
                                                                      {2, ws::StartType::Automatic},
                                                                      {3, ws::StartType::Manual},
                                                                      {4, ws::StartType::Disabled}};
  for (const auto& [raw, type] : cases) {
    Script s = running(1);
    s.config.start_type = raw;
    const QueryAnswer a = run(s);
    ASSERT_TRUE(std::holds_alternative<ServiceStatus>(a)) << raw;
    EXPECT_EQ(std::get<ServiceStatus>(a).start_type, type) << raw;
  }
}

TEST(ServiceQuery, NotInstalledIsAnAnswer) {
  Script s = running(1);
  // The error code decides the answer: this one becomes NotInstalled, while kErrorAccessDenied at
  // the same step gives a QueryFailed in the test below.
  s.open_fails =
      ws::OsFailure{ws::kErrorServiceDoesNotExist, "The specified service does not exist."};
  EXPECT_TRUE(std::holds_alternative<NotInstalled>(run(s)));
}

TEST(ServiceQuery, FailuresNameTheirStep) {
  const ws::OsFailure denied{ws::kErrorAccessDenied, "Access is denied."};
  const ws::OsFailure small{122, "The data area passed to a system call is too small."};
  struct Case {
    std::string name;
    Script script;
    std::string message;
  };
  // Each case is pushed with a good script and then spoiled through cases.back(), so a change must
  // directly follow the push it belongs to.
  std::vector<Case> cases;
  cases.push_back(
      {"manager", running(1), "cannot open the service manager: Access is denied. (os error 5)"});
  cases.back().script.manager_fails = denied;
  cases.push_back({"open", running(1), "cannot open the service: Access is denied. (os error 5)"});
  cases.back().script.open_fails = denied;
  cases.push_back(
      {"status", running(1), "cannot query the service: Access is denied. (os error 5)"});
  cases.back().script.status_fails = denied;
  cases.push_back(
      {"state 0", running(1), "cannot query the service: invalid service status value"});
  // 0 and 8 lie just outside the accepted raw states, 1 to 7, and so test both ends of the range.
  cases.back().script.status.state = 0;
  cases.push_back(
      {"state 8", running(1), "cannot query the service: invalid service status value"});
  cases.back().script.status.state = 8;
  cases.push_back({"config", running(1),
                   "cannot read the service configuration: The data area passed to a system call "
                   "is too small. (os error 122)"});
  cases.back().script.config_fails = small;
  cases.push_back({"start type", running(1),
                   "cannot read the service configuration: invalid service start type value"});
  // One past 4, the raw number of Disabled and the last start type accepted.
  cases.back().script.config.start_type = 5;
  cases.push_back({"error control", running(1),
                   "cannot read the service configuration: invalid service error control value"});
  cases.back().script.config.error_control = 4;
  // The loop variable is a non-const reference because run() lets the fakes write into the script.
  // The case name is printed on a mismatch to tell which step went wrong.
  for (auto& c : cases) EXPECT_EQ(failure(run(c.script)), c.message) << c.name;

  // The other side of the limit: 3 is the highest error control the query accepts, where 4 was
  // refused above.
  Script ok = running(1);
  ok.config.error_control = 3;
  EXPECT_TRUE(std::holds_alternative<ServiceStatus>(run(ok)));
}

}  // namespace
}  // namespace kesp::ui::service
