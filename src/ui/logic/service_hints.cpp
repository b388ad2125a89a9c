/*
 * Decides which notices to show for a service status and what can be done about each one.
 * service_hints attaches a command line to a notice where one helps, and enable_hints and
 * hint_button later recognise the notice by comparing that command exactly. The command strings
 * therefore act as keys: one spelled differently is still shown but gets no button. The remaining
 * functions word a command line, the outcome of an elevated run and the state of a client
 * registration.
 */
#include "ui/logic/service_hints.hpp"

#include <utility>

#include "core/text/format.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::logic {

namespace {

using core::text::format;

}  // namespace

std::vector<ServiceHint> service_hints(const HeaderStatus& status, std::string_view pipe) {
  std::vector<ServiceHint> hints;
  if (std::holds_alternative<StatusFailed>(status)) {
    // The pipe name decides whether a command is offered, because "kesp service start" would not
    // bring back a service on another pipe.
    if (pipe != core::api::kDefaultPipeName) {
      // "kesp service start" starts the Windows service on the pipe "kesp", not this one.
      hints.push_back(
          {format("The development service on pipe {} is not reachable. Start it again.",
                  safe_text(pipe)),
           std::nullopt});
      return hints;
    }
    hints.push_back({"The kesp service is not reachable. Start it, or in an elevated shell:",
                     std::string(kServiceStartCommand)});
    // A failed status carries no reply to examine, so the notices below don't apply.
    return hints;
  }
  const auto* reply = std::get_if<core::api::StatusResult>(&status);
  // Neither failed nor a reply means still connecting, which gives no notice.
  if (reply == nullptr) return hints;
  if (!reply->enabled) {
    hints.push_back({"kesp is disabled (after a reset). Re-enable it in an elevated shell.",
                     std::string(kEnableCommand)});
  }
  // The three checks are independent and their order is the order of the notices; a reply can
  // yield up to three.
  if (!reply->block_events.available) {
    // The reason is the service's text; it must not break or reorder the notice.
    const std::string reason = reply->block_events.reason ? safe_text(*reply->block_events.reason)
                                                          : std::string("unknown reason");
    hints.push_back({format("Blocked-connection events are unavailable ({}); new programs are only "
                            "found by the file watcher. To enable the audit policy in an elevated "
                            "shell:",
                            reason),
                     std::string(kAuditPolicyCommand)});
  }
  if (!reply->watcher.healthy) {
    hints.push_back(
        {"The file watcher reports a problem; new programs are found by the periodic rescan only.",
         std::nullopt});
  }
  return hints;
}

std::vector<ServiceHint> enable_hints(std::vector<ServiceHint> hints, bool enabled) {
  std::vector<ServiceHint> kept;
  if (enabled) return kept;
  // hints is a by-value parameter, so the kept elements can be moved out of it.
  for (ServiceHint& hint : hints) {
    if (hint.command && *hint.command == kEnableCommand) kept.push_back(std::move(hint));
  }
  return kept;
}

HintButton hint_button(const ServiceHint& hint, std::string_view pipe) {
  // The default HintButton has kind None and no arguments, so the notice stays without a button.
  if (!hint.command) return {};
  const std::string& command = *hint.command;
  if (command == kServiceStartCommand) {
    // On another pipe the same command is shown as text but gets no button, since it starts the
    // service on the default pipe.
    if (pipe == core::api::kDefaultPipeName) return {HintButton::Kind::Fix, {}};
    return {};
  }
  // The arguments leave out the leading "kesp"; command_text puts it back.
  if (command == kEnableCommand) return {HintButton::Kind::Admin, {"enable"}};
  if (command == "kesp mcp write on") return {HintButton::Kind::Admin, {"mcp", "write", "on"}};
  return {};
}

std::string command_text(std::span<const std::string> args) {
  std::string out = "kesp";
  for (const std::string& arg : args) {
    out += ' ';
    out += arg;
  }
  return out;
}

std::string admin_done_text(std::span<const std::string> args) {
  // Three arguments are a startup change only if the second is "startup". The first is not
  // compared, so {"x", "startup", "auto"} also gives "Start type automatic."
  if (args.size() == 3 && args[1] == "startup") {
    const std::string& type = args[2];
    // word begins as a view of the argument itself, so a type without a mapping below is reported
    // as typed: "disabled" gives "Start type disabled."
    std::string_view word = type;
    if (type == "auto" || type == "automatic") {
      word = "automatic";
    } else if (type == "manual" || type == "demand") {
      word = "manual";
    }
    return format("Start type {}.", word);
  }
  // The count must be exactly two: {"service", "start", "now"} skips this block and ends in
  // "Done."
  if (args.size() == 2) {
    const std::string& verb = args[1];
    if (verb == "stop") return "The kesp service stopped.";
    if (verb == "start") return "The kesp service started.";
    if (verb == "enable") return "Start type automatic; the kesp service started.";
    if (verb == "install") return "The kesp service is installed; start it next.";
    if (verb == "restart") return "The kesp service restarted.";
  }
  return "Done.";
}

std::string registration_text(const std::optional<windows::mcp_setup::McpClientStatus>& status,
                              std::string_view unavailable, bool show_detail) {
  // The first test that applies decides. An error outranks availability, so a client that could
  // not be read is not reported as missing, and availability outranks registration.
  if (!status) return "checking\u2026";
  // The error and the detail come from another program's output or a file: shown escaped.
  if (status->error) return format("unknown: {}", safe_text(*status->error));
  if (!status->available) return std::string(unavailable);
  if (status->registered) {
    // An empty detail is treated like an absent one, which avoids "registered ()".
    if (show_detail && status->detail && !status->detail->empty()) {
      return format("registered ({})", safe_text(*status->detail));
    }
    return "registered";
  }
  return "not registered";
}

}  // namespace kesp::ui::logic
