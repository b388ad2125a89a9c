/*
 * Runs the data folder's setup against real folders under /tmp and reads the resulting mode bits
 * back with lstat. The fixture gives each test its own root and removes it afterwards. The path
 * rule is checked apart from that, as it touches no disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "windows/misc/misc.hpp"

namespace kesp::windows::misc {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, FromTheVariableElseTheFallback) {
  EXPECT_EQ(data_dir_from(std::string("D:\\Data"), "C:\\ProgramData"),
            fs::path("D:\\Data") / "kesp");
  EXPECT_EQ(data_dir_from(std::nullopt, "/var/lib"), fs::path("/var/lib/kesp"));
  EXPECT_EQ(data_dir_from(std::string(), "/var/lib"), fs::path("/var/lib/kesp"));
}

class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kesp-misc-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(DataDirTest, CreatedWithItsRightsBeforeUse) {
  // "a" does not exist yet, so the parent has to be made too.
  const fs::path dir = root_ / "a" / "kesp";
  ASSERT_TRUE(create_data_dir(dir));
  struct stat st {};
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755U);
  // An existing directory with loose rights is tightened.
  ::chmod(dir.c_str(), 0777);
  ASSERT_TRUE(create_data_dir(dir));
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755U);
}

TEST_F(DataDirTest, LinkIsNeverFollowed) {
  fs::create_directories(root_ / "target");
  fs::create_directory_symlink(root_ / "target", root_ / "kesp");
  auto st = create_data_dir(root_ / "kesp");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message.find("is a link or no folder"), std::string::npos);
  ::chmod((root_ / "target").c_str(), 0700);
  // Had the link been followed, the target's 0700 would now read 0755.
  EXPECT_FALSE(protect_data_dir(root_ / "kesp"));
  struct stat s {};
  ASSERT_EQ(::stat((root_ / "target").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0700U);  // untouched
}

}  // namespace
}  // namespace kesp::windows::misc
