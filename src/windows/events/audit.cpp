/*
 * Reads and changes failure auditing through EventsApi, which makes the system calls. Reading is a
 * single query; changing first enables the privilege, then reads the current policy, then writes,
 * and stops at the first step that fails. The order matters, as the write replaces both audit bits
 * and needs the success bit just read.
 */
#include "windows/events/audit.hpp"

#include <string>
#include <string_view>

#include "core/text/format.hpp"

namespace kesp::windows::events::audit {

namespace {

using core::api::ErrorCode;

std::string_view call_name(PrivilegeCall call) {
  switch (call) {
    case PrivilegeCall::OpenProcessToken:
      return "OpenProcessToken";
    case PrivilegeCall::LookupPrivilegeValue:
      return "LookupPrivilegeValueW";
    case PrivilegeCall::AdjustPrivileges:
      return "AdjustTokenPrivileges";
  }
  return "AdjustTokenPrivileges";
}

std::unexpected<core::api::KespError> backend_error(EventsApi& api, std::string_view call,
                                                    std::uint32_t code) {
  return core::err(
      ErrorCode::Backend,
      core::text::format("{}: {}", call, api.system_message(hresult_from_win32(code))));
}

}  // namespace

core::backend::AuditPolicyState policy_state(EventsApi& api) {
  const auto info = api.query_policy();
  if (!info) return core::backend::AuditPolicyState::Undetermined;
  return (*info & kAuditFailure) != 0 ? core::backend::AuditPolicyState::On
                                      : core::backend::AuditPolicyState::Off;
}

core::Status set_failure_auditing(EventsApi& api, bool on) {
  const PrivilegeOutcome privilege = api.enable_security_privilege();
  if (privilege.failed) return backend_error(api, call_name(*privilege.failed), privilege.error);
  // AdjustTokenPrivileges succeeds even when the token lacks the privilege; only the last error,
  // 1300, tells.
  if (privilege.error == kErrorNotAllAssigned)
    return core::err(ErrorCode::AdminRequired, "the process does not hold SeSecurityPrivilege");

  const auto current = api.query_policy();
  if (!current) return backend_error(api, "AuditQuerySystemPolicy", current.error());
  const bool success_on = (*current & kAuditSuccess) != 0;

  // With success auditing on, turning failure on writes 1 | 2 = 3. With both off it writes 4, as 0
  // would leave the policy unchanged.
  const auto set = api.set_policy(auditing_information(on, success_on));
  if (!set)
    return core::err(ErrorCode::Backend,
                     core::text::format("AuditSetSystemPolicy failed (error {})", set.error()));
  return {};
}

}  // namespace kesp::windows::events::audit
