#pragma once

// The in-memory traffic and block-event sources. They never collect anything themselves: the
// dev methods hand traffic and blocked connections to the engine directly, and only a second
// handle on the shared state (a test's) queues events. Their flags live in that state too.

#include <memory>
#include <mutex>
#include <vector>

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
  // Queues an event for the next drain.
  void push(backend::BlockedConnection event);
  // Every queued event, oldest first; the queue is left empty.
  std::vector<backend::BlockedConnection> take_all();

  const bool available;  // fixed at creation

 private:
  mutable std::mutex mutex_;
  backend::AuditPolicyState audit_ = backend::AuditPolicyState::On;
  std::mutex queue_mutex_;
  std::vector<backend::BlockedConnection> queue_;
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
