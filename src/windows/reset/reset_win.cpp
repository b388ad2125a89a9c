#include "windows/events/audit.hpp"
#include "windows/events/events.hpp"
#include "windows/reset/reset.hpp"

namespace kesp::windows::reset {

core::backend::profile::SetAuditPolicy system_audit_setter() {
  return [](bool on) -> core::Status {
    auto api = events::system_events_api();
    return events::audit::set_failure_auditing(*api, on);
  };
}

// What the reset makes in the data folder inherits the folder's protected rights.
void use_service_modes() {}

}  // namespace kesp::windows::reset
