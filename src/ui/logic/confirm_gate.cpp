#include "ui/logic/confirm_gate.hpp"

namespace kesp::ui::logic {

bool ConfirmGate::is_pending(std::string_view key, Clock::time_point now) const {
  if (!armed_ || armed_->key != key) return false;
  return now < armed_->at || now - armed_->at < kWindow;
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
