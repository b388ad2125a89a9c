#pragma once

// Connections that the firewall blocked, and the failure-audit policy that makes the system
// report them.

#include <cstdint>
#include <string>
#include <vector>

#include "core/api/error.hpp"
#include "core/backend/port_records.hpp"

namespace kesp::core::backend {

// Failure auditing of "Filtering Platform Connection". The numbers are part of the contract.
enum class AuditPolicyState : std::uint8_t {
  Off = 0,
  On = 1,
  Undetermined = 2,  // cannot be read, or the source cannot tell
};

class BlockEventSource {
 public:
  virtual ~BlockEventSource() = default;

  // Whether events can arrive; the reason names what is missing. Never fails.
  [[nodiscard]] virtual BlockEventsStatus status() = 0;
  // Every record since the previous call, oldest first. Never fails, never waits.
  [[nodiscard]] virtual std::vector<BlockedConnection> drain() = 0;
  [[nodiscard]] virtual AuditPolicyState audit_policy_state() = 0;
  [[nodiscard]] virtual Status set_audit_policy(bool on) = 0;
};

// The source used when blocked-connection events are switched off.
class UnavailableEvents final : public BlockEventSource {
 public:
  explicit UnavailableEvents(std::string reason) : reason_(std::move(reason)) {}

  BlockEventsStatus status() override;
  std::vector<BlockedConnection> drain() override;
  AuditPolicyState audit_policy_state() override;
  Status set_audit_policy(bool on) override;

 private:
  std::string reason_;
};

}  // namespace kesp::core::backend
