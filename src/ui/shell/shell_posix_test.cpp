// Program paths here are drive paths mapped through KESP_DRIVES.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/testing/temp_dir.hpp"
#include "ui/shell/shell.hpp"
#include "ui/testing/recording_launcher.hpp"
#include "ui/testing/scoped_env.hpp"

namespace kesp::ui::shell {
namespace {

namespace fs = std::filesystem;

TEST(ShellFileLocationPosix, DriveTree) {
  core::testing::TempDir drives("kesp-ui-shell-");
  // Declared after drives and so destroyed before it: the folder outlives the variable that names
  // it.
  const testing::ScopedEnv env("KESP_DRIVES", drives.path().string());
  fs::create_directories(drives.path() / "C" / "x");
  std::ofstream(drives.path() / "C" / "x" / "y.exe") << "MZ";

  testing::RecordingLauncher launcher;
  ASSERT_TRUE(open_file_location("C:\\x\\y.exe", launcher, path_exists));
  // Forward slashes name the same file but are kept in the argument, since the path is quoted as
  // it was given.
  ASSERT_TRUE(open_file_location("C:/x/y.exe", launcher, path_exists));
  // With the file gone, the third call finds its folder instead and opens "C:\x" without /select.
  fs::remove(drives.path() / "C" / "x" / "y.exe");
  ASSERT_TRUE(open_file_location("C:\\x\\y.exe", launcher, path_exists));
  ASSERT_EQ(launcher.opened.size(), 3u);
  EXPECT_EQ(launcher.opened[0].argument, "/select,\"C:\\x\\y.exe\"");
  EXPECT_EQ(launcher.opened[1].argument, "/select,\"C:/x/y.exe\"");
  EXPECT_EQ(launcher.opened[2].argument, "\"C:\\x\"");
  EXPECT_EQ(launcher.opened[2].folder, "C:\\x");

  // The tree holds no D folder, so the file, "D:\a" and "D:\" all fail the probe and the launcher
  // is not reached.
  auto missing = open_file_location("D:\\a\\b.exe", launcher, path_exists);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "neither D:\\a\\b.exe nor any of its folders exists");
  EXPECT_EQ(launcher.opened.size(), 3u);
}

TEST(ShellFileLocationPosix, NoDrivesWithoutTheVariable) {
  const testing::ScopedEnv env("KESP_DRIVES", std::nullopt);
  // Without a drives root a drive path maps to no local path and counts as absent, while "/" is
  // native and needs no mapping.
  EXPECT_FALSE(path_exists("C:\\"));
  EXPECT_TRUE(path_exists("/"));
}

}  // namespace
}  // namespace kesp::ui::shell
