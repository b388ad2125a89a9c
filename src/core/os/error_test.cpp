/*
 * Checks the suffix format on its own, with the texts given as literals, so no case depends on the
 * system's messages. Even an empty text keeps the space before the bracket.
 */
#include "core/os/error.hpp"

#include <gtest/gtest.h>

namespace kesp::core::os {
namespace {

TEST(OsError, AppendsTheCode) {
  struct Case {
    std::string_view text;
    std::int64_t code;
    std::string_view want;
  };
  for (const Case& c : {
           Case{"Broken pipe", 32, "Broken pipe (os error 32)"}, Case{"", 0, " (os error 0)"},
           Case{"Access is denied.", 5, "Access is denied. (os error 5)"},
           Case{"x", 4294967295, "x (os error 4294967295)"},  // a DWORD shows unsigned
       }) {
    EXPECT_EQ(with_os_error(c.text, c.code), c.want) << c.want;
  }
}

}  // namespace
}  // namespace kesp::core::os
