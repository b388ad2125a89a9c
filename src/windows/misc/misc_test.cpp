/*
 * Checks that the running program's path is absolute and names this test's own file.
 */
#include "windows/misc/misc.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kesp::windows::misc {
namespace {

TEST(CurrentExe, IsThisTestProgram) {
  const auto path = current_exe_path();
  ASSERT_TRUE(path);
  const std::filesystem::path p(*path);
  EXPECT_TRUE(p.is_absolute()) << *path;
  EXPECT_TRUE(std::filesystem::is_regular_file(p)) << *path;
  // stem() drops an extension, so ".exe" makes no difference.
  EXPECT_EQ(p.stem().string(), "kesp_windows_test") << *path;
}

}  // namespace
}  // namespace kesp::windows::misc
