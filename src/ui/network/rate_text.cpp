#include "ui/network/rate_text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "ui/logic/traffic_text.hpp"

namespace kesp::ui::network {

std::string rate_value_text(double bytes_per_second) {
  if (!(bytes_per_second > 0)) return "0";
  // 2^64 is exact as a double; a value that rounds to it or beyond has no 64-bit count.
  constexpr double kLimit = 18446744073709551616.0;
  const double rounded = std::round(bytes_per_second);
  const std::uint64_t bytes = rounded >= kLimit ? std::numeric_limits<std::uint64_t>::max()
                                                : static_cast<std::uint64_t>(rounded);
  return logic::byte_size(bytes);
}

}  // namespace kesp::ui::network
