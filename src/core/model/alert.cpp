/*
 * Turns alerts and their references into log text and JSON, and creates new alerts. The log names
 * come from tables indexed by the enum's value, while the JSON methods all go through the
 * `RecordTraits` field lists, so a new field has to be listed there to be written.
 */
#include "core/model/alert.hpp"

#include <array>
#include <utility>

#include "core/json/value.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::model {

namespace {

// The position is the value of the `AlertKind`, so the order must follow the enum; a kind beyond
// the end shows as "Unknown".
constexpr std::array<std::string_view, 8> kAlertKindNames = {
    "DriftAdopted",           "DriftRestored",      "Conflict",  "ApplyFailed",
    "BlockEventsUnavailable", "ForeignRuleAdopted", "HashMatch", "UnreviewedRules"};
constexpr std::array<std::string_view, 7> kObjectTypeNames = {
    "Rule", "Wildcard", "Derived", "System", "Notification", "List", "Hash"};

}  // namespace

std::string_view alert_kind_name(AlertKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kAlertKindNames.size() ? kAlertKindNames[i] : "Unknown";
}

std::string object_debug_text(const ObjectRef& object) {
  const auto type = static_cast<std::size_t>(object.type);
  // Doubled braces print as single ones. A rule without an id gives ObjectRef { kind: Rule, id:
  // None }.
  return text::format("ObjectRef {{ kind: {}, id: {} }}",
                      type < kObjectTypeNames.size() ? kObjectTypeNames[type] : "Unknown",
                      object.id ? "Some(" + text::debug_quoted(*object.id) + ")" : "None");
}

json::Value ObjectRef::to_value() const { return json::to_value(*this); }
std::string ObjectRef::to_json() const { return json::to_text(*this, json::Layout::Compact); }
std::string ObjectRef::to_json_pretty() const { return json::to_text(*this, json::Layout::Pretty); }

ClientRef ClientRef::service() {
  return ClientRef{ClientKind::Service, std::string(kServiceClientName), current_process_id()};
}

json::Value ClientRef::to_value() const { return json::to_value(*this); }
std::string ClientRef::to_json() const { return json::to_text(*this, json::Layout::Compact); }
std::string ClientRef::to_json_pretty() const { return json::to_text(*this, json::Layout::Pretty); }

Alert Alert::raise(AlertKind kind, ObjectRef object, std::string message) {
  // The values are matched to the members by position, so reordering `Alert` means reordering this
  // list.
  return Alert{uuid::Uuid::new_v4(), time::Timestamp::now(), kind,
               std::move(object),    std::move(message),     AlertState::Open};
}

json::Value Alert::to_value() const { return json::to_value(*this); }
std::string Alert::to_json_pretty() const { return json::to_text(*this, json::Layout::Pretty); }

}  // namespace kesp::core::model
