// The state and start type of the Windows service as the service commands report them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/value_fwd.hpp"

namespace kesp::windows::service {

// The seven service states in their Windows order (1 to 7).
enum class ServiceState : std::uint8_t {
  Stopped,
  StartPending,
  StopPending,
  Running,
  ContinuePending,
  PausePending,
  Paused,
};

enum class StartType : std::uint8_t { Automatic, Manual, Disabled, Boot, System };

// The JSON texts: "stopped", "start_pending", …, "paused"; "auto", "manual", "disabled", "boot",
// "system".
[[nodiscard]] std::string_view json_text(ServiceState s);
[[nodiscard]] std::string_view json_text(StartType t);
[[nodiscard]] core::json::Value to_value(ServiceState s);
[[nodiscard]] core::json::Value to_value(StartType t);

// The word of the start-type command: "auto", "manual" or "disabled", exactly.
[[nodiscard]] std::optional<StartType> parse_start_type(std::string_view word);

}  // namespace kesp::windows::service
