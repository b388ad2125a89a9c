/*
 * Answers the engine's calls on the two sources from state objects that a second handle can read
 * and change. The flags and the event queue each have their own mutex, so reading the audit state
 * does not wait for a push. Traffic has flags only, while events also pass from `push` through the
 * queue to `drain`.
 */
#include "core/memory/memory_sources.hpp"

#include <utility>

namespace kesp::core::memory {

bool MemoryTrafficState::available() const {
  std::lock_guard lock(available_mutex_);
  return available_;
}

void MemoryTrafficState::set_available(bool on) {
  std::lock_guard lock(available_mutex_);
  available_ = on;
}

bool MemoryTrafficState::enabled() const {
  std::lock_guard lock(enabled_mutex_);
  return enabled_;
}

void MemoryTrafficState::set_enabled(bool on) {
  std::lock_guard lock(enabled_mutex_);
  enabled_ = on;
}

MemoryTraffic::MemoryTraffic() : state_(std::make_shared<MemoryTrafficState>()) {}

MemoryTraffic::MemoryTraffic(std::shared_ptr<MemoryTrafficState> state)
    : state_(std::move(state)) {}

// Only the available flag counts here: switching collection off with `set_enabled` does not change
// the status.
backend::SourceStatus MemoryTraffic::status() {
  if (state_->available()) return {.available = true, .reason = std::nullopt};
  return {.available = false, .reason = "the traffic source is not available"};
}

backend::TrafficBatch MemoryTraffic::take_samples() { return {}; }

Status MemoryTraffic::set_enabled(bool on) {
  state_->set_enabled(on);
  return {};
}

backend::AuditPolicyState MemoryEventsState::audit() const {
  std::lock_guard lock(mutex_);
  return audit_;
}

void MemoryEventsState::set_audit(backend::AuditPolicyState s) {
  std::lock_guard lock(mutex_);
  audit_ = s;
}

MemoryEvents::MemoryEvents() : state_(std::make_shared<MemoryEventsState>(true)) {}

MemoryEvents::MemoryEvents(std::shared_ptr<MemoryEventsState> state) : state_(std::move(state)) {}

// An audit state of Off overrides the fixed flag. On and Undetermined both fall through to it, and
// then no reason is given even if it is false.
backend::BlockEventsStatus MemoryEvents::status() {
  if (state_->audit() == backend::AuditPolicyState::Off) {
    return {.available = false,
            .reason = "audit policy 'Filtering Platform Connection' (Failure) is disabled"};
  }
  return {.available = state_->available, .reason = std::nullopt};
}

void MemoryEventsState::push(backend::BlockedConnection event) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(event));
}

std::vector<backend::BlockedConnection> MemoryEventsState::take_all() {
  std::lock_guard lock(queue_mutex_);
  // Taking and emptying happen under one lock, so a concurrent push lands in this batch or the
  // next and is never lost.
  return std::exchange(queue_, {});
}

std::vector<backend::BlockedConnection> MemoryEvents::drain() { return state_->take_all(); }

backend::AuditPolicyState MemoryEvents::audit_policy_state() { return state_->audit(); }

Status MemoryEvents::set_audit_policy(bool on) {
  state_->set_audit(on ? backend::AuditPolicyState::On : backend::AuditPolicyState::Off);
  return {};
}

}  // namespace kesp::core::memory
