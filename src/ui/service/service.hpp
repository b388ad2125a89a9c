// The state of the Windows service "kesp" as the desktop shows it, read straight from the
// service manager with a normal user's rights, also when the service's pipe does not answer.
// Blocking: callers run it off the UI thread.
#pragma once

#include <string>
#include <variant>

#include "windows/service/control.hpp"
#include "windows/service/manager.hpp"

namespace kesp::ui::service {

using ServiceStatus = windows::service::ServiceStatus;

struct NotInstalled {
  friend bool operator==(const NotInstalled&, const NotInstalled&) = default;
};

// "{context}: {error}", the context naming the step that failed.
struct QueryFailed {
  std::string message;

  friend bool operator==(const QueryFailed&, const QueryFailed&) = default;
};

using QueryAnswer = std::variant<ServiceStatus, NotInstalled, QueryFailed>;

// The service "kesp" whatever pipe the program uses. The pid only while running and not 0.
[[nodiscard]] QueryAnswer query(
    windows::service::ServiceSystem& sys = windows::service::system_manager());

}  // namespace kesp::ui::service
