// The result pipe as a Unix socket in a private socket folder (KESP_PIPE_DIR), and whole runs
// of the stand-in program ui-elevation-helper, built beside this test.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/api/result_pipe.hpp"
#include "core/testing/temp_dir.hpp"
#include "ui/admin/admin.hpp"
#include "ui/cli/locate.hpp"
#include "ui/testing/scoped_env.hpp"

namespace kesp::ui::admin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class AdminPosix : public ::testing::Test {
 protected:
  AdminPosix()
      : dir_("kua-"), pipes_(dir_.path() / "p"), env_dir_("KESP_PIPE_DIR", pipes_.string()) {}

  fs::path socket_of(std::string_view name) const {
    return pipes_ / std::string(name.substr(std::string_view("\\\\.\\pipe\\").size()));
  }

  // Writes `bytes` to the result socket of `name` as a writer would.
  bool write_to(std::string_view name, std::string_view bytes) const {
    const std::string path = socket_of(name).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return false;
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
  }

  core::testing::TempDir dir_;
  fs::path pipes_;
  testing::ScopedEnv env_dir_;
};

TEST_F(AdminPosix, ResultPipeTakesTheWritersLineAndPid) {
  const std::string name = result_pipe_name();
  auto pipe = ResultPipe::create(name);
  ASSERT_TRUE(pipe) << pipe.error();
  struct stat st {};
  ASSERT_EQ(::lstat(socket_of(name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(pipes_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // One instance: the name cannot be made twice.
  EXPECT_FALSE(ResultPipe::create(name));

  ASSERT_TRUE(write_to(name, "{\"ok\":true}\n"));
  auto report = (*pipe)->wait(2s);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->text, "{\"ok\":true}\n");
  EXPECT_EQ(report->writer_pid, static_cast<std::uint32_t>(::getpid()));
  // Nobody else reaches it once the writer is in.
  EXPECT_FALSE(fs::exists(socket_of(name)));
  EXPECT_FALSE(write_to(name, "{\"ok\":true}\n"));
}

TEST_F(AdminPosix, ResultPipeEdges) {
  {
    const std::string name = result_pipe_name();
    auto pipe = ResultPipe::create(name);
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(write_to(name, " \n\t\r\n"));
    auto report = (*pipe)->wait(2s);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text, std::nullopt);
  }
  {
    // Reading stops after the piece that passes 65,535 bytes.
    const std::string name = result_pipe_name();
    auto pipe = ResultPipe::create(name);
    ASSERT_TRUE(pipe);
    std::thread writer([&] { (void)write_to(name, std::string(200'000, 'x')); });
    auto report = (*pipe)->wait(5s);
    writer.join();
    ASSERT_TRUE(report && report->text);
    EXPECT_GT(report->text->size(), kMaxReport);
    EXPECT_LE(report->text->size(), kMaxReport + kReadPiece);
  }
  {
    // Nobody connects: no report within the wait; a stop ends the reader at once.
    const std::string name = result_pipe_name();
    auto pipe = ResultPipe::create(name);
    ASSERT_TRUE(pipe);
    EXPECT_EQ((*pipe)->wait(100ms), std::nullopt);
    const auto start = Clock::now();
    (*pipe)->stop();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_FALSE(fs::exists(socket_of(name)));
  }
}

// Runs of the stand-in kesp, started as the elevated start starts it here.
class AdminHelperRun : public AdminPosix {
 protected:
  AdminHelperRun() : args_file_(dir_.path() / "args.txt") {
    const auto own = cli::own_program_path();
    helper_ = fs::path(own.value_or("")).parent_path() / "ui-elevation-helper";
  }

  RunPorts ports() const {
    RunPorts p = system_ports();
    // The helper is no kesp beside kesp-ui; everything else is the system's.
    p.vet_program = [](std::string_view program) -> std::expected<std::string, std::string> {
      return std::string(program);
    };
    return p;
  }

  std::vector<std::string> recorded_args() const {
    std::ifstream in(args_file_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path args_file_;
  fs::path helper_;
};

TEST_F(AdminHelperRun, AFailureReportGivesItsMessage) {
  ASSERT_TRUE(fs::exists(helper_)) << helper_;
  const testing::ScopedEnv args("KESP_TEST_ARGS_FILE", args_file_.string());
  const testing::ScopedEnv report(
      "KESP_TEST_REPORT",
      R"({"ok":false,"exit_code":4,"error":{"code":"E_ADMIN_REQUIRED","message":"x"}})");
  const testing::ScopedEnv code("KESP_TEST_EXIT", "4");
  const std::vector<std::string> words = {"mcp", "access", "read"};
  EXPECT_EQ(run_elevated(helper_.string(), command_args("kt", words), ports()),
            AdminOutcome::failed("x"));
  const auto got = recorded_args();
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 8),
            (std::vector<std::string>{"--reason", "via kesp-ui", "--pipe", "kt", "mcp", "access",
                                      "read", "--result-pipe"}));
  EXPECT_TRUE(core::api::valid_result_pipe_name(got[8])) << got[8];
  EXPECT_FALSE(fs::exists(socket_of(got[8])));
}

TEST_F(AdminHelperRun, TheExitCodeHasTheLastWord) {
  ASSERT_TRUE(fs::exists(helper_)) << helper_;
  {
    // A report of success does not make a failed exit a success.
    const testing::ScopedEnv report("KESP_TEST_REPORT", R"({"ok":true})");
    const testing::ScopedEnv code("KESP_TEST_EXIT", "1");
    EXPECT_EQ(run_elevated(helper_.string(), {}, ports()),
              AdminOutcome::failed("kesp failed with exit code 1"));
  }
  {
    const testing::ScopedEnv report("KESP_TEST_REPORT", R"({"ok":true})");
    const testing::ScopedEnv code("KESP_TEST_EXIT", "0");
    EXPECT_EQ(run_elevated(helper_.string(), {}, ports()), AdminOutcome::success());
  }
  {
    // No report at all: the exit code alone, after the wait for it.
    const testing::ScopedEnv report("KESP_TEST_REPORT", std::nullopt);
    const testing::ScopedEnv code("KESP_TEST_EXIT", "7");
    const auto start = Clock::now();
    EXPECT_EQ(run_elevated(helper_.string(), {}, ports()),
              AdminOutcome::failed("kesp failed with exit code 7"));
    EXPECT_GE(Clock::now() - start, 1900ms);
  }
}

TEST_F(AdminHelperRun, AMissingProgramIsNotStarted) {
  const std::string missing = (dir_.path() / "kesp").string();
  EXPECT_EQ(
      run_elevated(missing, {}, ports()),
      AdminOutcome::failed("cannot start " + missing + ": No such file or directory (os error 2)"));
  // The system's vetting: only the kesp beside this program may run.
  RunPorts system = system_ports();
  EXPECT_EQ(run_elevated(helper_.string(), {}, system),
            AdminOutcome::failed("cannot start " + helper_.string() +
                                 ": it is not the kesp beside kesp-ui"));
}

}  // namespace
}  // namespace kesp::ui::admin
