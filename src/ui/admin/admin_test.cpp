/*
 * Checks argument building, pipe names, text cleaning and the order of steps in run_elevated and
 * spawn_run, without starting a program or opening a real pipe. Fixture supplies the ports as
 * fakes that write to one shared log, so a test can compare the sequence of calls as well as the
 * outcome. A test sets the fixture's fields, takes ports() and runs. The fakes point back into the
 * fixture, which therefore has to outlive them.
 */
#include "ui/admin/admin.hpp"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/api/result_pipe.hpp"

namespace kesp::ui::admin {
namespace {

using logic::Cancelled;
using logic::ElevatedExit;
using logic::Exited;

TEST(AdminArgs, CommandArgs) {
  const std::vector<std::string> start = {"service", "start"};
  EXPECT_EQ(command_args("kesp", start),
            (std::vector<std::string>{"--reason", "via kesp-ui", "service", "start"}));
  const std::vector<std::string> access = {"mcp", "access", "read"};
  EXPECT_EQ(command_args("kt", access),
            (std::vector<std::string>{"--reason", "via kesp-ui", "--pipe", "kt", "mcp", "access",
                                      "read"}));
  // The name is compared with case, so "KESP" is not the default and is passed on. Without words
  // the list simply ends there.
  EXPECT_EQ(command_args("KESP", {}),
            (std::vector<std::string>{"--reason", "via kesp-ui", "--pipe", "KESP"}));
}

TEST(AdminArgs, ResultPipeNamesAreNewEveryRun) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = result_pipe_name();
    // The prefix has 24 characters and the UUID 36, which makes 60.
    ASSERT_EQ(name.size(), 60u) << name;
    ASSERT_TRUE(core::api::valid_result_pipe_name(name)) << name;
    const std::string_view id = std::string_view(name).substr(core::api::kResultPipePrefix.size());
    // A version 4 UUID, lower case, hyphenated 8-4-4-4-12.
    ASSERT_EQ(id[8], '-');
    ASSERT_EQ(id[13], '-');
    ASSERT_EQ(id[14], '4');
    // Character 19 opens the fourth group. Its two top bits are the UUID variant, binary 10, which
    // leaves only the digits 8, 9, a and b.
    ASSERT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << name;
    for (char c : id) ASSERT_FALSE(c >= 'A' && c <= 'F') << name;
    names.insert(name);
  }
  // The set drops duplicates, so a full count proves that no name came twice.
  EXPECT_EQ(names.size(), 1000u);
}

TEST(AdminArgs, ResultText) {
  EXPECT_EQ(result_text(""), std::nullopt);
  EXPECT_EQ(result_text(" \r\n\t"), std::nullopt);
  EXPECT_EQ(result_text("\xe3\x80\x80\n"), std::nullopt);  // Unicode white space only
  // White space is trimmed only to decide whether there is any text; the leading space and the
  // newline stay in the result.
  EXPECT_EQ(result_text(" {\"ok\":true}\n"), " {\"ok\":true}\n");
  // The byte FF cannot occur in UTF-8, so this single byte becomes the three bytes of U+FFFD.
  EXPECT_EQ(result_text("a\xff"), "a\xef\xbf\xbd");
}

// A pipe that gives what the test says and records how it was used.
struct FakePipe final : ResultPipe {
  std::optional<Report> report;
  // Borrowed from the Fixture, so the log has to outlive the pipe.
  std::vector<std::string>* log;
  FakePipe(std::optional<Report> r, std::vector<std::string>* l) : report(std::move(r)), log(l) {}
  // Answers at once whatever the limit is. The limit goes into the log, where kReportWait appears
  // as "wait 2000".
  std::optional<Report> wait(std::chrono::milliseconds limit) override {
    log->emplace_back("wait " + std::to_string(limit.count()));
    return report;
  }
  // Destroying a FakePipe logs nothing, so a "stop" in the log proves an explicit call.
  void stop() override { log->emplace_back("stop"); }
};

// `report`, `pipe_fails` and `run` are what a test sets; the other fields record what run_elevated
// did. The fakes read the settings when they are called, so one fixture serves several runs with
// changed fields. The log keeps growing across runs until a test clears it.
struct Fixture {
  std::vector<std::string> log;
  std::vector<std::string> started_args;
  std::string started_folder;
  std::optional<std::string> pipe_name;
  std::optional<ResultPipe::Report> report;
  bool pipe_fails = false;
  // Exit code 0 from process 42 unless a test says otherwise. A report counts only if its
  // writer_pid is 42 too.
  elevation::ElevatedRun run{ElevatedExit{Exited{0}}, 42};

  RunPorts ports() {
    RunPorts p;
    p.vet_program = [this](std::string_view program) -> std::expected<std::string, std::string> {
      log.push_back("vet " + std::string(program));
      // The ending of the path selects the refusal: "/tmp/bad" is turned down, kProgram passes.
      if (program.ends_with("bad")) return std::unexpected(std::string("not beside kesp-ui"));
      return std::string(program);
    };
    p.create_pipe =
        [this](const std::string& name) -> std::expected<std::unique_ptr<ResultPipe>, std::string> {
      log.emplace_back("create");
      pipe_name = name;
      if (pipe_fails) return std::unexpected(std::string("Access is denied. (os error 5)"));
      // The pipe gets a copy of `report` at this moment, so a test has to set it before the run.
      return std::make_unique<FakePipe>(report, &log);
    };
    p.start = [this](const std::string& program, const std::vector<std::string>& args,
                     const std::string& folder) {
      log.push_back("start " + program);
      started_args = args;
      started_folder = folder;
      return run;
    };
    p.report = [this](std::string_view line) { log.push_back("report " + std::string(line)); };
    return p;
  }
};

constexpr const char* kProgram = "/opt/kesp/bin/kesp";

TEST(AdminRun, PipeBeforeStartAndItsNameLast) {
  Fixture f;
  f.report = ResultPipe::Report{R"({"ok":true})"
                                "\n",
                                42};
  const auto outcome = run_elevated(kProgram, command_args("kt", {}), f.ports());
  EXPECT_EQ(outcome, AdminOutcome::success());
  ASSERT_TRUE(f.pipe_name);
  // "create" has to come before "start", as the program needs an existing pipe to write to, and
  // "wait" after it, as `start` returns only at the program's end.
  EXPECT_EQ(f.log, (std::vector<std::string>{"vet /opt/kesp/bin/kesp", "create",
                                             "start /opt/kesp/bin/kesp", "wait 2000", "stop"}));
  EXPECT_EQ(f.started_args, (std::vector<std::string>{"--reason", "via kesp-ui", "--pipe", "kt",
                                                      "--result-pipe", *f.pipe_name}));
  EXPECT_EQ(f.started_folder, "/opt/kesp/bin");
}

TEST(AdminRun, ReportOnlyFromTheStartedProcess) {
  Fixture f;
  f.run = {ElevatedExit{Exited{4}}, 42};
  const std::string failed_x =
      R"({"ok":false,"exit_code":4,"error":{"code":"E_ADMIN_REQUIRED","message":"x"}})";
  // The pids match, 42 and 42, so the message in the report replaces the general text about exit
  // code 4.
  f.report = ResultPipe::Report{failed_x, 42};
  EXPECT_EQ(run_elevated(kProgram, {}, f.ports()), AdminOutcome::failed("x"));
  // Written by another process: ignored, the exit code decides.
  f.report = ResultPipe::Report{failed_x, 43};
  EXPECT_EQ(run_elevated(kProgram, {}, f.ports()),
            AdminOutcome::failed("kesp failed with exit code 4"));
  // An unknown writer is treated like a foreign one: an empty pid does not equal 42.
  f.report = ResultPipe::Report{failed_x, std::nullopt};
  EXPECT_EQ(run_elevated(kProgram, {}, f.ports()),
            AdminOutcome::failed("kesp failed with exit code 4"));
  // Nothing within the wait.
  f.report.reset();
  // The exit code goes back to 0 to show that a missing report does not spoil a successful run.
  f.run = {ElevatedExit{Exited{0}}, 42};
  EXPECT_EQ(run_elevated(kProgram, {}, f.ports()), AdminOutcome::success());
}

TEST(AdminRun, RefusalsAndStartFailuresStopTheReaderAtOnce) {
  Fixture f;
  // A report of success with the matching pid lies ready, so reading it by mistake could show up
  // in the outcome.
  f.report = ResultPipe::Report{R"({"ok":true})", 42};
  f.run = {ElevatedExit{Cancelled{}}, std::nullopt};
  EXPECT_EQ(run_elevated(kProgram, {}, f.ports()), AdminOutcome::cancelled());
  EXPECT_EQ(f.log.back(), "stop");
  // "start" directly before "stop" shows that no wait came between them.
  EXPECT_EQ(f.log[f.log.size() - 2], "start /opt/kesp/bin/kesp");
  // The comparison of the whole log below needs the lines of the first run gone.
  f.log.clear();
  f.run = {std::unexpected(std::string("cannot start /opt/kesp/bin/kesp: gone")), std::nullopt};
  EXPECT_EQ(run_elevated(kProgram, {}, f.ports()),
            AdminOutcome::failed("cannot start /opt/kesp/bin/kesp: gone"));
  EXPECT_EQ(f.log, (std::vector<std::string>{"vet /opt/kesp/bin/kesp", "create",
                                             "start /opt/kesp/bin/kesp", "stop"}));
}

TEST(AdminRun, WithoutAResultPipeTheExitCodeDecides) {
  Fixture f;
  f.pipe_fails = true;
  f.run = {ElevatedExit{Exited{3}}, 42};
  const std::vector<std::string> words = {"enable"};
  EXPECT_EQ(run_elevated(kProgram, command_args("kesp", words), f.ports()),
            AdminOutcome::failed("kesp failed with exit code 3"));
  // No --result-pipe here: the program must not be told of a pipe that does not exist.
  EXPECT_EQ(f.started_args, (std::vector<std::string>{"--reason", "via kesp-ui", "enable"}));
  // Entry 2 follows "vet" and "create", so the message is out before the program starts.
  EXPECT_EQ(f.log[2],
            "report kesp-ui: cannot create the result pipe (Access is denied. (os error 5)); using "
            "the exit code\n");
}

TEST(AdminRun, AProgramThatMayNotRunIsNotStarted) {
  Fixture f;
  EXPECT_EQ(run_elevated("/tmp/bad", {}, f.ports()),
            AdminOutcome::failed("cannot start /tmp/bad: not beside kesp-ui"));
  // The log ends after the vetting: a refused program costs neither a pipe nor a start.
  EXPECT_EQ(f.log, (std::vector<std::string>{"vet /tmp/bad"}));
}

TEST(AdminRun, SpawnRunHandsTheOutcomeOver) {
  Fixture f;
  f.run = {ElevatedExit{Exited{9}}, 42};
  std::promise<AdminOutcome> got;
  // The callback runs on the detached thread and refers to `got` on this stack, so the test has to
  // wait for the outcome before it leaves.
  spawn_run(kProgram, {}, f.ports(), [&](AdminOutcome o) { got.set_value(std::move(o)); });
  auto done = got.get_future();
  // The limit turns an outcome that never arrives into a failed test instead of a hang.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get(), AdminOutcome::failed("kesp failed with exit code 9"));
  // A run that throws ends as a failure, not as a lost outcome.
  RunPorts throwing = f.ports();
  // Only this copy of the ports is changed; the exception starts inside run_elevated and has to be
  // caught on the spawned thread.
  throwing.start = [](const std::string&, const std::vector<std::string>&,
                      const std::string&) -> elevation::ElevatedRun {
    throw std::runtime_error("boom");
  };
  std::promise<AdminOutcome> failed;
  spawn_run(kProgram, {}, throwing, [&](AdminOutcome o) { failed.set_value(std::move(o)); });
  auto failed_done = failed.get_future();
  ASSERT_EQ(failed_done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(failed_done.get(), AdminOutcome::failed("the elevated run failed: boom"));
}

}  // namespace
}  // namespace kesp::ui::admin
