// Runs without a time limit and detached starts of shell commands.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/testing/temp_dir.hpp"
#include "windows/process/run.hpp"

namespace kesp::windows::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ProcessRun, ExitCodePidAndOutputs) {
  auto run = run_program("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, {});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "out\n");
  EXPECT_EQ(run->err, "err\n");
  EXPECT_EQ(run->exit_code, 3u);
  EXPECT_FALSE(run->success);
  EXPECT_GT(run->pid, 0u);
  // $$ is the shell's own process id, so it dies by signal 9 and the run still counts as a result,
  // with exit code 137.
  auto killed = run_program("/bin/sh", {"-c", "kill -9 $$"}, {});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, 128u + 9u);
  // The name "kesp" is set but must not show up here: a failed start is reported with the
  // program's path.
  auto missing = run_program("/no/such/program", {}, {std::nullopt, std::nullopt, "kesp"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot run /no/such/program: ")) << missing.error();
}

TEST(ProcessRun, WithoutALimitWhatItLeftRunningKeepsItsOutputs) {
  // A program that starts a service which inherits its outputs: the run ends with the program.
  const auto start = Clock::now();
  // The background sleep holds the output pipe open for 5 seconds, so a run that waited for the
  // pipe's end would miss the 3 second bound.
  auto run = run_program("/bin/sh", {"-c", "sleep 5 & echo started; exit 0"}, {});
  ASSERT_TRUE(run) << run.error();
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(run->out, "started\n");
  EXPECT_TRUE(run->success);
}

TEST(ProcessRun, AStartedProgramIsNotWaitedFor) {
  core::testing::TempDir dir("kesp-process-");
  const auto mark = dir.path() / "mark";
  const auto start = Clock::now();
  // With -c, the first argument after the script becomes $0, here the mark's path. The bare "sh"
  // needs the PATH lookup.
  ASSERT_TRUE(start_program("sh", {"-c", "sleep 1; echo done > \"$0\"", mark.string()}));
  EXPECT_LT(Clock::now() - start, 800ms);
  // Polls for up to 100 times 50 ms, about 5 seconds.
  for (int i = 0; i < 100 && !std::filesystem::exists(mark); ++i) std::this_thread::sleep_for(50ms);
  // The shell creates the file before echo writes into it, so the text may come slightly later
  // than the file.
  std::this_thread::sleep_for(50ms);
  std::ifstream in(mark);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "done");
  auto missing = start_program("/no/such/program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kesp::windows::process
