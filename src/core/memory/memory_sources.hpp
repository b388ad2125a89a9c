#pragma once

// The in-memory traffic and block-event sources. They never collect anything themselves: the
// dev methods hand traffic and blocked connections to the engine directly. Their flags live in
// shared state so that the host (and tests) can hold a second handle.

#include <memory>
#include <mutex>

#include "core/backend/block_event_source.hpp"
#include "core/backend/traffic_source.hpp"

namespace kesp::core::memory {

struct MemoryTrafficState {
  bool available() const;
  void set_available(bool on);
  bool enabled() const;
  void set_enabled(bool on);

 private:
  mutable std::mutex available_mutex_;
  bool available_ = true;
  mutable std::mutex enabled_mutex_;
  bool enabled_ = true;
};

class MemoryTraffic final : public backend::TrafficSource {
 public:
  MemoryTraffic();
  explicit MemoryTraffic(std::shared_ptr<MemoryTrafficState> state);

  const std::shared_ptr<MemoryTrafficState>& state() const { return state_; }

  backend::SourceStatus status() override;
  backend::TrafficBatch take_samples() override;
  Status set_enabled(bool on) override;

 private:
  std::shared_ptr<MemoryTrafficState> state_;
};

struct MemoryEventsState {
  explicit MemoryEventsState(bool is_available) : available(is_available) {}

  backend::AuditPolicyState audit() const;
  void set_audit(backend::AuditPolicyState s);

  const bool available;  // fixed at creation

 private:
  mutable std::mutex mutex_;
  backend::AuditPolicyState audit_ = backend::AuditPolicyState::On;
};

class MemoryEvents final : public backend::BlockEventSource {
 public:
  // Failure auditing on, events available.
  MemoryEvents();
  explicit MemoryEvents(std::shared_ptr<MemoryEventsState> state);

  const std::shared_ptr<MemoryEventsState>& state() const { return state_; }

  backend::BlockEventsStatus status() override;
  std::vector<backend::BlockedConnection> drain() override;
  backend::AuditPolicyState audit_policy_state() override;
  Status set_audit_policy(bool on) override;

 private:
  std::shared_ptr<MemoryEventsState> state_;
};

}  // namespace kesp::core::memory
