#pragma once

// Test support: instants written as RFC 3339 text in a test's tables.

#include <gtest/gtest.h>

#include "core/time/timestamp.hpp"

namespace kesp::core::testing {

// The instant `text` names; a text that does not parse fails the test.
inline time::Timestamp at(const char* text) {
  auto t = time::Timestamp::parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : time::Timestamp{};
}

}  // namespace kesp::core::testing
