/*
 * Turns status replies, failed calls and service queries into short sentences and badges. For
 * failures error_text is the base, and field_error adds the name of the field to it. For replies
 * status_issues collects the problems in a set order, and service_badge reduces them to one label
 * with a tone. The tray tooltip is put together piece by piece and cut to its limit at the end.
 * Nothing is kept between calls: the current time comes in as an argument, and messages from
 * outside pass through safe_text before they are joined.
 */
#include "ui/logic/status_text.hpp"

#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "ui/logic/line_dot.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::logic {

namespace {

using core::model::Profile;
using core::text::format;

// Used by both tray_tooltip overloads. The dash is one character but three bytes in UTF-8, so
// length in bytes and in characters differ for every tooltip.
constexpr std::string_view kTrayPrefix = "kesp \u2013 ";
// Returns a copy, so the result does not depend on the buffer behind s.
std::string cut_tooltip(std::string_view s) {
  return std::string(core::text::truncate_chars(s, kTooltipChars));
}

// The empty test must come first, since back() on an empty view is undefined.
bool ends_sentence(std::string_view s) {
  return !s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?');
}

}  // namespace

// Off leaves the switch instead of returning inside it, so a value outside the enum reads as "Off"
// too. The views point at literals and stay valid.
std::string_view profile_name(Profile p) {
  switch (p) {
    case Profile::High:
      return "High";
    case Profile::Medium:
      return "Medium";
    case Profile::Low:
      return "Low";
    case Profile::Off:
      break;
  }
  return "Off";
}

std::string enable_command(std::string_view pipe) {
  if (pipe == core::api::kDefaultPipeName) return "kesp enable";
  return format("kesp --pipe {} enable", pipe);
}

std::string error_text(const bridge::CallError& e, std::string_view pipe) {
  if (e.code == "E_UNAVAILABLE") return format("Service not reachable: {}", safe_text(e.message));
  if (e.code == "E_DISABLED") {
    return format("kesp is disabled (after a reset). Run '{}' in an elevated shell.",
                  safe_text(enable_command(pipe)));
  }
  // The text is escaped first and then tested for its end mark: "changed" becomes "changed. The
  // item was reloaded.", while an empty message gives the second sentence alone, without a stray
  // full stop.
  if (e.code == "E_CONFLICT") {
    std::string out = safe_text(e.message);
    if (out.empty()) return "The item was reloaded.";
    if (!ends_sentence(out)) out += '.';
    out += " The item was reloaded.";
    return out;
  }
  return safe_text(e.message);
}

FieldError field_error(const bridge::CallError& e, std::string_view pipe) {
  FieldError out;
  if (e.details.is_object()) {
    const auto it = e.details.find("field");
    // The type is tested before the value is read as text, so a number under "field" leaves the
    // field empty.
    if (it != e.details.end() && it->is_string()) out.field = it->get<std::string>();
  }
  out.message = error_text(e, pipe);
  return out;
}

std::vector<std::string> status_issues(const core::api::StatusResult& s) {
  std::vector<std::string> out;
  if (s.profile == Profile::Off) out.emplace_back("Firewall off");
  if (s.profile_conflict) {
    // One profile line at most comes from this pair: a conflict hides "Profile not applied", which
    // also needs a profile to be set.
    out.emplace_back("Profile conflict");
  } else if (s.profile && !s.profile_applied) {
    out.emplace_back("Profile not applied");
  }
  if (!s.block_events.available) out.emplace_back("Block events off");
  if (!s.watcher.healthy) out.emplace_back("File watcher problem");
  if (s.counts.derived_conflict > 0)
    out.push_back(plural(s.counts.derived_conflict, "rule conflict"));
  if (s.open_alerts > 0) out.push_back(plural(s.open_alerts, "open alert"));
  return out;
}

Badge service_badge(const HeaderStatus& status, bool silent) {
  if (std::holds_alternative<StatusFailed>(status))
    return {"Service not reachable", BadgeTone::Bad};
  if (silent) return {"Service not answering", BadgeTone::Bad};
  if (std::holds_alternative<Connecting>(status)) return {"Connecting\u2026", BadgeTone::Pending};
  // Failed and connecting have returned by now, so the variant must hold a reply and std::get
  // cannot throw for the wrong alternative.
  const auto& s = std::get<core::api::StatusResult>(status);
  if (!s.enabled) return {"kesp disabled", BadgeTone::Bad};
  auto issues = status_issues(s);
  if (issues.empty()) return {"Connected", BadgeTone::Good};
  // A single issue is shown in its own words, several only as their number, so six give "6
  // issues".
  if (issues.size() == 1) return {std::move(issues.front()), BadgeTone::Warning};
  return {format("{} issues", issues.size()), BadgeTone::Warning};
}

std::string tray_tooltip(const std::optional<core::api::StatusResult>& status, Timestamp now,
                         std::string_view pipe) {
  std::string out(kTrayPrefix);
  if (!status) {
    out += "service not reachable";
  } else if (!status->enabled) {
    out += format("disabled (run '{}')", safe_text(enable_command(pipe)));
  } else {
    out += status->profile ? profile_name(*status->profile) : "Not managed";
    if (status->profile_conflict) out += " (conflict)";
    if (status->profile_return) out += ", " + profile_return_text(*status->profile_return, now);
    if (status->open_notifications > 0) {
      out += kDot;
      out += plural(status->open_notifications, "notification");
    }
  }
  return cut_tooltip(std::move(out));
}

std::string tray_tooltip(const bridge::CallError& e) {
  // The timestamp is a mere filler: without a status the other overload returns its sentence
  // without reading now.
  if (e.unavailable) return tray_tooltip(std::nullopt, Timestamp{});
  return cut_tooltip(format("{}status unreadable: {}", kTrayPrefix, safe_text(e.message)));
}

std::string profile_return_text(const core::model::ProfileReturn& r, Timestamp now) {
  return format("back to {} at {}", profile_name(r.to), clock_text(r.at, now));
}

std::string profile_limit_text(Profile p, std::uint32_t minutes, std::optional<Profile> back) {
  if (!back) return format("Profile {} for {}.", profile_name(p), duration_text(minutes));
  return format("Profile {} for {}, then {} again.", profile_name(p), duration_text(minutes),
                profile_name(*back));
}

std::string guard_text(const core::api::StatusResult& s) {
  if (!s.guard_enabled) return "off: rules other programs add are not reported";
  if (s.guard_pending == 0) return "on: no new rules of other programs";
  return format("on{}{} to review", kDot, plural(s.guard_pending, "rule"));
}

std::string learning_text(const core::api::StatusResult& s, Timestamp now) {
  if (!s.learning) return "off: every new program asks";
  std::string out = "on: signed programs are allowed without asking";
  if (s.learning_until) out += format("{}ends {}", kDot, time_until(*s.learning_until, now));
  // An empty profile differs from Medium as well, so the note also appears when no profile is
  // managed.
  if (s.profile != Profile::Medium) out += format("{}acts only in profile Medium", kDot);
  return out;
}

std::string service_state_text(const std::optional<service::QueryAnswer>& state) {
  // This test must stay first, because the ones after it dereference the optional.
  if (!state) return "checking\u2026";
  if (const auto* failed = std::get_if<service::QueryFailed>(&*state))
    return format("unknown ({})", safe_text(failed->message));
  if (std::holds_alternative<service::NotInstalled>(*state)) return "not installed";
  const auto& status = std::get<service::ServiceStatus>(*state);
  // The process number needs both the running state and a pid; otherwise the plain state word is
  // used, even if a pid is set.
  if (status.state == windows::service::ServiceState::Running && status.pid)
    return format("running (process {})", *status.pid);
  return std::string(windows::service::state_text(status.state));
}

}  // namespace kesp::ui::logic
