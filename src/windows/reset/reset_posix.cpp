#include "windows/reset/reset.hpp"

namespace kesp::windows::reset {

core::backend::profile::SetAuditPolicy system_audit_setter() {
  return [](bool /*on*/) -> core::Status {
    return core::err(core::api::ErrorCode::Unsupported,
                     "the audit policy cannot be set on this system");
  };
}

}  // namespace kesp::windows::reset
