// The once-a-minute rule for warnings that repeat.

#include "service/repeated_warnings.hpp"

#include <iterator>

#include "core/text/format.hpp"

namespace kesp::service::app {

std::optional<std::string> RepeatedWarnings::take(std::string_view text, Clock::time_point now) {
  // Warnings not seen for a minute have ended; the map stays as small as what is failing now.
  for (auto it = seen_.begin(); it != seen_.end();) {
    it = now - it->second.last_seen >= kRepeatReport ? seen_.erase(it) : std::next(it);
  }
  auto [it, fresh] = seen_.try_emplace(std::string(text), Seen{now, now, 0});
  if (fresh) return std::string(text);
  Seen& s = it->second;
  s.last_seen = now;
  if (now - s.logged < kRepeatReport) {
    ++s.left_out;
    return std::nullopt;
  }
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - s.logged).count();
  std::string line = s.left_out == 0 ? std::string(text)
                                     : core::text::format("{} (repeated {} times in {} s)", text,
                                                          s.left_out, secs);
  s.logged = now;
  s.left_out = 0;
  return line;
}

}  // namespace kesp::service::app
