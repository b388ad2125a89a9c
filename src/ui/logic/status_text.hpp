// What went wrong, and what state kesp is in, in the short sentences the window, the popup and
// the tray show. Pure; service texts inside them are escaped (safe_text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api/status_records.hpp"
#include "core/api/version.hpp"
#include "core/model/enums.hpp"
#include "core/model/profile_state.hpp"
#include "core/time/timestamp.hpp"
#include "ui/bridge/call_error.hpp"
#include "ui/logic/field_error.hpp"
#include "ui/service/service.hpp"

namespace kesp::ui::logic {

using core::time::Timestamp;

// The tray tooltip's limit, in characters.
inline constexpr std::size_t kTooltipChars = 127;

// The main window's last status: no reply yet, a reply, or the sentence of the failed call.
struct Connecting {
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct StatusFailed {
  std::string sentence;
  friend bool operator==(const StatusFailed&, const StatusFailed&) = default;
};
using HeaderStatus = std::variant<Connecting, core::api::StatusResult, StatusFailed>;

enum class BadgeTone : std::uint8_t { Pending, Good, Warning, Bad };

struct Badge {
  std::string text;
  BadgeTone tone = BadgeTone::Pending;
  friend bool operator==(const Badge&, const Badge&) = default;
};

// "High", "Medium", "Low", "Off".
[[nodiscard]] std::string_view profile_name(core::model::Profile p);

// "kesp enable", or "kesp --pipe NAME enable" for a pipe other than "kesp".
[[nodiscard]] std::string enable_command(std::string_view pipe);

// The sentence for a failed call: "Service not reachable: {}" (E_UNAVAILABLE); "kesp is disabled
// (after a reset). Run '{enable_command}' in an elevated shell." (E_DISABLED, whose message
// already says as much); the message and " The item was reloaded." (E_CONFLICT, with a full stop
// put in between when the message has none); else the message. Codes compare exactly.
[[nodiscard]] std::string error_text(const bridge::CallError& e,
                                     std::string_view pipe = core::api::kDefaultPipeName);
// The field the error's details name ({"field": text}), empty otherwise, and error_text.
[[nodiscard]] FieldError field_error(const bridge::CallError& e,
                                     std::string_view pipe = core::api::kDefaultPipeName);

// In order: "Firewall off", "Profile conflict" or "Profile not applied", "Block events off",
// "File watcher problem", "{n} rule conflict(s)", "{n} open alert(s)".
[[nodiscard]] std::vector<std::string> status_issues(const core::api::StatusResult& s);
// `silent`: a status call has waited a status interval unanswered ("Service not answering").
[[nodiscard]] Badge service_badge(const HeaderStatus& status, bool silent = false);

// "kesp – service not reachable" without a status; "kesp – disabled (run '{}')"; else
// "kesp – {profile}[ (conflict)][, back to …][ · {n} notification(s)]". At most 127 characters.
[[nodiscard]] std::string tray_tooltip(const std::optional<core::api::StatusResult>& status,
                                       Timestamp now,
                                       std::string_view pipe = core::api::kDefaultPipeName);
// After a failed status call: "not reachable" only when the service could not be reached; a
// reply the desktop cannot read gives "kesp – status unreadable: {}". At most 127 characters.
[[nodiscard]] std::string tray_tooltip(const bridge::CallError& e);

// "back to {} at {}" with clock_text of the return.
[[nodiscard]] std::string profile_return_text(const core::model::ProfileReturn& r, Timestamp now);
// "Profile {} for {}." or "Profile {} for {}, then {} again.".
[[nodiscard]] std::string profile_limit_text(core::model::Profile p, std::uint32_t minutes,
                                             std::optional<core::model::Profile> back);
[[nodiscard]] std::string guard_text(const core::api::StatusResult& s);
[[nodiscard]] std::string learning_text(const core::api::StatusResult& s, Timestamp now);
// "checking…" when not queried yet (none), "unknown ({})", "not installed", "running (process
// {})", or the state word.
[[nodiscard]] std::string service_state_text(const std::optional<service::QueryAnswer>& state);

}  // namespace kesp::ui::logic
