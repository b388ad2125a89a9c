// The result pipe as a named pipe under wine, and a whole run of the stand-in program.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <thread>

#include "core/os/pipe.hpp"
#include "ui/admin/admin.hpp"
#include "ui/cli/locate.hpp"
#include "ui/testing/scoped_env.hpp"

namespace kesp::ui::admin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Plays the elevated program's part: connects as a write-only client and sends everything in one
// WriteFile. False when the pipe cannot be opened or the write fails or falls short.
bool write_to(const std::string& name, std::string_view bytes) {
  auto opened = core::os::open_pipe_client(name, {.read = false, .write = true});
  if (!opened) return false;
  DWORD put = 0;
  const BOOL ok = WriteFile(static_cast<HANDLE>(*opened), bytes.data(),
                            static_cast<DWORD>(bytes.size()), &put, nullptr);
  // Closing the client's end tells the reader that no more bytes will come.
  CloseHandle(static_cast<HANDLE>(*opened));
  return ok && put == bytes.size();
}

TEST(AdminWin, ResultPipeTakesTheWritersLineAndPid) {
  const std::string name = result_pipe_name();
  auto pipe = ResultPipe::create(name);
  ASSERT_TRUE(pipe) << pipe.error();
  // The first pipe still holds the name, so a second one must be refused, not joined to it.
  EXPECT_FALSE(ResultPipe::create(name));
  ASSERT_TRUE(write_to(name, "{\"ok\":true}\n"));
  auto report = (*pipe)->wait(2s);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->text, "{\"ok\":true}\n");
  // The test is server and writer at once, so the writer's pid is its own.
  EXPECT_EQ(report->writer_pid, static_cast<std::uint32_t>(GetCurrentProcessId()));
}

TEST(AdminWin, AStopEndsAWaitingReader) {
  auto pipe = ResultPipe::create(result_pipe_name());
  ASSERT_TRUE(pipe);
  EXPECT_EQ((*pipe)->wait(100ms), std::nullopt);
  // The clock starts after the wait has run out, so only the stop is measured.
  const auto start = std::chrono::steady_clock::now();
  (*pipe)->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(AdminWin, AFailureReportGivesItsMessage) {
  const fs::path helper =
      fs::path(cli::own_program_path().value_or("")).parent_path() / "ui-elevation-helper.exe";
  ASSERT_TRUE(fs::exists(helper)) << helper;
  const testing::ScopedEnv report(
      "KESP_TEST_REPORT",
      R"({"ok":false,"exit_code":4,"error":{"code":"E_ADMIN_REQUIRED","message":"x"}})");
  const testing::ScopedEnv code("KESP_TEST_EXIT", "4");
  RunPorts ports = system_ports();
  // Only the vetting is replaced, since the helper is not kesp; pipe, start and error output stay
  // the system's.
  ports.vet_program = [](std::string_view p) -> std::expected<std::string, std::string> {
    return std::string(p);
  };
  const std::vector<std::string> words = {"mcp", "access", "read"};
  // The exit code alone would give "kesp failed with exit code 4", so "x" proves that the report
  // came through the pipe and its writer's pid matched.
  EXPECT_EQ(run_elevated(helper.string(), command_args("kt", words), ports),
            AdminOutcome::failed("x"));
}

}  // namespace
}  // namespace kesp::ui::admin
