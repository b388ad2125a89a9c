/*
 * Walks root() through unset, empty, relative and absolute values of the variable, which is
 * process-wide and therefore unset again at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/os/drives.hpp"

namespace kesp::core::os::drives {
namespace {

TEST(Drives, RootComesFromTheEnvironment) {
  unsetenv("KESP_DRIVES");
  EXPECT_EQ(root(), std::nullopt);
  setenv("KESP_DRIVES", "", 1);
  EXPECT_EQ(root(), std::nullopt);
  setenv("KESP_DRIVES", "rel/dir", 1);
  EXPECT_EQ(root(), std::nullopt);
  setenv("KESP_DRIVES", "/tmp/drives//", 1);
  EXPECT_EQ(root(), "/tmp/drives");
  unsetenv("KESP_DRIVES");
}

}  // namespace
}  // namespace kesp::core::os::drives
