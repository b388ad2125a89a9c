/*
 * Keeps at most one armed key with its arming time; confirm goes through is_pending, so the label
 * shown and the action run follow the same test.
 */
#include "ui/logic/confirm_gate.hpp"

namespace kesp::ui::logic {

bool ConfirmGate::is_pending(std::string_view key, Clock::time_point now) const {
  if (!armed_ || armed_->key != key) return false;
  // The window is half open: 3999 ms after arming is pending, 4000 ms is not.
  return now < armed_->at || now - armed_->at < kWindow;
}

std::optional<ConfirmGate::Clock::duration> ConfirmGate::remaining(Clock::time_point now) const {
  if (!armed_) return std::nullopt;
  if (now < armed_->at) return kWindow;
  const Clock::duration passed = now - armed_->at;
  if (passed >= kWindow) return std::nullopt;
  return kWindow - passed;
}

bool ConfirmGate::confirm(std::string_view key, Clock::time_point now) {
  if (is_pending(key, now)) {
    armed_.reset();
    return true;
  }
  armed_ = Armed{std::string(key), now};
  return false;
}

void ConfirmGate::clear() { armed_.reset(); }

}  // namespace kesp::ui::logic
