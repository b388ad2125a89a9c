/*
 * Runs the service handlers from parsed words to printed text against a simulated manager that
 * keeps its services in a JSON file. The fixture gives each test its own folder, with a fake
 * service program, a record file and a data directory that does not exist yet, and a Machine whose
 * prompt, rights and reset a test can replace. Most tests go through run_words, which covers
 * parsing, the rights check and printing; some call install and uninstall directly to leave the
 * reset out or to set the scene. Checks on the record file and the data directory show whether a
 * refused command left anything behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/args/testing/parse_words.hpp"
#include "cli/commands/service.hpp"
#include "cli/output.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "windows/service/control.hpp"
#include "windows/service/sim_manager.hpp"

namespace kesp::cli::commands::service {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

// The handlers against the stand-in service manager in a private record.
class ServiceCommands : public ::testing::Test {
 protected:
  // A skip here leaves the test body out, but TearDown still runs; that is why it must cope with
  // an empty root_ and a zero pid_.
  void SetUp() override {
    // Changes of the manager need administrator rights, here root (as in CI).
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // The process id and the test name keep runs in parallel out of each other's folders.
    root_ = fs::temp_directory_path() /
            ("kesp-service-commands-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left its folder behind.
    if (!root_.empty()) fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::permissions(root_, fs::perms(0755));
    // exec lets sleep take over the shell's process, so the pid the manager reports is the one
    // that TearDown has to kill. The script never talks to the manager.
    std::ofstream(root_ / "bin" / "kesp-service") << "#!/bin/sh\nexec sleep 600\n";
    fs::permissions(root_ / "bin" / "kesp-service", fs::perms(0755));
    record_ = root_ / "services.json";
    sys_ = ws::sim::open_manager_at(record_);
    machine_.sys = sys_.get();
    // The name is noted before the answer, so refused checks are counted too.
    machine_.require_admin = [this](std::string_view name) -> CliStatus {
      admin_checks_.emplace_back(name);
      if (elevated_) return {};
      return std::unexpected(CliError::admin("not elevated"));
    };
    machine_.confirm = [](std::string_view) { return true; };
    // No file called kesp exists in bin. Install only takes the folder from this path and looks
    // for kesp-service there.
    machine_.current_exe = [this] { return (root_ / "bin" / "kesp").string(); };
    // Deliberately not created: several tests take its absence as proof that install stopped in
    // time.
    machine_.data_dir = root_ / "data" / "kesp";
    output::redirect(&out_, &err_);
  }
  void TearDown() override {
    // The output must stop pointing at out_ and err_ before the fixture that holds them is
    // destroyed.
    output::restore_streams();
    // The zero check matters, because kill with pid 0 signals the whole process group, this test
    // included. The wait afterwards reaps the killed child.
    if (pid_ != 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Clears out_ before each command, so a test compares the output of its last command alone. A
  // parse failure is recorded with EXPECT, since ASSERT cannot be used in a function that returns
  // a value, and the success returned then is only a filler.
  CliStatus run_words(const std::vector<std::string>& words, bool json_mode = false) {
    auto p = cli::testing::parse_words<ServiceCommand>(TopCommand::Service, words);
    EXPECT_TRUE(p.record) << p.exit.err;
    if (!p.record) return {};
    CliContext ctx;
    ctx.json = json_mode;
    out_.str("");
    return run_command(ctx, *p.record, machine_);
  }

  fs::path root_;
  fs::path record_;
  std::unique_ptr<ws::ServiceSystem> sys_;
  Machine machine_;
  bool elevated_ = true;
  std::vector<std::string> admin_checks_;
  std::ostringstream out_;
  std::ostringstream err_;
  pid_t pid_ = 0;
};

TEST_F(ServiceCommands, StatusOfAServiceThatIsNotInstalled) {
  // Rights are refused for the whole test, so both forms of status must succeed without asking for
  // them.
  elevated_ = false;
  ASSERT_TRUE(run_words({"status"}));
  EXPECT_EQ(out_.str(), "service 'kesp' is not installed\n");
  ASSERT_TRUE(run_words({"status"}, true));
  EXPECT_EQ(out_.str(), "{\n  \"installed\": false\n}\n");
  EXPECT_TRUE(admin_checks_.empty());  // status needs no rights
}

TEST_F(ServiceCommands, InstallResolvesTheProgramAndRecordsItOnce) {
  // Install reports the resolved path, and the temporary folder may itself lie behind a link, so
  // the expected text must be resolved as well.
  const std::string program = fs::canonical(root_ / "bin" / "kesp-service").string();
  ASSERT_TRUE(run_words({"install"}));
  EXPECT_EQ(out_.str(),
            "installed service 'kesp' (" + program + "); start it with 'kesp service start'\n");
  EXPECT_TRUE(fs::is_directory(machine_.data_dir));
  // Exactly one check for one command, under the name of the group and not of the subcommand.
  EXPECT_EQ(admin_checks_, std::vector<std::string>{"kesp service"});

  ASSERT_TRUE(run_words({"status"}));
  // The binary is the full command line: the path in quotes, then the argument run. There is no
  // pid line because the service is stopped.
  EXPECT_EQ(out_.str(),
            "service:    kesp\n"
            "state:      stopped\n"
            "start type: automatic\n"
            "binary:     \"" +
                program + "\" run\n");
  ASSERT_TRUE(run_words({"status"}, true));
  // "installed" is added after the status has been turned into a value, so it comes last.
  EXPECT_EQ(out_.str(),
            "{\n  \"state\": \"stopped\",\n  \"start_type\": \"auto\",\n"
            "  \"binary\": \"\\\"" +
                program +
                "\\\" run\",\n"
                "  \"installed\": true\n}\n");

  // A second install says what is there, with its own code.
  auto again = run_words({"install", "--binary", program});
  // The same program given by --binary still conflicts: what counts is the service name, not the
  // path.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code_text(), "E_CONFLICT");
  EXPECT_EQ(again.error().exit_code(), 1);
  EXPECT_EQ(again.error().message(), "the service 'kesp' is already installed");
  EXPECT_EQ(json::dump(again.error().details()),
            R"({"kind":"service","id":"kesp","hint":"kesp service status"})");
}

// After a reset the service runs but changes nothing until 'kesp enable': an install says so.
TEST_F(ServiceCommands, InstallSaysWhenKespIsDisabled) {
  const std::string installed = "installed service 'kesp' (" +
                                fs::canonical(root_ / "bin" / "kesp-service").string() +
                                "); start it with 'kesp service start'";
  const std::string disabled =
      "; kesp is disabled (after a reset): turn it on with 'kesp enable' once the service runs";
  // Each of the two sources is tried on its own. The last row has a state that says enabled, so
  // only the request file can bring the note; the first shows that a missing state does not count
  // as disabled.
  const struct {
    const char* name;
    const char* state;     // state.json, or none
    bool reset_requested;  // reset-request.json beside it
    bool says_disabled;
  } cases[] = {
      {"no state yet", nullptr, false, false},
      {"enabled", R"({"schema_version":1,"settings":{"enabled":true}})", false, false},
      {"disabled by a reset", R"({"schema_version":1,"settings":{"enabled":false}})", false, true},
      {"a reset asked for", R"({"schema_version":1,"settings":{"enabled":true}})", true, true},
  };
  for (const auto& c : cases) {
    // Every case starts afresh. With the record left in place, the second install would end in a
    // conflict instead of the message under test.
    fs::remove_all(machine_.data_dir);
    fs::remove(record_);
    fs::create_directories(machine_.data_dir);
    if (c.state != nullptr) std::ofstream(machine_.data_dir / "state.json") << c.state;
    if (c.reset_requested) std::ofstream(machine_.data_dir / "reset-request.json") << "{}\n";
    ASSERT_TRUE(run_words({"install"})) << c.name;
    EXPECT_EQ(out_.str(), installed + (c.says_disabled ? disabled : "") + "\n") << c.name;
  }
}

// What install sets aside is told a line each, and for many in one line with the count and the
// folder that keeps them.
TEST_F(ServiceCommands, InstallTellsWhatItSetAsideInRealLines) {
  const std::string installed = "installed service 'kesp' (" +
                                fs::canonical(root_ / "bin" / "kesp-service").string() +
                                "); start it with 'kesp service start'\n";
  // 10 and 11 lie on either side of the limit: up to ten entries are named one by one, from eleven
  // on a single line sums them up.
  for (const std::size_t planted :
       {std::size_t{2}, std::size_t{10}, std::size_t{11}, std::size_t{500}}) {
    fs::remove_all(machine_.data_dir);
    fs::remove(record_);
    fs::create_directories(machine_.data_dir);
    for (std::size_t i = 0; i < planted; ++i) {
      // Starting at 1000 keeps all numbers four digits long, up to 1499 for 500 files, so sorting
      // by name equals sorting by number and planted-1000 is expected first.
      const fs::path file = machine_.data_dir / ("planted-" + std::to_string(1000 + i) + ".json");
      std::ofstream(file) << "{}";
      fs::permissions(file, fs::perms(0666));
    }
    ASSERT_TRUE(run_words({"install"})) << planted;
    const std::string out = out_.str();
    // Looks for a backslash followed by the letter n, which would mean that the line breaks were
    // escaped for printing instead of splitting the message.
    EXPECT_EQ(out.find("\\n"), std::string::npos) << planted;
    ASSERT_TRUE(out.ends_with(installed)) << out;
    // What remains is the part before the closing sentence, that is, the alerts alone.
    const std::string told = out.substr(0, out.size() - installed.size());
    std::vector<std::string> lines;
    std::istringstream in(told);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (planted <= 10) {
      ASSERT_EQ(lines.size(), planted) << told;
      EXPECT_TRUE(lines[0].starts_with("moved planted-1000.json out of the data folder, unused: "))
          << lines[0];
      EXPECT_TRUE(lines[0].ends_with("for an administrator to check")) << lines[0];
    } else {
      ASSERT_EQ(lines.size(), 1U) << told;
      EXPECT_TRUE(lines[0].starts_with(
          "moved " + std::to_string(planted) +
          " entries out of the data folder, unused: none could be trusted; they are kept in "
          "untrusted/"))
          << lines[0];
      EXPECT_TRUE(lines[0].ends_with(
          " for an administrator to check, and the service log names each and why"))
          << lines[0];
      // Cuts the folder out of the sentence, from "untrusted/" up to the next space, and checks
      // that it really exists below the data directory.
      const std::string folder = lines[0].substr(lines[0].find("untrusted/"));
      EXPECT_TRUE(fs::is_directory(machine_.data_dir / folder.substr(0, folder.find(' '))))
          << folder;
    }
  }
}

// One path is missing at the root, the other is a missing file in a folder that exists. Both fail
// while being resolved, so the message shows the path as typed.
TEST_F(ServiceCommands, AProgramThatCannotBeResolvedCreatesNothing) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"install", "--binary", "/nope"},
        std::vector<std::string>{"install", "--binary", (root_ / "bin" / "x").string()}}) {
    auto r = run_words(words);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(r.error().message(), words[2] + ": No such file or directory (os error 2)");
  }
  EXPECT_FALSE(fs::exists(machine_.data_dir));
  // Opening the simulated manager in SetUp does not write the record, so a file here could only
  // come from the command.
  EXPECT_FALSE(fs::exists(record_));
}

// The manager would record any file and fail only at the start; the install refuses at once.
TEST_F(ServiceCommands, AFileThatIsNoProgramCreatesNothing) {
  std::ofstream(root_ / "bin" / "notes.txt") << "not a program\n";
  fs::permissions(root_ / "bin" / "notes.txt", fs::perms(0644));
  // The two rows meet the two checks of not_a_program: a regular file without execute bits, and a
  // directory, which is refused by its type before its permissions are looked at.
  const struct {
    fs::path binary;
    std::string why;
  } cases[] = {
      {root_ / "bin" / "notes.txt", "not an executable program (no execute permission)"},
      {root_ / "bin", "not a program file"},
  };
  for (const auto& c : cases) {
    auto r = run_words({"install", "--binary", c.binary.string()});
    ASSERT_FALSE(r) << c.binary;
    EXPECT_EQ(r.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(r.error().message(), c.binary.string() + ": " + c.why);
  }
  EXPECT_FALSE(fs::exists(machine_.data_dir));
  EXPECT_FALSE(fs::exists(record_));
}

// The link points to a directory that exists, so the refusal is due to the link and not to a
// missing target.
TEST_F(ServiceCommands, ADataDirectoryThatIsALinkStopsTheInstall) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directories(machine_.data_dir.parent_path());
  fs::create_directory_symlink(root_ / "elsewhere", machine_.data_dir);
  auto r = run_words({"install"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CliError::Kind::Local);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the text is left open.
  EXPECT_EQ(r.error().message().rfind("cannot protect " + machine_.data_dir.string() + ": ", 0), 0U)
      << r.error().message();
  EXPECT_FALSE(fs::exists(record_));  // nothing registered after the refusal
}

TEST_F(ServiceCommands, EveryCommandButStatusNeedsAdministratorRights) {
  elevated_ = false;
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"install"},
                                             {"uninstall", "--yes"},
                                             {"start"},
                                             {"stop"},
                                             {"restart"},
                                             {"enable"},
                                             {"disable"},
                                             {"startup", "manual"}}) {
    auto r = run_words(words);
    ASSERT_FALSE(r) << words[0];
    EXPECT_EQ(r.error().kind(), CliError::Kind::Admin) << words[0];
  }
  // Eight commands with one check each: none skips the check, and none asks twice.
  EXPECT_EQ(admin_checks_.size(), 8U);
  EXPECT_FALSE(fs::exists(record_));
}

// Without a service, each of these must pass on the manager's not-found code rather than a general
// error. The second half then runs the start types on an installed service.
TEST_F(ServiceCommands, StartTypesAndWhatANotInstalledServiceSays) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> not_installed = {
      {{"start"}, "the service 'kesp' is not installed"},
      {{"stop"}, "the service 'kesp' is not installed"},
      {{"restart"}, "the service 'kesp' is not installed"},
      {{"enable"}, "the service 'kesp' is not installed"},
      {{"disable"}, "the service 'kesp' is not installed"},
      {{"startup", "auto"}, "the service 'kesp' is not installed"},
  };
  for (const auto& [words, message] : not_installed) {
    auto r = run_words(words);
    ASSERT_FALSE(r) << words[0];
    EXPECT_EQ(r.error().code_text(), "E_NOT_FOUND") << words[0];
    EXPECT_EQ(r.error().exit_code(), 1) << words[0];
    EXPECT_EQ(r.error().message(), message);
    // The hint points to install here, while the conflict of a second install points to status.
    EXPECT_EQ(json::dump(r.error().details()),
              R"({"kind":"service","id":"kesp","hint":"kesp service install"})");
  }
  ASSERT_TRUE(run_words({"install"}));
  // auto stands last on purpose: the disable further down then has a start type to change.
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"manual", "start type manual"},
      {"disabled", "start type disabled"},
      {"auto", "start type automatic"},
  };
  for (const auto& [kind, line] : kinds) {
    ASSERT_TRUE(run_words({"startup", kind}, true));
    EXPECT_EQ(out_.str(), "{\n  \"message\": \"" + line + "\"\n}\n");
  }
  // Disable of a stopped service: the stop has nothing to do, the start type changes.
  ASSERT_TRUE(run_words({"disable"}));
  EXPECT_EQ(out_.str(),
            "service is not running; start type disabled (it no longer starts with Windows)\n");
  // Asks the manager itself, so the check does not rest on the printed text alone.
  auto status = ws::status(*sys_);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->start_type, ws::StartType::Disabled);
  // A disabled service does not start.
  ASSERT_TRUE(run_words({"startup", "disabled"}));
  // Goes through the start command, which does not touch the start type, unlike enable, which
  // would set it to automatic first.
  auto start = run_words({"start"});
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().message().rfind("cannot start the service: ", 0), 0U)
      << start.error().message();
}

TEST_F(ServiceCommands, UninstallAsksThenResetsThenRemoves) {
  // Called directly, so this setup needs neither parsing nor the rights check.
  ASSERT_TRUE(install(std::nullopt, machine_));
  std::vector<std::string> asked;
  bool answer = false;
  // The lambdas hold references to answer and reset_result, so assigning to these later changes
  // the next run without replacing the lambdas.
  machine_.confirm = [&](std::string_view q) {
    asked.emplace_back(q);
    return answer;
  };
  int resets = 0;
  CliStatus reset_result;
  machine_.reset = [&](const CliContext&) -> CliStatus {
    ++resets;
    output::out() << "the report\n";
    return reset_result;
  };
  // True only when the query worked and found a service; a failed query counts as not installed.
  auto installed = [&] {
    auto s = ws::status(*sys_);
    return s && *s;
  };
  // Declined: nothing happens.
  auto declined = run_words({"uninstall"});
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().kind(), CliError::Kind::Usage);
  EXPECT_EQ(declined.error().message(), "aborted");
  EXPECT_EQ(asked, std::vector<std::string>{
                       "Remove all kesp firewall rules, disable kesp and uninstall the service?"});
  // The question comes before the reset, so a refusal must leave the count at zero.
  EXPECT_EQ(resets, 0);
  // A failed reset keeps the service.
  answer = true;
  reset_result = std::unexpected(CliError::local("1 rule(s) could not be removed"));
  auto failed = run_words({"uninstall"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "1 rule(s) could not be removed");
  // uninstall is not reached after a failed reset, so the service is still registered.
  EXPECT_TRUE(installed());
  // The report first, then the removal; --yes asks nothing.
  reset_result = {};
  ASSERT_TRUE(run_words({"uninstall", "--yes"}, true));
  // Two questions, from the declined run and the failed one; --yes adds none. The two resets below
  // are the failed one and this last one, as the declined run never got that far.
  EXPECT_EQ(asked.size(), 2U);
  EXPECT_EQ(resets, 2);
  // The reset writes its report straight to the output, so even with JSON it stands as plain text
  // before the object.
  EXPECT_EQ(out_.str(), "the report\n{\n  \"message\": \"service removed; data stays in " +
                            machine_.data_dir.string() + "\"\n}\n");
  EXPECT_FALSE(installed());
}

// The reset disables kesp: without a service to remove it must not run at all.
TEST_F(ServiceCommands, UninstallWithoutAServiceChangesNothing) {
  int asks = 0;
  int resets = 0;
  machine_.confirm = [&](std::string_view) {
    ++asks;
    return true;
  };
  machine_.reset = [&](const CliContext&) -> CliStatus {
    ++resets;
    return {};
  };
  // Both forms are needed: the bare one would ask and the other would go straight to the reset if
  // the check for the service did not come first.
  for (const auto& words :
       std::vector<std::vector<std::string>>{{"uninstall", "--yes"}, {"uninstall"}}) {
    auto r = run_words(words);
    ASSERT_FALSE(r) << words.size();
    EXPECT_EQ(r.error().code_text(), "E_NOT_FOUND");
    EXPECT_EQ(r.error().message(), "service 'kesp' is not installed; nothing was changed");
    EXPECT_EQ(r.error().exit_code(), 1);
  }
  EXPECT_EQ(asks, 0);
  EXPECT_EQ(resets, 0);
  // The refusal travels back as an error value; nothing is printed on the way.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ServiceCommands, UninstallDeletesEvenWhenTheStopFailed) {
  ASSERT_TRUE(install(std::nullopt, machine_));
  // Started but not yet reporting: a stop control is refused.
  {
    // The inner block closes the manager and the handle before uninstall opens its own.
    auto manager = sys_->open_manager(ws::kManagerConnect);
    auto handle = (*manager)->open_service("kesp", ws::kServiceStart | ws::kServiceQueryStatus);
    ASSERT_TRUE(handle);
    // Started through the raw handle, so the test goes on while the service has not yet reported
    // that it runs.
    ASSERT_TRUE((*handle)->start());
    // Kept for TearDown: uninstall cannot stop this process, so it would outlive the test.
    pid_ = static_cast<pid_t>((*handle)->query_status()->pid);
  }
  // Called directly to test the removal on its own, without the reset that run_command puts before
  // it.
  auto r = uninstall(machine_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CliError::Kind::Local);
  EXPECT_EQ(r.error().message().rfind("the service is deleted, but it could not be stopped first: "
                                      "cannot stop the service: ",
                                      0),
            0U)
      << r.error().message();
  auto status = ws::status(*sys_);
  ASSERT_TRUE(status);
  // The query succeeds but is empty: the service is gone although uninstall returned an error.
  EXPECT_FALSE(*status);
  // The simulated manager keeps event sources in the same record, so the file's text shows whether
  // the source was removed as well.
  std::ifstream in(record_);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("EventMessageFile"), std::string::npos) << text.str();

  // Nothing left: the open finds no service, and the event-log key is not touched again.
  auto again = uninstall(machine_);
  ASSERT_FALSE(again);
  // The failed stop here is a not-found and does not count as a failed stop; the code comes from
  // opening the service, where the first run ended in a Local error.
  EXPECT_EQ(again.error().code_text(), "E_NOT_FOUND");
  EXPECT_EQ(again.error().message(), "the service 'kesp' is not installed");
}

// The plain case: a service that never ran gives no stop failure, so the result is the success
// text.
TEST_F(ServiceCommands, UninstallOfAStoppedServiceRemovesIt) {
  ASSERT_TRUE(install(std::nullopt, machine_));
  auto r = uninstall(machine_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "service removed; data stays in " + machine_.data_dir.string());
  // The data directory made by install must survive, as the message promises.
  EXPECT_TRUE(fs::is_directory(machine_.data_dir));
}

}  // namespace
}  // namespace kesp::cli::commands::service
