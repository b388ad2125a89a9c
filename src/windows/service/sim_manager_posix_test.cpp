/*
 * Drives the simulated service manager end to end, with child processes and a record kept in a
 * temporary folder. The fixture gives each test its own folder and manager; create() registers a
 * service and reopens it with the rights the tests use, and the tests then start scripts and play
 * the process's part through attach() and report(). State passes between the calls through the
 * record, so an attach or report must come after a start and must name the pid that the start
 * gave. The two tests at the end use no fixture and check path and command-line functions alone.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "windows/service/control.hpp"
#include "windows/service/sim_manager.hpp"

namespace kesp::windows::service::sim {
namespace {

namespace fs = std::filesystem;

bool running_as_root() { return ::geteuid() == 0; }

class SimManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Changes of the manager need administrator rights, here root (as in CI).
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    // The pid and the test's name keep test programs that run at the same time, and the tests
    // within one of them, out of each other's folders.
    root_ = fs::temp_directory_path() /
            ("kesp-sim-services-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    if (!root_.empty()) fs::remove_all(root_);
    fs::create_directories(root_);
    // Set outright because the umask shapes what create_directories makes, and the manager refuses
    // a folder that others may write.
    fs::permissions(root_, fs::perms(0755));
    record_ = root_ / "services.json";
    sys_ = open_manager_at(record_);
  }
  void TearDown() override {
    // The services are children of the test program, so each must also be waited for after the
    // kill, or it stays a zombie until the program ends.
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // TearDown runs even when SetUp skipped the test; root_ is still empty then and there is
    // nothing to remove.
    if (!root_.empty()) fs::remove_all(root_);
  }

  // A program that writes its arguments and the record variable, then stays or ends.
  fs::path script(const std::string& name, bool stays) {
    const fs::path p = root_ / name;
    // The temporary stream closes at the end of the statement, so the script is complete and no
    // longer open for writing when it is run. With exec, sleep takes over the shell's pid, so a
    // signal to the recorded pid ends the program itself and leaves no child behind.
    std::ofstream(p) << "#!/bin/sh\necho \"args=$*\" \"record=$KESP_SERVICE_RECORD\"\n"
                     // A script that ends waits for its go file, so the test sees it run first.
                     << (stays ? "exec sleep 600\n"
                               : "while [ ! -e \"$0.go\" ]; do sleep 0.01; done\nexit 0\n");
    fs::permissions(p, fs::perms(0755));
    return p;
  }

  // Uses EXPECT rather than ASSERT because ASSERT macros work only in functions that return void.
  // The handle from create_service is dropped in favour of one opened with the rights the tests
  // need.
  std::unique_ptr<ServiceHandle> create(const fs::path& program) {
    auto manager = sys_->open_manager(kManagerConnect | kManagerCreateService);
    EXPECT_TRUE(manager);
    CreateSpec spec{"kesp", std::string(kDisplayName), service_command_line(program.string()),
                    kAutoStart};
    auto created = (*manager)->create_service(spec);
    EXPECT_TRUE(created) << created.error().message;
    return open_all();
  }

  // Gives null when the open fails, so callers check the result before they use it. The manager
  // handle ends with this function while the service handle lives on.
  std::unique_ptr<ServiceHandle> open_all() {
    auto manager = sys_->open_manager(kManagerConnect);
    auto s = (*manager)->open_service("kesp", kServiceQueryConfig | kServiceChangeConfig |
                                                  kServiceQueryStatus | kServiceStart |
                                                  kServiceStop | kDelete);
    EXPECT_TRUE(s) << s.error().message;
    return s ? std::move(*s) : nullptr;
  }

  // A failed query gives RawStatus{}, which is also what a service that was never started reports;
  // the EXPECT is what tells the two apart.
  RawStatus query(ServiceHandle& s) {
    auto st = s.query_status();
    EXPECT_TRUE(st) << st.error().message;
    return st ? *st : RawStatus{};
  }

  fs::path root_;
  fs::path record_;
  std::unique_ptr<ServiceSystem> sys_;
  // Pids that TearDown must end. A test that reaps its process itself does not add it here.
  std::vector<pid_t> started_;
};

TEST_F(SimManagerTest, ServicesAreRecordedCreatedOnceAndRemoved) {
  auto service = create("/opt/kesp/kesp-service");
  ASSERT_TRUE(service);
  auto config = service->query_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->command_line, "\"/opt/kesp/kesp-service\" run");
  EXPECT_EQ(config->start_type, kAutoStart);
  EXPECT_EQ(query(*service), RawStatus{});

  auto manager = sys_->open_manager(kManagerConnect | kManagerCreateService);
  // Display name and command line differ from the first service, so it is the name alone that
  // clashes.
  auto again = (*manager)->create_service({"kesp", "x", "\"/x\" run", kAutoStart});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, kErrorServiceExists);

  ASSERT_TRUE(service->change_start_type(kDisabledStart));
  EXPECT_EQ(service->query_config()->start_type, kDisabledStart);
  EXPECT_EQ(service->change_start_type(0).error().code, kErrorInvalidParameter);
  // A disabled service does not start.
  EXPECT_EQ(service->start().error().code, kErrorServiceDisabled);
  EXPECT_EQ(service->control_stop().error().code, kErrorServiceNotActive);

  // Readable by everyone, written by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(record_.c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so those must be clear
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0644U);

  ASSERT_TRUE(service->remove());
  auto gone = (*manager)->open_service("kesp", kServiceQueryStatus);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, kErrorServiceDoesNotExist);
  // Through the tools: not installed.
  auto none = status(*sys_);
  // Not installed is a successful answer without a value: the outer check is for the call, the
  // inner one for the service.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(SimManagerTest, AStartedProcessReportsUntilItEnds) {
  auto service = create(script("svc.sh", true));
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->start());
  RawStatus s = query(*service);
  // The script never attaches or reports, so the service stays at start pending until the test
  // speaks for it.
  EXPECT_EQ(s.state, kStateStartPending);
  // Must stop the test on 0: TearDown would pass it to kill(), where 0 means the whole process
  // group, the test program included.
  ASSERT_NE(s.pid, 0U);
  started_.push_back(static_cast<pid_t>(s.pid));
  EXPECT_EQ(service->start().error().code, kErrorServiceAlreadyRunning);
  // Start pending accepts no stop.
  EXPECT_EQ(service->control_stop().error().code, kErrorServiceCannotAcceptControl);

  // Only the started process may speak for the service.
  EXPECT_EQ(attach(record_, "kesp", s.pid + 1).error().code, kErrorFailedServiceControllerConnect);
  EXPECT_EQ(attach(record_, "other", s.pid).error().code, kErrorFailedServiceControllerConnect);
  ASSERT_TRUE(attach(record_, "kesp", s.pid));
  RawStatus running;
  running.state = kStateRunning;
  running.controls_accepted = kAcceptStop | kAcceptShutdown;
  // The refused report must leave the state alone; the accepted one after it is what moves the
  // service to running.
  EXPECT_FALSE(report(record_, "kesp", s.pid + 1, running));
  ASSERT_TRUE(report(record_, "kesp", s.pid, running));
  const std::uint32_t pid = s.pid;
  s = query(*service);
  EXPECT_EQ(s.state, kStateRunning);
  EXPECT_EQ(s.controls_accepted, kAcceptStop | kAcceptShutdown);
  EXPECT_EQ(s.pid, pid);

  // The stop control is SIGTERM; the script dies of it without a report: a zombie is stopped,
  // with the code of a process that ended unexpectedly.
  ASSERT_TRUE(service->control_stop());
  siginfo_t info{};
  // Waits until the process has really ended, so the query cannot still find it alive. WNOWAIT
  // leaves it unreaped, which makes the query meet a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(info.si_status, SIGTERM);
  s = query(*service);
  EXPECT_EQ(s.state, kStateStopped);
  EXPECT_EQ(s.win32_exit_code, kErrorProcessAborted);
  EXPECT_EQ(s.pid, 0U);
}

TEST_F(SimManagerTest, TheProcessGetsTheRecordAndWritesItsOutputBesideIt) {
  auto service = create(script("once.sh", false));
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->start());
  const RawStatus s = query(*service);
  ASSERT_NE(s.pid, 0U);
  // The script polls for "$0.go", which is this path. Creating it only after the query ensures
  // that the pid was read while the process ran.
  std::ofstream(root_ / "once.sh.go").flush();
  // Besides reaping the child, the wait ensures that all its output is in the log before the log
  // is read.
  ASSERT_EQ(::waitpid(static_cast<pid_t>(s.pid), nullptr, 0), static_cast<pid_t>(s.pid));
  std::ifstream log(log_path(record_, "kesp"));
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_EQ(text.str(), "args=run record=" + record_.string() + "\n");
  // Reaped and gone: stopped, and a stop that finds it so says the service is not active.
  EXPECT_EQ(query(*service).state, kStateStopped);
  EXPECT_EQ(service->control_stop().error().code, kErrorServiceNotActive);
}

TEST_F(SimManagerTest, AProgramThatCannotRunFailsTheStart) {
  // Creating the service succeeds although the program is absent; only the start looks for it, and
  // start() itself returns the failure.
  auto service = create(root_ / "missing");
  ASSERT_TRUE(service);
  auto started = service->start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, kErrorFileNotFound);
  EXPECT_EQ(query(*service).state, kStateStopped);
}

TEST_F(SimManagerTest, UnsafeRecordsAndFoldersAreRefused) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& record)> spoil;
  };
  const std::vector<Case> cases = {
      {"record others may write", [](const fs::path& r) { fs::permissions(r, fs::perms(0666)); }},
      {"record is a link",
       [](const fs::path& r) {
         // The link leads to the same valid content, so the refusal can only come from the link.
         fs::rename(r, r.string() + ".real");
         fs::create_symlink(r.string() + ".real", r);
       }},
      {"lock is a link",
       [](const fs::path& r) {
         const fs::path lock = r.string() + ".lock";
         fs::remove(lock);
         fs::create_symlink(r, lock);
       }},
      {"folder others may write",
       [](const fs::path& r) { fs::permissions(r.parent_path(), fs::perms(0777)); }},
  };
  for (const auto& c : cases) {
    // A folder for each case, so that what one case spoils does not reach the next.
    const fs::path folder = root_ / c.name;
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
    const fs::path record = folder / "services.json";
    auto sys = open_manager_at(record);
    {
      // The service is created first, so that a record exists and only the spoiling can make the
      // status fail; the handles are closed before that.
      auto manager = sys->open_manager(kManagerConnect | kManagerCreateService);
      ASSERT_TRUE(manager);
      ASSERT_TRUE((*manager)->create_service({"kesp", "k", "\"/bin/true\" run", kAutoStart}));
    }
    c.spoil(record);
    auto found = status(*sys);
    // A refused record has to be an error, not the empty answer that means not installed.
    ASSERT_FALSE(found) << c.name;
    EXPECT_NE(found.error().message.find("(os error 5)"), std::string::npos)
        << found.error().message;
  }
}

// As a user without rights (a child process as uid 65534): the status reads, nothing changes.
TEST_F(SimManagerTest, WithoutRightsOnlyTheStatusReads) {
  ASSERT_TRUE(create("/opt/kesp/kesp-service"));
  // The child leaves only through _exit: returning would run TearDown and remove the folder under
  // the parent, and a failed assertion would be lost with the child. The codes 10 to 15 tell the
  // parent which step failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process no longer has the right to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    auto sys = open_manager_at(record_);
    auto manager = sys->open_manager(kManagerConnect | kManagerCreateService);
    if (manager || manager.error().code != kErrorAccessDenied) ::_exit(11);
    auto source = sys->register_event_source();
    if (source || source.error().code != kErrorAccessDenied) ::_exit(12);
    auto connected = sys->open_manager(kManagerConnect);
    if (!connected) ::_exit(13);
    auto control = (*connected)->open_service("kesp", kServiceStart | kServiceQueryStatus);
    if (control || control.error().code != kErrorAccessDenied) ::_exit(14);
    auto found = status(*sys);
    if (!found || !*found || (*found)->state != ServiceState::Stopped) ::_exit(15);
    ::_exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "the step that failed: " << WEXITSTATUS(wstatus);
}

TEST(SimRecordPath, TheVariableElseTheDataRoot) {
  struct Case {
    const char* variable;  // KESP_SIM_SERVICES; null: unset
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"/srv/t/services.json", "/srv/t/services.json"},
      {"", "/srv/pd/kesp-sim-services.json"},
      {nullptr, "/srv/pd/kesp-sim-services.json"},
  };
  const char* old_data = std::getenv("ProgramData");
  // Copied because setenv may invalidate the text that getenv returned; old_data is later only
  // compared with null.
  const std::string saved_data = old_data != nullptr ? old_data : "";
  ::setenv("ProgramData", "/srv/pd", 1);
  for (const auto& c : cases) {
    if (c.variable != nullptr) {
      ::setenv("KESP_SIM_SERVICES", c.variable, 1);
    } else {
      ::unsetenv("KESP_SIM_SERVICES");
    }
    EXPECT_EQ(default_record_path(), c.want) << (c.variable ? c.variable : "(unset)");
  }
  ::unsetenv("KESP_SIM_SERVICES");
  if (old_data != nullptr) {
    ::setenv("ProgramData", saved_data.c_str(), 1);
  } else {
    ::unsetenv("ProgramData");
  }
  EXPECT_EQ(log_path("/srv/t/services.json", "kesp"), fs::path("/srv/t/services-kesp.log"));
}

TEST(SimCommandLine, WordsAndQuotes) {
  // Runs of spaces and a trailing space make no empty words, but an empty pair of quotes does make
  // one.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"\"/opt/kesp x/kesp-service\" run", {"/opt/kesp x/kesp-service", "run"}},
      {"/bin/true  run ", {"/bin/true", "run"}},
      {"\"\" run", {"", "run"}},
      {"", {}},
  };
  for (const auto& [line, words] : cases) EXPECT_EQ(split_command_line(line), words) << line;
}

}  // namespace
}  // namespace kesp::windows::service::sim
