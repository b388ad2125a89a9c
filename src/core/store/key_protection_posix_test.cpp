/*
 * Exercises the key file that protect() leaves in the data directory: its mode and size, the tie
 * between a value and the file it was made under, and the refusal of a file that is open to others
 * or has the wrong length. Each test works in a temporary directory of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/store/key_protection.hpp"
#include "core/testing/temp_dir.hpp"

namespace kesp::core::store {
namespace {

namespace fs = std::filesystem;

class KeyFileTest : public ::testing::Test {
 protected:
  core::testing::TempDir tmp_{"kesp-keyfile-"};
  // Declared after tmp_, whose path it takes; members are initialized in that order.
  const fs::path dir_ = tmp_.path();
};

TEST_F(KeyFileTest, KeyFileIsPrivateAndBindsTheValues) {
  KeyProtector p(dir_);
  EXPECT_EQ(p.unprotect(std::string(kProtectedKeyMark) + "gcm1:AAAA"), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "secret.key"));  // unprotecting never makes a key
  auto prot = p.protect("k");
  ASSERT_TRUE(prot) << prot.error().message;
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // One entry only: the temporary file used to create the key is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  fs::create_directories(dir_ / "other");
  EXPECT_EQ(KeyProtector(dir_ / "other").unprotect(*prot), std::nullopt);
  // Without its key file a value is lost, even in the directory where it was made.
  fs::remove(dir_ / "secret.key");
  EXPECT_EQ(p.unprotect(*prot), std::nullopt);
}

TEST_F(KeyFileTest, RefusesAKeyFileOthersCanRead) {
  { std::ofstream(dir_ / "secret.key", std::ios::binary) << std::string(32, 'k'); }
  fs::permissions(dir_ / "secret.key", fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read | fs::perms::others_read);
  auto prot = KeyProtector(dir_).protect("k");
  ASSERT_FALSE(prot);
  EXPECT_NE(prot.error().message.find("no one else can read"), std::string::npos);
  // The content stays the same, so the mode alone decided the refusal.
  fs::permissions(dir_ / "secret.key", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(KeyProtector(dir_).protect("k"));

  // Truncating keeps the mode at 0600, so the check of the size is what answers here.
  std::ofstream(dir_ / "secret.key", std::ios::binary | std::ios::trunc) << "short";
  auto damaged = KeyProtector(dir_).protect("k");
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.error().message.find("damaged"), std::string::npos);
}

}  // namespace
}  // namespace kesp::core::store
