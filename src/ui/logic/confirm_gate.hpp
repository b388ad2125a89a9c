// The main window's click-twice confirmation: a risky action runs only when the same thing is
// chosen again within 4 seconds. The caller passes the time of each choice (the monotonic clock),
// so the gate holds no timer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kesp::ui::logic {

class ConfirmGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::seconds(4);

  // True when `key` was armed less than 4 s before `now` (the gate is then disarmed); otherwise
  // the gate arms `key` at `now` (dropping whatever it held) and gives false. A `now` before the
  // arming time counts as no time passed.
  bool confirm(std::string_view key, Clock::time_point now);
  // The test of confirm without any change: the element shows its confirm label.
  [[nodiscard]] bool is_pending(std::string_view key, Clock::time_point now) const;
  // How long the armed key (whichever it is) keeps its confirm label after `now`; none when the
  // gate is disarmed or its window has passed.
  [[nodiscard]] std::optional<Clock::duration> remaining(Clock::time_point now) const;
  void clear();

 private:
  struct Armed {
    std::string key;
    Clock::time_point at;
  };
  std::optional<Armed> armed_;
};

}  // namespace kesp::ui::logic
