// Test tool: the desktop's Windows service query as one JSON line.
//   {"installed":false}
//   {"installed":true,"state":…,"start_type":…,"binary":…[,"pid":…]}
//   {"error":"…"}   (exit 1)

#include <iostream>
#include <variant>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "ui/service/service.hpp"

// Asks for the service's state once and turns whichever alternative the answer holds into one JSON
// object, with exit code 1 only for a failed query.
int main() {
  namespace svc = kesp::ui::service;
  namespace json = kesp::core::json;
  const svc::QueryAnswer answer = svc::query();
  json::Value out = json::Value::object();
  int rc = 0;
  if (const auto* status = std::get_if<svc::ServiceStatus>(&answer)) {
    out["installed"] = true;
    const json::Value fields = kesp::windows::service::to_value(*status);
    // Copied up one level, so the status fields stand beside "installed" instead of in a nested
    // object.
    for (const auto& [key, value] : fields.items()) out[key] = value;
  } else if (std::holds_alternative<svc::NotInstalled>(answer)) {
    out["installed"] = false;
  } else {
    out["error"] = std::get<svc::QueryFailed>(answer).message;
    rc = 1;
  }
  std::cout << json::dump(out) << '\n';
  return rc;
}
