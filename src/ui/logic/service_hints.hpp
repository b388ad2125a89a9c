// The notices above the main window's pages when kesp cannot work as it should, the command line
// a user could type for a fix, and the texts of the system page's administrator tasks and AI
// client cards. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/logic/status_text.hpp"
#include "windows/mcp_setup/mcp_setup.hpp"

namespace kesp::ui::logic {

// The commands a hint can carry.
inline constexpr std::string_view kEnableCommand = "kesp enable";
inline constexpr std::string_view kServiceStartCommand = "kesp service start";
inline constexpr std::string_view kAuditPolicyCommand =
    "auditpol /set /subcategory:\"{0CCE9226-69AE-11D9-BED3-505054503030}\" /failure:enable";

struct ServiceHint {
  std::string text;
  std::optional<std::string> command;  // the command line to show, when one fixes it

  friend bool operator==(const ServiceHint&, const ServiceHint&) = default;
};

// Connecting: none. A reply: kesp disabled, block events unavailable, the file watcher's problem,
// in that order, each when it applies. A failed status: the service is not reachable, on another
// pipe than "kesp" the development service on `pipe`, which no command of kesp starts.
[[nodiscard]] std::vector<ServiceHint> service_hints(const HeaderStatus& status,
                                                     std::string_view pipe);

// The hints the main window keeps for a reply: none while kesp is enabled, else those whose
// command is exactly "kesp enable".
[[nodiscard]] std::vector<ServiceHint> enable_hints(std::vector<ServiceHint> hints, bool enabled);

// The button a hint's row offers. "kesp service start" on the pipe "kesp" is repaired by the
// current service fix ("hint-fix"); "kesp enable" and "kesp mcp write on" run as administrator
// with these arguments ("hint-admin", "Run as administrator"); any other command, also "kesp
// service start" on another pipe, is only shown.
struct HintButton {
  enum class Kind : std::uint8_t { None, Fix, Admin };
  Kind kind = Kind::None;
  std::vector<std::string> args;  // Admin only

  friend bool operator==(const HintButton&, const HintButton&) = default;
};
[[nodiscard]] HintButton hint_button(const ServiceHint& hint, std::string_view pipe);

// "kesp" and each argument after one blank, none quoted: "kesp service start".
[[nodiscard]] std::string command_text(std::span<const std::string> args);

// The success sentence of an elevated kesp run, judged by the number of arguments and the second
// one: "Start type {}.", "The kesp service stopped." and the like, else "Done.".
[[nodiscard]] std::string admin_done_text(std::span<const std::string> args);

// The state of one AI client's registration: "checking…" without a status, "unknown: {}" when it
// could not be read, `unavailable` when the client is not there, "registered[ ({detail})]" (the
// detail only with `show_detail`) or "not registered".
[[nodiscard]] std::string registration_text(
    const std::optional<windows::mcp_setup::McpClientStatus>& status, std::string_view unavailable,
    bool show_detail);

}  // namespace kesp::ui::logic
