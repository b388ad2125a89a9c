#include "windows/eventlog/eventlog.hpp"

#include <array>
#include <utility>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::windows::eventlog {

namespace {

constexpr std::array<std::string_view, 8> kKindNames = {
    "DriftAdopted",           "DriftRestored",      "Conflict",  "ApplyFailed",
    "BlockEventsUnavailable", "ForeignRuleAdopted", "HashMatch", "UnreviewedRules"};
constexpr std::array<std::string_view, 7> kObjectNames = {
    "Rule", "Wildcard", "Derived", "System", "Notification", "List", "Hash"};

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : core::text::escape_controls(s)) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string alert_event_text(const core::model::Alert& alert) {
  const auto kind = static_cast<std::size_t>(alert.kind);
  const auto type = static_cast<std::size_t>(alert.object.type);
  const std::string id = alert.object.id ? "Some(" + debug_quoted(*alert.object.id) + ")" : "None";
  return core::text::format("kesp {}: {} (object ObjectRef {{ kind: {}, id: {} }})",
                            kind < kKindNames.size() ? kKindNames[kind] : "Unknown", alert.message,
                            type < kObjectNames.size() ? kObjectNames[type] : "Unknown", id);
}

EventSource::EventSource(EventSource&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}

EventSource& EventSource::operator=(EventSource&& o) noexcept {
  std::swap(handle_, o.handle_);
  return *this;
}

}  // namespace kesp::windows::eventlog
