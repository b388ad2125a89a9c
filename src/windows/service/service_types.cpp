/*
 * Turns service states and start types into their JSON words and reads start-type words back. The
 * enum value is the index into a table, so each table must keep the order of its enum: Running is
 * 3 and picks "running".
 */
#include "windows/service/service_types.hpp"

#include <array>
#include <string>

#include "core/json/value.hpp"

namespace kesp::windows::service {

namespace {

constexpr std::array<std::string_view, 7> kStateTexts = {
    "stopped",          "start_pending", "stop_pending", "running",
    "continue_pending", "pause_pending", "paused"};
constexpr std::array<std::string_view, 5> kStartTexts = {"auto", "manual", "disabled", "boot",
                                                         "system"};

}  // namespace

std::string_view json_text(ServiceState s) { return kStateTexts[static_cast<std::size_t>(s)]; }
std::string_view json_text(StartType t) { return kStartTexts[static_cast<std::size_t>(t)]; }

core::json::Value to_value(ServiceState s) { return core::json::Value(std::string(json_text(s))); }
core::json::Value to_value(StartType t) { return core::json::Value(std::string(json_text(t))); }

// Accepts fewer words than json_text() gives: "boot" and "system" can be reported but yield
// nullopt here.
std::optional<StartType> parse_start_type(std::string_view word) {
  if (word == "auto") return StartType::Automatic;
  if (word == "manual") return StartType::Manual;
  if (word == "disabled") return StartType::Disabled;
  return std::nullopt;
}

}  // namespace kesp::windows::service
