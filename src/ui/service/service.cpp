/*
 * Asks the service manager about the service and folds each outcome into a QueryAnswer. Opening,
 * status and configuration follow in that order, and the first failure ends the query with a
 * message naming its step. A ServiceStatus is therefore returned only once both reads have worked
 * and their raw numbers have been checked.
 */
#include "ui/service/service.hpp"

#include "core/text/format.hpp"

namespace kesp::ui::service {

namespace {

namespace ws = windows::service;

QueryFailed value_check(std::string_view context, std::string_view value) {
  return QueryFailed{core::text::format("{}: invalid {} value", context, value)};
}

}  // namespace

QueryAnswer query(ws::ServiceSystem& sys) {
  // Opening closes the manager's handle right after the service is opened; the service's own
  // handle closes with `service` on every path below.
  auto service = ws::open(sys, ws::kServiceQueryStatus | ws::kServiceQueryConfig);
  if (!service) return QueryFailed{std::move(service.error().message)};
  // The outer result carries a failure; an empty inner one means that the service does not exist,
  // which is an answer and not an error.
  if (!*service) return NotInstalled{};

  constexpr std::string_view kQuery = "cannot query the service";
  auto raw = (*service)->query_status();
  if (!raw) return QueryFailed{ws::error_text(kQuery, raw.error())};
  const auto state = ws::state_from_raw(raw->state);
  if (!state) return value_check(kQuery, "service status");

  constexpr std::string_view kConfig = "cannot read the service configuration";
  auto config = (*service)->query_config();
  if (!config) return QueryFailed{ws::error_text(kConfig, config.error())};
  const auto start_type = ws::start_type_from_raw(config->start_type);
  if (!start_type) return value_check(kConfig, "service start type");
  // Checked but not passed on: 3 is accepted, 4 ends the query.
  if (config->error_control > 3) return value_check(kConfig, "service error control");

  ServiceStatus out;
  out.state = *state;
  out.start_type = *start_type;
  out.binary = std::move(config->command_line);
  if (*state == ws::ServiceState::Running && raw->pid != 0) out.pid = raw->pid;
  return out;
}

}  // namespace kesp::ui::service
