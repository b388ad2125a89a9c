/*
 * Turns Unix seconds into the local calendar date and time through the C runtime, giving nullopt
 * when the value does not fit time_t or the runtime refuses it.
 */
#include <time.h>

#include <limits>

#include "core/time/local_date.hpp"

namespace kesp::core::time::detail {

std::optional<CivilDateTime> local_civil_time(std::int64_t unix_seconds) {
  // Checked before the cast below, which could otherwise change the value and yield a wrong date.
  if (unix_seconds < std::numeric_limits<time_t>::min() ||
      unix_seconds > std::numeric_limits<time_t>::max()) {
    return std::nullopt;
  }
  const auto t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  // Fails before 1970 and after 3000; the caller then falls back to the UTC date.
  if (localtime_s(&local, &t) != 0) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become year 2024, month 1.
  return CivilDateTime{static_cast<std::int64_t>(local.tm_year) + 1900,
                       local.tm_mon + 1,
                       local.tm_mday,
                       local.tm_hour,
                       local.tm_min,
                       local.tm_sec,
                       0};
}

}  // namespace kesp::core::time::detail
