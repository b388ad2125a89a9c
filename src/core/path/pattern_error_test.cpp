/*
 * Checks that a matcher's reason arrives behind the fixed lead-in, under the InvalidPattern code
 * and with null details.
 */
#include "core/path/pattern_error.hpp"

#include <gtest/gtest.h>

#include "core/json/value.hpp"

namespace kesp::core::path {
namespace {

TEST(PatternError, CodeMessageNoDetails) {
  const api::KespError e = pattern_error("unclosed class");
  EXPECT_EQ(e.code, api::ErrorCode::InvalidPattern);
  EXPECT_EQ(e.message, "invalid pattern: unclosed class");
  EXPECT_TRUE(e.details.is_null());
}

}  // namespace
}  // namespace kesp::core::path
