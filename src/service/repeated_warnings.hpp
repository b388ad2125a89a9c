#pragma once

// Background warnings that come again and again (a full disk fails every tick): the first is
// logged, then one line a minute while it lasts, with the number of times it came meanwhile.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kesp::service::app {

inline constexpr std::chrono::seconds kRepeatReport{60};

class RepeatedWarnings {
 public:
  using Clock = std::chrono::steady_clock;

  // The line to log for this warning now, if any: the text itself the first time and when it
  // had stopped for a minute; within a minute of the last line, nothing; after it, the text
  // with " (repeated {} times in {} s)" counting the ones left out.
  [[nodiscard]] std::optional<std::string> take(std::string_view text, Clock::time_point now);

 private:
  struct Seen {
    Clock::time_point logged;     // the last line logged
    Clock::time_point last_seen;  // the last time it came
    std::size_t left_out = 0;     // since that line
  };
  std::unordered_map<std::string, Seen> seen_;
};

}  // namespace kesp::service::app
