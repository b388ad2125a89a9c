// The start's look at a data folder that another user made first (tests run as root; the other
// user is uid 65534).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/testing/temp_dir.hpp"
#include "windows/misc/data_trust.hpp"
#include "windows/misc/misc.hpp"

namespace kesp::windows::misc {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;

void put(const fs::path& p, const std::string& text, mode_t mode = 0644, uid_t owner = 0) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  ASSERT_EQ(::lchown(p.c_str(), owner, owner), 0);
}

void folder(const fs::path& p, mode_t mode = 0755, uid_t owner = 0) {
  fs::create_directories(p);
  ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  ASSERT_EQ(::lchown(p.c_str(), owner, owner), 0);
}

std::string slurp(const fs::path& p) {
  std::string line;
  std::getline(std::ifstream(p), line);
  return line;
}

class DataTrustPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    folder(dir_);
  }
  core::testing::TempDir tmp_{"kesp-trust-"};
  const fs::path dir_ = tmp_.path() / "kesp";
};

TEST_F(DataTrustPosixTest, WhatAnotherAccountCouldChangeIsMovedAsideAndTheRestStays) {
  const fs::path outside = tmp_.path() / "roots-file";
  put(outside, "root's own\n");
  put(dir_ / "state.json", R"({"settings":{"mcp_write_enabled":true}})", 0644, kOther);
  put(dir_ / "alerts.json", "[]", 0666);
  fs::create_symlink(outside, dir_ / "firewall-intent.jsonl");
  folder(dir_ / "reset-request.json");
  put(dir_ / "reset-request.json" / "keep", "x");
  folder(dir_ / "audit", 0777);
  put(dir_ / "audit" / "2025-03-01.jsonl", "{}\n");
  folder(dir_ / "lists");
  put(dir_ / "lists" / "feodo.txt", "1.1.1.1\n", 0644, kOther);
  put(dir_ / "lists" / "mine.txt", "203.0.113.0/24\n");
  folder(dir_ / "blocked");
  put(dir_ / "blocked" / "2025-03-01.jsonl", "{}\n");
  fs::create_hard_link(dir_ / "blocked" / "2025-03-01.jsonl", tmp_.path() / "second-name");
  folder(dir_ / "monitor");
  put(dir_ / "monitor" / "usage-2025-03-01.json", "{}");
  put(dir_ / "secret.key", std::string(32, 'k'), 0600);
  folder(dir_ / "untrusted", 0777, kOther);
  put(dir_ / "untrusted" / "planted", "x", 0644, kOther);

  auto moved = set_aside_untrusted(dir_, "S");
  ASSERT_TRUE(moved) << moved.error().message;
  std::map<std::string, std::string> got;
  for (const auto& m : *moved) {
    EXPECT_EQ(m.kept_as, "untrusted/S/" + m.entry);
    got[m.entry] = m.reason;
  }
  const std::map<std::string, std::string> want = {
      {"untrusted", "owned by another account"},
      {"state.json", "owned by another account"},
      {"alerts.json", "writable by other accounts"},
      {"firewall-intent.jsonl", "a link"},
      {"reset-request.json", "a folder where a file belongs"},
      {"audit", "writable by other accounts"},
      {"lists/feodo.txt", "owned by another account"},
      {"blocked/2025-03-01.jsonl", "a file with 2 hard links"},
  };
  EXPECT_EQ(got, want);

  EXPECT_EQ(slurp(outside), "root's own");
  EXPECT_TRUE(fs::is_symlink(dir_ / "untrusted" / "S" / "firewall-intent.jsonl"));
  EXPECT_EQ(slurp(dir_ / "untrusted" / "S" / "untrusted" / "planted"), "x");
  EXPECT_EQ(slurp(dir_ / "untrusted" / "S" / "lists" / "feodo.txt"), "1.1.1.1");
  for (const char* kept : {"lists/mine.txt", "monitor/usage-2025-03-01.json", "secret.key"})
    EXPECT_TRUE(fs::is_regular_file(dir_ / kept)) << kept;
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "untrusted").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0U);
  EXPECT_EQ(st.st_mode & 07777, 0700U);

  // What is left is the service's own: a second look moves nothing, and a later find gets a
  // folder of its own.
  moved = set_aside_untrusted(dir_, "S");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->empty());
  put(dir_ / "lists" / "feodo.txt", "9.9.9.9\n", 0644, kOther);
  moved = set_aside_untrusted(dir_, "S");
  ASSERT_TRUE(moved);
  ASSERT_EQ(moved->size(), 1U);
  EXPECT_EQ((*moved)[0].kept_as, "untrusted/S-2/lists/feodo.txt");
}

TEST_F(DataTrustPosixTest, AFolderAnotherUserMadeEmptyIsTakenOver) {
  ASSERT_EQ(::chown(dir_.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  auto moved = create_data_dir(dir_);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_TRUE(moved->empty());
  struct stat st {};
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0U);
  EXPECT_EQ(st.st_mode & 07777, 0755U);
  EXPECT_EQ(fs::directory_iterator(dir_), fs::directory_iterator());
}

}  // namespace
}  // namespace kesp::windows::misc
