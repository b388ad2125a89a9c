/*
 * Checks the lookup against real files, folders and links in a temporary folder, then against the
 * folder of the running test program. The first test changes one entry step by step, so each
 * expectation depends on the lines before it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/testing/temp_dir.hpp"
#include "ui/cli/locate.hpp"

namespace kesp::ui::cli {
namespace {

namespace fs = std::filesystem;

TEST(CliLocate, BesideTheRunningProgram) {
  core::testing::TempDir dir("kesp-ui-locate-");
  const fs::path own = dir.path() / "kesp-ui";
  // Missing.
  EXPECT_EQ(locate_beside(own.string()), std::nullopt);
  // A folder so named.
  fs::create_directory(dir.path() / "kesp");
  EXPECT_EQ(locate_beside(own.string()), std::nullopt);
  fs::remove(dir.path() / "kesp");
  // A link to a missing file.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "kesp");
  // The link exists, but following it fails, so it counts as missing.
  EXPECT_EQ(locate_beside(own.string()), std::nullopt);
  // A link to a file: the link's own path.
  std::ofstream(dir.path() / "elsewhere") << "#!/bin/sh\n";
  EXPECT_EQ(locate_beside(own.string()), (dir.path() / "kesp").string());
  EXPECT_FALSE(is_plain_file((dir.path() / "kesp").string()));
  // A file.
  fs::remove(dir.path() / "kesp");
  std::ofstream(dir.path() / "kesp") << "#!/bin/sh\n";
  EXPECT_EQ(locate_beside(own.string()), (dir.path() / "kesp").string());
  EXPECT_TRUE(is_plain_file((dir.path() / "kesp").string()));
  // Without a separator there is no folder to look in, so the result is empty whatever the working
  // directory holds.
  EXPECT_EQ(locate_beside("kesp-ui"), std::nullopt);
}

TEST(CliLocate, ThisProgramsFolder) {
  const auto own = own_program_path();
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->ends_with("/kesp_ui_shell_test")) << *own;
  // Found once and kept.
  EXPECT_EQ(&locate(), &locate());
  EXPECT_EQ(locate(), locate_beside(*own));
}

TEST(CliLocate, ProgramForRunIsTheRegularFileBesideUs) {
  core::testing::TempDir dir("kesp-ui-locate-");
  std::ofstream(dir.path() / "kesp") << "x";
  // A regular file with the right name is still refused, because its folder is not that of the
  // running program.
  auto other = program_for_run((dir.path() / "kesp").string());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "it is not the kesp beside kesp-ui");
  // This part runs only when a kesp lies beside the test program; a link there must be refused, a
  // regular file accepted.
  if (const auto& beside = locate()) {
    auto ok = program_for_run(*beside);
    EXPECT_EQ(ok.has_value(), is_plain_file(*beside)) << (ok ? "" : ok.error());
  }
}

}  // namespace
}  // namespace kesp::ui::cli
