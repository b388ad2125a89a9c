#include "core/crypto/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kesp::core::crypto {
namespace {

TEST(FillRandom, FillsEveryByteAndDiffersBetweenCalls) {
  // In 8192 random bytes some byte value is missing with odds of about 3e-12.
  std::vector<std::uint8_t> a(8192, 0);
  std::vector<std::uint8_t> b(8192, 0);
  ASSERT_TRUE(fill_random(a).has_value());
  ASSERT_TRUE(fill_random(b).has_value());
  EXPECT_NE(a, b);
  std::array<bool, 256> values{};
  for (const std::uint8_t v : a) values[v] = true;
  for (int v = 0; v < 256; ++v) EXPECT_TRUE(values[static_cast<std::size_t>(v)]) << v;
  // The tail is written too, not only the first bytes.
  std::vector<std::uint8_t> tail(64, 0);
  for (int attempt = 0; attempt < 4 && tail[63] == 0; ++attempt) {
    ASSERT_TRUE(fill_random(tail).has_value());
  }
  EXPECT_NE(tail[63], 0);
  EXPECT_TRUE(fill_random({}).has_value());
}

}  // namespace
}  // namespace kesp::core::crypto
