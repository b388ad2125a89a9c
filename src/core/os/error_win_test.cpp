/*
 * Compares results with each other instead of fixed wording, because Windows words its messages in
 * the system's language.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "core/os/error.hpp"

namespace kesp::core::os {
namespace {

TEST(OsErrorWin, SystemTextWithoutLineEnd) {
  const std::string text = system_message(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(os_error_text(ERROR_FILE_NOT_FOUND), text + " (os error 2)");
  const std::string raw = system_message(ERROR_FILE_NOT_FOUND, {});
  // The untrimmed text may carry a line end, so only its beginning is compared.
  EXPECT_EQ(raw.substr(0, text.size()), text);
}

TEST(OsErrorWin, CodeWithoutTextUsesTheFallback) {
  // An unknown code gives an empty text, which is what selects the fallback below.
  EXPECT_EQ(system_message(0x2FFFFFFFU), "");
  EXPECT_EQ(os_error_text(0x2FFFFFFFU), "system error (os error 805306367)");
  EXPECT_EQ(os_error_text(0x2FFFFFFFU, "Windows error 805306367"),
            "Windows error 805306367 (os error 805306367)");
}

}  // namespace
}  // namespace kesp::core::os
