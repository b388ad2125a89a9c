#include <gtest/gtest.h>

#include <filesystem>

#include "core/testing/temp_dir.hpp"
#include "windows/misc/data_dir_lock.hpp"

namespace kesp::windows::misc {
namespace {

TEST(DataDirLock, OneHolderAtATime) {
  core::testing::TempDir dir("kesp-lock-test-");
  auto first = DataDirLock::try_acquire(dir.path());
  ASSERT_TRUE(first && *first);
  // A second open of the file does not get it: busy is none for try, an error for acquire.
  auto second = DataDirLock::try_acquire(dir.path());
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  auto refused = DataDirLock::acquire(dir.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "data directory '" + dir.path().string() + "' is in use by another kesp-service");
  first->reset();
  auto again = DataDirLock::try_acquire(dir.path());
  ASSERT_TRUE(again && *again);
  // A folder that does not exist is an error, not a free lock.
  auto missing = DataDirLock::try_acquire(dir.path() / "nope");
  ASSERT_FALSE(missing);
}

}  // namespace
}  // namespace kesp::windows::misc
