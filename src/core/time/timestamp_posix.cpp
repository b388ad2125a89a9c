#include <time.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "core/time/local_date.hpp"

namespace kesp::core::time::detail {

namespace {

// glibc's tzset reads the zone again at each call (a stat of /etc/localtime at least), and
// localtime_r alone never again. So the zone is set anew when TZ names another one than at the
// last look, else at most once a minute, so that a zone changed on the system shows within a
// minute while a conversion costs no system call. Summer time needs neither: the zone's rules
// hold each of its changes of offset.
void settle_zone() {
  static std::mutex mutex;
  static bool looked = false;
  static std::optional<std::string> tz_seen;
  static std::chrono::steady_clock::time_point next_look;
  const char* tz = std::getenv("TZ");
  const auto now = std::chrono::steady_clock::now();
  const std::scoped_lock lock(mutex);
  const bool same_tz = tz != nullptr ? tz_seen && *tz_seen == tz : !tz_seen;
  if (looked && same_tz && now < next_look) return;
  tzset();
  looked = true;
  tz_seen = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
  next_look = now + std::chrono::minutes(1);
}

}  // namespace

std::optional<CivilDateTime> local_civil_time(std::int64_t unix_seconds) {
  if (unix_seconds < std::numeric_limits<time_t>::min() ||
      unix_seconds > std::numeric_limits<time_t>::max()) {
    return std::nullopt;
  }
  const auto t = static_cast<time_t>(unix_seconds);
  settle_zone();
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
