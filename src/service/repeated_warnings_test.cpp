// The once-a-minute rule: what is logged of a warning that keeps coming, and when it starts anew.

#include "service/repeated_warnings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kesp::service::app {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatedWarnings::Clock;

TEST(RepeatedWarnings, OnceThenOnceAMinuteWithTheCountWhileItLasts) {
  RepeatedWarnings r;
  const Clock::time_point t0{1000s};
  const std::string full = "tick: I/O error: No space left on device (Io)";
  struct Step {
    Clock::duration at;
    std::string text;
    std::optional<std::string> logged;
  };
  const std::vector<Step> steps = {
      {0ms, full, full},
      {200ms, full, std::nullopt},
      {400ms, "tick: other", "tick: other"},  // another warning is its own
      {59800ms, full, std::nullopt},
      {60s, full, full + " (repeated 2 times in 60 s)"},
      {60200ms, full, std::nullopt},
      {120s, full, full + " (repeated 1 times in 60 s)"},
      {180s, full, full},  // came once in a minute: nothing was left out
      // Gone for a minute, then back: logged at once, as new.
      {241s, full, full},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
    EXPECT_EQ(r.take(s.text, t0 + s.at), s.logged);
  }
}

TEST(RepeatedWarnings, FiveAMinuteForAMinuteAreTwoLines) {
  RepeatedWarnings r;
  const Clock::time_point t0{5s};
  int lines = 0;
  for (int i = 0; i <= 300; ++i)  // every 200 ms for 60 s
    if (r.take("tick: failing", t0 + i * 200ms)) ++lines;
  EXPECT_EQ(lines, 2);
}

}  // namespace
}  // namespace kesp::service::app
