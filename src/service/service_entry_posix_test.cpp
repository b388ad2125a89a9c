/*
 * Tests the service entry and the application run against a host that records instead of talking
 * to a real manager. The service_main tests replace the steps, so directory, logging and run
 * outcomes can be chosen, and then compare the order of host calls with the error lines in each
 * sink. The run_app tests start the real application with the memory backend and give the stop
 * signal beforehand, so that the wait cannot block. Expected status rows are spelled out by hand
 * and not taken from the functions under test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "service/logging.hpp"
#include "service/service_entry.hpp"
#include "service/testing/pipe_dir_posix_test.hpp"

namespace kesp::service::service {
namespace {

namespace fs = std::filesystem;

// Records what the entry asks of the manager; each call can be made to fail.
class RecordingHost final : public ServiceHost {
 public:
  // The attempt is recorded before the failure is decided. On failure the handler is not kept, so
  // control then finds none.
  std::expected<void, RunError> register_handler(Handler handler) override {
    std::lock_guard lock(mutex_);
    events.emplace_back("register");
    if (fail_register) return std::unexpected(RunError("IO error in winapi call", {"denied"}));
    handler_ = std::move(handler);
    return {};
  }
  std::expected<void, RunError> report(const StatusReport& s) override {
    std::lock_guard lock(mutex_);
    // A report is stored even when it is about to be refused, so the tests see what the entry
    // tried to send, not only what was accepted.
    reports.push_back(s);
    events.push_back("report " + std::to_string(s.state));
    if (fail_report_state == s.state) {
      return std::unexpected(RunError("IO error in winapi call", {"handle is invalid"}));
    }
    return {};
  }
  void report_early_error(std::string_view line) override {
    std::lock_guard lock(mutex_);
    early.emplace_back(line);
  }
  std::uint32_t control(std::uint32_t code) {
    // The handler is copied under the lock and called outside it, so a handler that called back
    // into this host would not deadlock on the mutex.
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = handler_;
    }
    // The value for a missing handler differs from the 0 and 120 that control_handler returns, so
    // a test cannot mistake it for an answer.
    return h ? h(code) : 0xFFFFFFFFU;
  }

  bool fail_register = false;
  // The state whose report is refused. The entry reports states 1 to 4, so 0 refuses none.
  std::uint32_t fail_report_state = 0;
  std::vector<StatusReport> reports;
  std::vector<std::string> events;
  std::vector<std::string> early;

 private:
  std::mutex mutex_;
  Handler handler_;
};

// Sets every field explicitly, including those that have defaults, so a changed default in
// StatusReport makes the comparisons fail.
StatusReport report_of(std::uint32_t state, std::uint32_t controls, std::uint32_t win32,
                       std::uint32_t specific) {
  StatusReport r;
  r.service_type = 0x10;
  r.state = state;
  r.controls_accepted = controls;
  r.win32_exit_code = win32;
  r.service_exit_code = specific;
  r.check_point = 0;
  r.wait_hint = 10000;
  return r;
}

const StatusReport kStartPending = report_of(2, 0, 0, 0);
// 5 is stop (1) plus shutdown (4). This is the only row that accepts controls.
const StatusReport kRunning = report_of(4, 5, 0, 0);
const StatusReport kStopPending = report_of(3, 0, 0, 0);
const StatusReport kStopped = report_of(1, 0, 0, 0);
const StatusReport kStoppedWithError = report_of(1, 0, 1066, 1);

// The error lines of kesp_service::service while a test runs.
class ErrorLines {
 public:
  ErrorLines() {
    logging::set_test_hook([this](logging::Level level, std::string_view line) {
      constexpr std::string_view prefix = "kesp_service::service: ";
      // Drops other levels and other targets, and the prefix is cut off below, so the tests
      // compare bare messages.
      if (level != logging::Level::Error || !line.starts_with(prefix)) return;
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line.substr(prefix.size()));
    });
  }
  // The hook captures this object, so it must be removed before the members go away.
  ~ErrorLines() { logging::set_test_hook({}); }
  std::vector<std::string> lines() {
    // Uses the same mutex as the hook and returns a copy, so the caller can compare the lines
    // without holding the lock.
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

using RunFn = decltype(EntrySteps::run_app);

class ServiceEntryTest : public testing::PipeDirTest {
 protected:
  ServiceEntryTest() : PipeDirTest("entry") {}

  // Steps that touch nothing: the data directory is taken as made and logging as open; the run
  // is `run` and sees the configuration it was given.
  EntrySteps steps(RunFn run) {
    EntrySteps s;
    s.data_dir = [this] { return root_ / "data"; };
    s.create_data_dir =
        [this](const fs::path& dir) -> core::Result<std::vector<windows::misc::SetAside>> {
      // Noted before the refusal, so a refused directory still shows that the step was reached. An
      // empty made_dir therefore means that the step never ran.
      made_dir = dir;
      if (refuse_dir) {
        return core::err(core::api::KespError::from_io_error("data directory is a link"));
      }
      return std::vector<windows::misc::SetAside>{};
    };
    s.init_logging = [this](const fs::path& logs) {
      logs_dir = logs;
      return !fail_logging;
    };
    s.run_app = std::move(run);
    return s;
  }

  // Leaves the defaults in place: the memory backend needs no data directory, so the pipe name
  // alone decides whether validation passes.
  RunConfig memory_config(const std::string& pipe) const {
    RunConfig c;
    c.pipe = pipe;
    return c;
  }

  fs::path made_dir;
  fs::path logs_dir;
  // These switches belong to the fixture, which is fresh for each test but not for each row of a
  // table, so a table test must set both for every row.
  bool refuse_dir = false;
  bool fail_logging = false;
};

TEST_F(ServiceEntryTest, ControlsSignalOnlyForStopAndShutdown) {
  struct Case {
    std::uint32_t control;
    std::uint32_t returns;
    bool signals;
  };
  const std::vector<Case> cases = {
      {kControlStop, 0, true},     {kControlShutdown, 0, true},    {kControlInterrogate, 0, false},
      {kControlPause, 120, false}, {3 /* continue */, 120, false}, {0xFFFF, 120, false},
  };
  for (const auto& c : cases) {
    // A new signal for each row, since one that is already set would hide whether the next control
    // sets it.
    app::StopSignal signal;
    EXPECT_EQ(control_handler(c.control, signal), c.returns) << c.control;
    // For controls that must not signal, the expected value is an empty optional: peek reports no
    // cause and does not wait.
    const std::optional<app::StopCause> want =
        c.signals ? std::optional(app::StopCause::Requested) : std::nullopt;
    EXPECT_EQ(signal.peek(), want) << c.control;
  }
}

TEST_F(ServiceEntryTest, ServiceModeRunsTheWindowsBackendOnPipeKesp) {
  const RunConfig c = service_run_config("/srv/data");
  EXPECT_EQ(c.pipe, "kesp");
  EXPECT_EQ(c.data_dir, fs::path("/srv/data"));
  EXPECT_EQ(c.backend, BackendKind::Windows);
  EXPECT_FALSE(c.test_group);
  EXPECT_FALSE(c.dev_trust_admin);
  EXPECT_TRUE(c.elevated);
  EXPECT_TRUE(c.block_events);
  EXPECT_TRUE(c.downloads);
  EXPECT_TRUE(c.validate());
}

TEST_F(ServiceEntryTest, ASuccessfulRunReportsStartPendingThenStopped) {
  RecordingHost host;
  std::optional<RunConfig> given;
  service_main(host,
               steps([&](RunConfig c, ServiceHost&,
                         const std::shared_ptr<app::StopSignal>&) -> std::expected<void, RunError> {
                 given = std::move(c);
                 return {};
               }));
  // States 4 and 3 are missing because run_app sends them and is replaced here. Only start pending
  // and stopped come from service_main itself.
  EXPECT_EQ(host.events, (std::vector<std::string>{"register", "report 2", "report 1"}));
  ASSERT_EQ(host.reports.size(), 2U);
  EXPECT_EQ(host.reports[0], kStartPending);
  EXPECT_EQ(host.reports[1], kStopped);
  EXPECT_EQ(made_dir, root_ / "data");
  EXPECT_EQ(logs_dir, root_ / "data" / "logs");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->data_dir, root_ / "data");
  EXPECT_TRUE(host.early.empty());
}

TEST_F(ServiceEntryTest, TheHandlerGivesTheShutdownSignalTheRunWaitsFor) {
  RecordingHost host;
  std::vector<std::uint32_t> answers;
  service_main(
      host,
      steps([&](const RunConfig&, ServiceHost&,
                const std::shared_ptr<app::StopSignal>& shutdown) -> std::expected<void, RunError> {
        answers.push_back(host.control(kControlInterrogate));
        answers.push_back(host.control(kControlPause));
        // Interrogate and pause have been answered by now, and neither may have set the signal. An
        // early signal fails the run, which the final check for a clean stop would catch.
        if (shutdown->peek()) return std::unexpected(RunError("signalled too early"));
        // Sets the signal before the wait below. Both happen on this thread, so the test would
        // hang if the handler did not reach the same signal object that the run was given.
        answers.push_back(host.control(kControlStop));
        (void)shutdown->wait();
        return {};
      }));
  EXPECT_EQ(answers, (std::vector<std::uint32_t>{0, 120, 0}));
  EXPECT_EQ(host.reports.back(), kStopped);
}

// Every failure after the handler's registration ends in a stopped report with 1066 and 1, and
// both error lines: in the event log while the service log does not exist, else in the log.
TEST_F(ServiceEntryTest, FailuresReportStoppedWithTheServiceError) {
  struct Case {
    std::string name;
    bool refuse_dir = false;
    bool fail_logging = false;
    bool fail_run = false;
    std::uint32_t fail_report_state = 0;
    std::vector<std::string> events;
    std::vector<std::string> early;
    std::vector<std::string> logged;
  };
  const std::string dir_error = "I/O error: data directory is a link";
  // Built from the fixture's root because the message contains the full path of the log folder.
  const std::string log_error =
      "cannot open the service log in " + (root_ / "data" / "logs").string();
  const std::string report_error = "IO error in winapi call: handle is invalid";
  // Columns follow the fields of Case: three failure switches, the refused state, the host calls,
  // then the early and the logged lines. For example, state 1 with a failed run expects three
  // logged lines: two for the run and one for the refused stopped report.
  const std::vector<Case> cases = {
      {"data directory refused",
       true,
       false,
       false,
       0,
       {"register", "report 2", "report 1"},
       {"service stopped with error: " + dir_error, "service failed: " + dir_error},
       {}},
      {"log cannot be opened",
       false,
       true,
       false,
       0,
       {"register", "report 2", "report 1"},
       {"service stopped with error: " + log_error, "service failed: " + log_error},
       {}},
      {"start pending not reported",
       false,
       false,
       false,
       2,
       {"register", "report 2", "report 1"},
       {"service stopped with error: " + report_error, "service failed: " + report_error},
       {}},
      {"run failed",
       false,
       false,
       true,
       0,
       {"register", "report 2", "report 1"},
       {},
       {"service stopped with error: cannot load state: broken",
        "service failed: cannot load state: broken"}},
      {"run failed and stopped not reported",
       false,
       false,
       true,
       1,
       {"register", "report 2", "report 1"},
       {},
       {"service stopped with error: cannot load state: broken",
        "service failed: cannot load state: broken", "service failed: " + report_error}},
      {"stopped not reported after a clean run",
       false,
       false,
       false,
       1,
       {"register", "report 2", "report 1"},
       {},
       {"service failed: " + report_error}},
  };
  for (const auto& c : cases) {
    // Constructed anew for each row, so lines logged by an earlier row cannot count for this one.
    ErrorLines lines;
    RecordingHost host;
    host.fail_report_state = c.fail_report_state;
    refuse_dir = c.refuse_dir;
    fail_logging = c.fail_logging;
    bool ran = false;
    service_main(
        host, steps([&](const RunConfig&, ServiceHost&,
                        const std::shared_ptr<app::StopSignal>&) -> std::expected<void, RunError> {
          ran = true;
          // The message and its cause are joined by text(), which gives "cannot load state:
          // broken" in the expected lines.
          if (c.fail_run) return std::unexpected(RunError("cannot load state", {"broken"}));
          return {};
        }));
    EXPECT_EQ(host.events, c.events) << c.name;
    // A refused state 1 is left out on purpose: after a clean run the entry still tried to report
    // a clean stop, and only the delivery failed. A refused state 2 ends the entry before the run
    // and counts as a failure.
    const bool failed = c.refuse_dir || c.fail_logging || c.fail_run || c.fail_report_state == 2;
    EXPECT_EQ(host.reports.back(), failed ? kStoppedWithError : kStopped) << c.name;
    EXPECT_EQ(host.early, c.early) << c.name;
    EXPECT_EQ(lines.lines(), c.logged) << c.name;
    // The run is reached only when start pending, the directory and the log have all succeeded.
    EXPECT_EQ(ran, !c.refuse_dir && !c.fail_logging && c.fail_report_state != 2) << c.name;
  }
}

TEST_F(ServiceEntryTest, AHandlerThatCannotBeRegisteredReportsNothing) {
  RecordingHost host;
  host.fail_register = true;
  bool ran = false;
  service_main(host,
               steps([&](const RunConfig&, ServiceHost&,
                         const std::shared_ptr<app::StopSignal>&) -> std::expected<void, RunError> {
                 ran = true;
                 return {};
               }));
  // Without a handler there is no stopped report either: service_main returns after a single early
  // error line, and not the usual pair.
  EXPECT_TRUE(host.reports.empty());
  EXPECT_FALSE(ran);
  EXPECT_TRUE(made_dir.empty());  // the data directory comes after the handler
  EXPECT_EQ(host.early,
            (std::vector<std::string>{"service failed: IO error in winapi call: denied"}));
}

TEST_F(ServiceEntryTest, AStopBeforeTheRunWaitsEndsItAtOnce) {
  RecordingHost host;
  auto shutdown = std::make_shared<app::StopSignal>();
  // The signal is given before the run exists. It has to keep its cause until run_app waits, or
  // this test would never return.
  ASSERT_EQ(control_handler(kControlStop, *shutdown), 0U);
  auto outcome = run_app(memory_config("early-stop"), host, shutdown);
  ASSERT_TRUE(outcome) << outcome.error().text();
  // Even with the stop already given, the run goes through running and stop pending in order.
  // Stopped is absent because service_main sends it.
  EXPECT_EQ(host.reports, (std::vector<StatusReport>{kRunning, kStopPending}));
  // The pipe's entry in the test directory must be gone after the stop.
  EXPECT_FALSE(fs::exists(root_ / "pipes" / "early-stop"));
}

TEST_F(ServiceEntryTest, TheRunEndsWithTheEngineThreadAndFails) {
  RecordingHost host;
  auto shutdown = std::make_shared<app::StopSignal>();
  // Stands for the application noticing the end of its engine thread. No engine has to fail for
  // real, because run_app looks only at the cause.
  shutdown->notify(app::StopCause::EngineEnded);
  auto outcome = run_app(memory_config("engine-ended"), host, shutdown);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "the engine thread stopped unexpectedly");
  // The same two reports as after a requested stop: the failure shows only in the returned error,
  // after the shutdown has been reported.
  EXPECT_EQ(host.reports, (std::vector<StatusReport>{kRunning, kStopPending}));
}

TEST_F(ServiceEntryTest, RunFailuresReportNeitherRunningNorStopPending) {
  struct Case {
    std::string name;
    RunConfig config;
    std::uint32_t fail_report_state;
    std::string error;
    std::vector<StatusReport> reports;
  };
  RunConfig bad_pipe = memory_config("a/b");
  // A refused report still appears in the expected list because the host records it first. With
  // state 4 refused, the list ends at running, which shows that no stop pending follows. The
  // invalid pipe fails before any report.
  const std::vector<Case> cases = {
      {"invalid pipe", bad_pipe, 0, "", {}},
      {"running not reported",
       memory_config("no-running"),
       4,
       "IO error in winapi call: handle is invalid",
       {kRunning}},
      {"stop pending not reported",
       memory_config("no-stop-pending"),
       3,
       "IO error in winapi call: handle is invalid",
       {kRunning, kStopPending}},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    host.fail_report_state = c.fail_report_state;
    auto shutdown = std::make_shared<app::StopSignal>();
    // Given up front so that the row that gets past the running report does not block in the wait.
    shutdown->notify(app::StopCause::Requested);
    auto outcome = run_app(c.config, host, shutdown);
    ASSERT_FALSE(outcome) << c.name;
    // An empty text means that only the failure matters, not its wording.
    if (!c.error.empty()) {
      EXPECT_EQ(outcome.error().text(), c.error) << c.name;
    }
    EXPECT_EQ(host.reports, c.reports) << c.name;
  }
}

}  // namespace
}  // namespace kesp::service::service
