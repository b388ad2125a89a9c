// The elevated start under wine, which runs "runas" as a plain start: the stand-in program
// ui-elevation-helper.exe beside this test records its arguments and exits with 7.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "core/testing/temp_dir.hpp"
#include "ui/cli/locate.hpp"
#include "ui/elevation/elevation.hpp"
#include "ui/testing/scoped_env.hpp"

namespace kesp::ui::elevation {
namespace {

namespace fs = std::filesystem;

// Without an own path this is the bare file name, looked up in the current folder; the test's
// existence check then decides.
std::string helper_path() {
  return (fs::path(cli::own_program_path().value_or("")).parent_path() / "ui-elevation-helper.exe")
      .string();
}

TEST(ElevationWin, RunsTheProgramWithItsArgumentsAndWaits) {
  const std::string helper = helper_path();
  ASSERT_TRUE(fs::exists(helper)) << helper;
  core::testing::TempDir dir("kesp-ui-elev-");
  const fs::path args_file = dir.path() / "args.txt";
  // Both variables must be set before the start, since the helper gets them through the
  // environment it inherits.
  const testing::ScopedEnv env("KESP_TEST_ARGS_FILE", args_file.string());
  const testing::ScopedEnv code("KESP_TEST_EXIT", "7");
  // The space, the trailing backslash and the empty argument at the end each need quoting to
  // arrive unchanged.
  const std::vector<std::string> args = {"--reason", "via kesp-ui", "service",
                                         "start",    "C:\\a b\\",   ""};
  const ElevatedRun run =
      run_elevated_process(helper, args, fs::path(helper).parent_path().string());
  // The result must hold a value before the next check dereferences it.
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(*run.result, logic::ElevatedExit{logic::Exited{7}});
  EXPECT_TRUE(run.pid);
  std::ifstream in(args_file);
  std::vector<std::string> got;
  // One argument per line; a lost empty argument would leave five entries instead of six.
  for (std::string line; std::getline(in, line);) got.push_back(line);
  EXPECT_EQ(got, args);
}

TEST(ElevationWin, AMissingProgramCannotStart) {
  core::testing::TempDir dir("kesp-ui-elev-");
  const std::string missing = (dir.path() / "kesp.exe").string();
  const auto result = run_elevated(missing, {}, dir.path().string());
  ASSERT_FALSE(result);
  // Only the start of the message is compared, because the rest is the system's own text.
  EXPECT_TRUE(result.error().starts_with("cannot start " + missing + ": ")) << result.error();
}

}  // namespace
}  // namespace kesp::ui::elevation
