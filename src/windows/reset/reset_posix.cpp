#include <sys/stat.h>

#include "windows/reset/reset.hpp"

namespace kesp::windows::reset {

core::backend::profile::SetAuditPolicy system_audit_setter() {
  return [](bool /*on*/) -> core::Status {
    return core::err(core::api::ErrorCode::Unsupported,
                     "the audit policy cannot be set on this system");
  };
}

// As the service: no file or folder it makes is writable by others.
void use_service_modes() { ::umask(022); }

}  // namespace kesp::windows::reset
