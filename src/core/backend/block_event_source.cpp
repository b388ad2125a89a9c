/*
 * Stands in for an event source that has nothing to deliver: status repeats the stored reason,
 * drain is empty, and set_audit_policy refuses both on and off.
 */
#include "core/backend/block_event_source.hpp"

namespace kesp::core::backend {

BlockEventsStatus UnavailableEvents::status() { return {.available = false, .reason = reason_}; }

std::vector<BlockedConnection> UnavailableEvents::drain() { return {}; }

AuditPolicyState UnavailableEvents::audit_policy_state() { return AuditPolicyState::Undetermined; }

Status UnavailableEvents::set_audit_policy(bool /*on*/) {
  return err(api::ErrorCode::Unsupported, "this event source cannot change the audit policy");
}

}  // namespace kesp::core::backend
