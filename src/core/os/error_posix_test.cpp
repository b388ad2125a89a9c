/*
 * Pins the exact wording of common errno values and the trimming of their ends; the numbers and
 * texts are those of Linux with glibc.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/os/error.hpp"

namespace kesp::core::os {
namespace {

TEST(OsErrorPosix, TextsOfCommonCodes) {
  struct Case {
    int code;
    std::string_view want;
  };
  for (const Case& c : {
           Case{ENOENT, "No such file or directory (os error 2)"},
           Case{EACCES, "Permission denied (os error 13)"},
           Case{EPIPE, "Broken pipe (os error 32)"},
           Case{ENOSPC, "No space left on device (os error 28)"},
           Case{ECONNREFUSED, "Connection refused (os error 111)"},
       }) {
    EXPECT_EQ(os_error_text(c.code), c.want);
  }
}

TEST(OsErrorPosix, StripsOnlyTheGivenTrailingCharacters) {
  EXPECT_EQ(system_message(ENOENT), "No such file or directory");
  // Strip is a set, not a suffix: "y", "r" and "o" fall off "directory" in turn, and "t" stops the
  // loop.
  EXPECT_EQ(system_message(ENOENT, "yro"), "No such file or direct");
  EXPECT_EQ(system_message(ENOENT, {}), "No such file or directory");
}

}  // namespace
}  // namespace kesp::core::os
