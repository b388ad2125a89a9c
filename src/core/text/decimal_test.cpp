/*
 * Checks both decimal readers at the edges of their ranges and on malformed text. The unsigned
 * cases run from a table in which an empty optional means refusal; the signed ones are direct
 * calls.
 */
#include "core/text/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace kesp::core::text {
namespace {

TEST(Decimal, Unsigned) {
  constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> want;
  };
  // With a max of 65535, "65536" fails on its last digit: 6553 is by then more than (65535 - 6) /
  // 10 = 6552.
  const Case cases[] = {
      {"0", kU64, 0},
      {"+42", kU64, 42},
      {"007", kU64, 7},
      {"18446744073709551615", kU64, kU64},
      {"18446744073709551616", kU64, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"", kU64, std::nullopt},
      {"+", kU64, std::nullopt},
      {"++1", kU64, std::nullopt},
      {"-1", kU64, std::nullopt},
      {" 1", kU64, std::nullopt},
      {"1 ", kU64, std::nullopt},
      {"1e3", kU64, std::nullopt},
      {"0x10", kU64, std::nullopt},
  };
  // The text is streamed so that a failing row can be told from the others.
  for (const Case& c : cases) EXPECT_EQ(parse_unsigned(c.text, c.max), c.want) << c.text;
}

TEST(Decimal, SignedLimits) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The negative side reaches one further than the positive: 9223372036854775808 is accepted with
  // a minus and refused without.
  EXPECT_EQ(parse_signed("-9223372036854775808", kMin, kMax), kMin);
  EXPECT_FALSE(parse_signed("-9223372036854775809", kMin, kMax));
  EXPECT_EQ(parse_signed("9223372036854775807", kMin, kMax), kMax);
  EXPECT_FALSE(parse_signed("9223372036854775808", kMin, kMax));
  EXPECT_EQ(parse_signed("-0", kMin, kMax), 0);
  EXPECT_FALSE(parse_signed("-", kMin, kMax));
  EXPECT_FALSE(parse_signed("+-1", kMin, kMax));
  EXPECT_FALSE(parse_signed("--1", kMin, kMax));
  // The bounds come from the caller, so a 32-bit range holds although the result is 64 bits wide.
  EXPECT_EQ(parse_signed("-2147483648", -2147483648, 2147483647), -2147483648);
  EXPECT_FALSE(parse_signed("-2147483649", -2147483648, 2147483647));
  EXPECT_FALSE(parse_signed("2147483648", -2147483648, 2147483647));
}

}  // namespace
}  // namespace kesp::core::text
