#pragma once

// Failure auditing of the audit subcategory "Filtering Platform Connection"
// ({0CCE9226-69AE-11D9-BED3-505054503030}), which makes Windows log blocked connections.

#include <cstdint>
#include <optional>

#include "core/api/error.hpp"
#include "core/backend/block_event_source.hpp"
#include "windows/events/event_api.hpp"

namespace kesp::windows::events::audit {

// HRESULT_FROM_WIN32: the form whose message the texts quote.
[[nodiscard]] constexpr std::uint32_t hresult_from_win32(std::uint32_t code) {
  return (code == 0 || (code & 0x80000000U) != 0) ? code : ((code & 0xFFFFU) | 0x80070000U);
}

// The AuditingInformation that sets failure auditing to `on` and keeps success auditing.
[[nodiscard]] constexpr std::uint32_t auditing_information(bool on, bool success_on) {
  if (on) return success_on ? (kAuditSuccess | kAuditFailure) : kAuditFailure;
  return success_on ? kAuditSuccess : kAuditNone;
}

// One query: on or off by the failure bit, undetermined when the policy cannot be read.
[[nodiscard]] core::backend::AuditPolicyState policy_state(EventsApi& api);

// Enables SeSecurityPrivilege, reads the policy and sets failure auditing to `on`, success
// auditing unchanged. A policy that cannot be read is not set: setting it blind could turn
// success auditing off.
[[nodiscard]] core::Status set_failure_auditing(EventsApi& api, bool on);

}  // namespace kesp::windows::events::audit
