#include <time.h>

#include <limits>

#include "core/time/local_date.hpp"

namespace kesp::core::time::detail {

std::optional<CivilDateTime> local_civil_time(std::int64_t unix_seconds) {
  if (unix_seconds < std::numeric_limits<time_t>::min() ||
      unix_seconds > std::numeric_limits<time_t>::max()) {
    return std::nullopt;
  }
  const auto t = static_cast<time_t>(unix_seconds);
  // localtime_r need not look at TZ again; a changed zone should name the next file.
  tzset();
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return CivilDateTime{static_cast<std::int64_t>(local.tm_year) + 1900,
                       local.tm_mon + 1,
                       local.tm_mday,
                       local.tm_hour,
                       local.tm_min,
                       local.tm_sec,
                       0};
}

}  // namespace kesp::core::time::detail
