// The elevated runs, the service repair and the AI client changes of a main window, against a
// scripted service and recorded stand-ins for kesp and the registrations.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/system/system_state.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::app {
namespace {

using logic::AdminOutcome;
using runtime::testing::StateFixture;
using windows::service::ServiceState;
using windows::service::StartType;
using Args = std::vector<std::string>;

// One recorded call. For an AI client change, program holds "code" or "desktop" and args hold
// "add" or "remove" and the server path.
struct Started {
  std::string program;
  Args args;
  friend bool operator==(const Started&, const Started&) = default;
};

class KespAppSystemTest : public ::testing::Test {
 protected:
  KespAppSystemTest() {
    f.services.locate_cli = [this] { return cli; };
    f.services.run_admin = [this](const std::string& program, const Args& args) {
      runs.push_back({program, args});
      return outcome;
    };
    f.services.mcp_server_path = [this] { return server; };
    f.services.change_ai_client = [this](runtime::AiClient client, bool add,
                                         const std::string& path) {
      // Put into the same shape as an elevated run, so both kinds of record compare with one
      // operator.
      changes.push_back({client == runtime::AiClient::ClaudeCode ? "code" : "desktop",
                         {add ? "add" : "remove", path}});
      return change_result;
    };
  }
  // "p" keeps the fixture's own bridge. Another name gets a new bridge, which has to be in place
  // before the window is built on it. A further call replaces the window, and with it all state it
  // remembered.
  void loaded(Page page, const std::string& pipe = "p") {
    if (pipe != "p") {
      auto created = bridge::Bridge::create(pipe, f.dispatcher.poster());
      ASSERT_TRUE(created);
      f.bridge = std::move(*created);
    }
    app = std::make_unique<KespApp>(f.services, f.bridge, page);
    f.settle();
  }
  // "(none)" keeps a missing message apart from an empty one.
  std::string message() const { return app->status_message().value_or("(none)"); }

  // Declared before app and so destroyed after it, since the window is built on these services and
  // this bridge.
  StateFixture f;
  std::unique_ptr<KespApp> app;
  // Emptied by a test to play a missing kesp.
  std::optional<std::string> cli = std::string("/opt/kesp/kesp");
  // What the next elevated run reports.
  AdminOutcome outcome = AdminOutcome::success();
  std::vector<Started> runs;
  std::optional<std::string> server = std::string("/opt/kesp/kesp-mcp");
  runtime::ClientChange change_result{"kesp was removed from Claude Code.", false};
  std::vector<Started> changes;
};

// The three cases share one window, so each later case also shows that the run before it released
// admin_run.
TEST_F(KespAppSystemTest, AnElevatedRunShowsThePromptThenItsOutcomeAndReadsTheStateAgain) {
  struct Case {
    AdminOutcome outcome;
    std::string message;
    bool error;
  };
  const Case cases[] = {
      {AdminOutcome::success(), "The kesp service stopped.", false},
      {AdminOutcome::cancelled(), "Stop service: cancelled, nothing changed.", false},
      {AdminOutcome::failed("kesp failed with exit code 3"),
       "Stop service failed: kesp failed with exit code 3", true},
  };
  loaded(Page::System);
  for (const auto& c : cases) {
    outcome = c.outcome;
    runs.clear();
    // Counted before the run and compared with "greater than", because other reads may happen
    // while the fixture settles.
    const int queries = f.service_queries;
    const auto statuses = f.service.count("status");
    app->run_admin_command({"service", "stop"}, "Stop service", "The kesp service stopped.");
    // Nothing has settled yet: the job is still waiting, which is what makes the prompt text and
    // the pending run visible here.
    EXPECT_EQ(message(), "Stop service: confirm the Windows prompt (administrator rights)\u2026");
    EXPECT_EQ(app->admin_run(), "Stop service");
    EXPECT_FALSE(app->admin_available());
    // A second click while it runs starts nothing and keeps the message.
    app->run_admin_command({"service", "restart"}, "Restart service", "x");
    f.settle();
    // Exactly one run, though two were asked for: the restart was refused while the stop was
    // pending.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "/opt/kesp/kesp");
    // The reason and the pipe come before the command's own words.
    EXPECT_EQ(runs[0].args, (Args{"--reason", "via kesp-ui", "--pipe", "p", "service", "stop"}));
    EXPECT_EQ(message(), c.message);
    EXPECT_EQ(app->status_message_is_error(), c.error);
    EXPECT_FALSE(app->admin_run());
    EXPECT_GT(f.service_queries, queries);
    EXPECT_GT(f.service.count("status"), statuses);
  }
}

TEST_F(KespAppSystemTest, WithoutKespBesideTheWindowNothingRuns) {
  // Emptied before the window first looks for the program, as the window remembers that answer.
  cli.reset();
  loaded(Page::System);
  app->run_admin_command({"service", "startup", "manual"}, "Change the start type", "x");
  // The arguments are spelled out as a command line, so the user can run it by hand.
  EXPECT_EQ(message(),
            "kesp.exe was not found next to kesp-ui.exe. In an elevated shell: kesp service "
            "startup manual");
  EXPECT_TRUE(app->status_message_is_error());
  EXPECT_FALSE(app->admin_run());
  // Gives a job that was queued by mistake the chance to run before the list is checked.
  f.settle();
  EXPECT_TRUE(runs.empty());
}

// The pipe name becomes an argument of an elevated command, so both sides of the check are
// covered: a plain name is handed on, one with spaces and an option in it stops the run.
TEST_F(KespAppSystemTest, AnotherPipeIsPassedOnOnlyWhenItIsAPlainName) {
  loaded(Page::System, "dev-1");
  app->run_admin_command({"mcp", "access", "write"}, "Change the MCP access",
                         "MCP access: Read and write.");
  f.settle();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args,
            (Args{"--reason", "via kesp-ui", "--pipe", "dev-1", "mcp", "access", "write"}));
  EXPECT_EQ(message(), "MCP access: Read and write.");

  // The first run's record has to go, or the check for an empty list below would see it.
  runs.clear();
  loaded(Page::System, "x --yes reset");
  app->run_admin_command({"service", "start"}, "Start service", "x");
  f.settle();
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(app->status_message_is_error());
  EXPECT_FALSE(app->admin_run());
}

TEST_F(KespAppSystemTest, TheRepairFollowsTheServiceStateAtTheClick) {
  struct Case {
    service::QueryAnswer state;
    Args args;
    std::string message;
  };
  service::ServiceStatus stopped;
  stopped.state = ServiceState::Stopped;
  stopped.start_type = StartType::Manual;
  // The variants are copies of the stopped state that differ in one field, so each case turns on
  // that field alone; the running service still has manual start.
  service::ServiceStatus disabled = stopped;
  disabled.start_type = StartType::Disabled;
  service::ServiceStatus running = stopped;
  running.state = ServiceState::Running;
  const Case cases[] = {
      {service::NotInstalled{},
       {"service", "install"},
       "The kesp service is installed; start it next."},
      {stopped, {"service", "start"}, "The kesp service started."},
      {disabled, {"service", "enable"}, "Start type automatic; the kesp service started."},
      {running, {"service", "restart"}, "The kesp service restarted."},
  };
  for (const auto& c : cases) {
    // Set before the window is loaded, because fix_service uses the answer the window already
    // holds and does not ask again. Each case therefore gets a window of its own.
    f.service_answer = c.state;
    runs.clear();
    loaded(Page::Overview);
    app->fix_service();
    f.settle();
    ASSERT_EQ(runs.size(), 1u);
    // The expected arguments are the fixed four words followed by the case's command.
    Args want = {"--reason", "via kesp-ui", "--pipe", "p"};
    want.insert(want.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(runs[0].args, want);
    EXPECT_EQ(message(), c.message);
  }
  runs.clear();
  // A hint command takes the same elevated path but builds its done text from the label.
  app->run_hint_command("kesp enable", {"enable"});
  f.settle();
  // at() throws when no run was recorded, which fails the test instead of reading past the end.
  EXPECT_EQ(runs.at(0).args, (Args{"--reason", "via kesp-ui", "--pipe", "p", "enable"}));
  EXPECT_EQ(message(), "Done: kesp enable.");
}

// Runs the jobs it holds newest first, as a slow older job would end after a newer one.
class NewestFirstRunner final : public runtime::BackgroundRunner {
 public:
  // Only stores the job; nothing runs until the test says so.
  void run(std::function<void()> job) override { jobs_.push_back(std::move(job)); }
  void run_newest_first() {
    // The list is moved out first, so a job queued by a running one lands in the next batch and
    // does not disturb this loop.
    auto jobs = std::move(jobs_);
    jobs_.clear();
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) (*it)();
  }

 private:
  std::vector<std::function<void()>> jobs_;
};

TEST_F(KespAppSystemTest, AnOlderServiceQueryThatEndsLastIsNotKept) {
  NewestFirstRunner runner;
  f.services.background = &runner;
  service::ServiceStatus stopped;
  stopped.state = ServiceState::Stopped;
  service::ServiceStatus running = stopped;
  running.state = ServiceState::Running;
  int calls = 0;
  f.services.query_service = [&]() -> service::QueryAnswer {
    // Counts calls as they run, not as they were asked for: the first to run answers "running",
    // later ones "stopped".
    return ++calls == 1 ? running : stopped;
  };
  app = std::make_unique<KespApp>(f.services, f.bridge, Page::Overview);
  f.settle();
  runner.run_newest_first();  // the service-state loop's first look
  f.settle();
  // Starts the count afresh after the first look, so the next query to run is again the one that
  // answers "running".
  calls = 0;
  app->refresh_service_info();  // before a restart: will answer "stopped", last
  app->refresh_service_info();  // after it: answers "running" first
  // The second refresh runs first and gets "running"; the first refresh runs last and gets
  // "stopped". Its serial is no longer the latest, so its answer is dropped. Without that check
  // the window would end on "stopped".
  runner.run_newest_first();
  f.settle();
  ASSERT_TRUE(app->service_info());
  EXPECT_EQ(*app->service_info(), service::QueryAnswer(running));
}

TEST_F(KespAppSystemTest, ARegistrationChangeChecksAgainAfterACheckThatWasRunning) {
  loaded(Page::System);
  // The baseline, since loading the System page may have checked already.
  const int checks = f.ai_checks;
  app->system_page().check_ai_clients();  // waits in the runner
  EXPECT_TRUE(app->system_page().ai_clients_checking());
  app->system_page().change_ai_client(runtime::AiClient::ClaudeCode, false);
  EXPECT_TRUE(app->system_page().ai_client_changing());
  app->system_page().change_ai_client(runtime::AiClient::ClaudeDesktop,
                                      true);  // dropped while one runs
  // The change ends before the check it must not rely on.
  f.settle();
  // Only the removal went through; the change for the desktop client was refused while it ran and
  // is not made up for later.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], (Started{"code", {"remove", "/opt/kesp/kesp-mcp"}}));
  EXPECT_EQ(message(), "kesp was removed from Claude Code.");
  EXPECT_FALSE(app->status_message_is_error());
  EXPECT_FALSE(app->system_page().ai_client_changing());
  EXPECT_FALSE(app->system_page().ai_clients_checking());
  EXPECT_EQ(f.ai_checks, checks + 2);  // the running check, then the one after the change

  // Without a server path there is nothing to register, so the change never starts and the record
  // stays at one.
  server.reset();
  app->system_page().change_ai_client(runtime::AiClient::ClaudeCode, true);
  EXPECT_FALSE(app->system_page().ai_client_changing());
  f.settle();
  EXPECT_EQ(changes.size(), 1u);
}

TEST_F(KespAppSystemTest, ReviewShowsTheRulesToReviewOfEveryOwner) {
  loaded(Page::Overview);
  logic::RuleFilter filter;
  // An owner filter that would hide part of the reviews, and a query that must survive the switch.
  filter.owner = logic::RuleFilter::Owner::Foreign;
  filter.query = "kept";
  app->rules_page().set_rule_filter(filter);
  app->show_reviews();
  EXPECT_EQ(app->page(), Page::Rules);
  EXPECT_TRUE(app->rules_page().rule_filter().review_only);
  EXPECT_EQ(app->rules_page().rule_filter().owner, logic::RuleFilter::Owner::All);
  EXPECT_EQ(app->rules_page().rule_filter().query, "kept");
}

}  // namespace
}  // namespace kesp::ui::app
