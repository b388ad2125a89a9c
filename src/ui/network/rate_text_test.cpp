/*
 * Checks rate_value_text at its edges: values without a rate, halves, the change of unit and the
 * 64-bit cap.
 */
#include "ui/network/rate_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kesp::ui::network {
namespace {

TEST(RateValueText, RoundedToWholeBytesAsARate) {
  // Rounding comes before the unit is chosen: 999.5 becomes 1000 and so reads "1.0 KB/s".
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {-3.0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {0.4, "0 B/s"},
      {0.5, "1 B/s"},
      {2.5, "3 B/s"},  // halves away from zero
      {999.4, "999 B/s"},
      {999.5, "1.0 KB/s"},
      {1500.0, "1.5 KB/s"},
      {1.0e30, "18446744.1 TB/s"},
      {std::numeric_limits<double>::infinity(), "18446744.1 TB/s"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(rate_value_text(v), text) << v;
}

}  // namespace
}  // namespace kesp::ui::network
