/*
 * Builds the change log's caption and the cells of its rows. An action is looked up in a sorted
 * table of labels, and some labels are then completed from the entry's JSON details, such as which
 * way a switch went or which profile was set. The details may have any shape, so they are read
 * through two small helpers that answer "nothing" for a missing or mistyped member, and the text
 * falls back to a shorter form. Names, ids, reasons and unknown actions pass through safe_text
 * before they reach a cell.
 */
#include "ui/logic/audit_texts.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json/enum_traits.hpp"
#include "core/json/value.hpp"
#include "core/model/enum_names.hpp"
#include "core/text/format.hpp"
#include "core/time/timestamp.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/logic/sort_controls.hpp"
#include "ui/logic/status_text.hpp"
#include "ui/logic/wire_words.hpp"

namespace kesp::ui::logic {

namespace {

using core::json::Value;

// Sorted by action. The switches ("settings.monitor" …) name the setting; the entry's
// `enabled` says which way it went.
constexpr std::array<std::pair<std::string_view, std::string_view>, 56> kActionLabels{{
    {"alerts.ack", "Alerts acknowledged"},
    {"derived.conflict", "Wildcard rule in conflict"},
    {"derived.create", "Wildcard rule created"},
    {"derived.delete", "Wildcard rule removed"},
    {"derived.restore", "Wildcard rule restored"},
    {"drift.adopt", "Outside change adopted"},
    {"guard.accept", "Foreign rule accepted"},
    {"guard.detected", "Foreign rule detected"},
    {"guard.disable", "Foreign rule disabled"},
    {"guard.enable", "Foreign rule enabled again"},
    {"guard.set", "Rule guard set"},
    {"guard.trusted", "Trusted foreign rule"},
    {"hash.allow", "Hash allowed"},
    {"hash.disallow", "Hash no longer allowed"},
    {"hash.match", "Malware hash matched"},
    {"hash.unblock", "Hash match unblocked"},
    {"list.add", "Filter list added"},
    {"list.configure", "Filter list configured"},
    {"list.disable", "Filter list disabled"},
    {"list.enable", "Filter list enabled"},
    {"list.reject", "Filter list refused"},
    {"list.remove", "Filter list removed"},
    {"list.update", "Filter list updated"},
    {"list.update_failed", "Filter list update failed"},
    {"list.update_requested", "Filter list update asked"},
    {"lists.apply", "List rules applied"},
    {"lists.conflict", "List rules in conflict"},
    {"lists.exceptions", "List exceptions changed"},
    {"lists.restore", "List rules restored"},
    {"monitor.clear", "Monitor history cleared"},
    {"notification.decide", "Blocked program decided"},
    {"notification.ignore", "Blocked program ignored"},
    {"profile.conflict", "Profile in conflict"},
    {"profile.release", "Profile released"},
    {"profile.restore", "Profile restored"},
    {"profile.set", "Profile set"},
    {"reset", "kesp reset"},
    {"rule.create", "Rule created"},
    {"rule.delete", "Rule deleted"},
    {"rule.expire", "Rule expired"},
    {"rule.namesake", "Another program's rule of the same name"},
    {"rule.update", "Rule changed"},
    {"service.disable", "kesp disabled"},
    {"service.enable", "kesp enabled"},
    {"settings.learning", "Learning mode"},
    {"settings.mcp_enabled", "MCP access"},
    {"settings.mcp_write", "MCP write access"},
    {"settings.monitor", "Network monitor"},
    {"settings.notifications", "Notifications"},
    {"settings.notify_exceptions", "Notification exceptions changed"},
    {"snapshot.take", "Firewall snapshot taken"},
    {"wildcard.create", "Wildcard created"},
    {"wildcard.delete", "Wildcard deleted"},
    {"wildcard.update", "Wildcard changed"},
    {"write.denied", "Change refused"},
    {"write.settle", "Interrupted change settled"},
}};

// Null when `v` is not an object or lacks the key; a key whose value is JSON null still gives a
// pointer, so callers check the type as well. The pointer leads into `v` and is valid only as long
// as `v` is neither changed nor destroyed.
const Value* member(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// An empty text counts as missing, so that callers go on to their next choice instead of showing
// empty quotes.
std::optional<std::string> text_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  if (m == nullptr || !m->is_string() || m->get_ref<const std::string&>().empty())
    return std::nullopt;
  return m->get<std::string>();
}

// What the entry's details call the object: its name (as it is after a change, or as a drift
// found it gone), else the firewall rule's name, else the program it is about.
std::optional<std::string> object_name(const Value& details) {
  // The order decides: the details' own name beats `after`, which beats `rule`. For a rename with
  // `before` "Old" and `after` "New" the result is "New", as `before` is not looked at. member()
  // gives null for an absent holder, hence the check inside the loop.
  for (const Value* holder : {&details, member(details, "after"), member(details, "rule")})
    if (holder != nullptr)
      if (auto name = text_member(*holder, "name")) return name;
  if (auto name = text_member(details, "firewall_name")) return name;
  return text_member(details, "program");
}

// " to Low", with " until 14:05, then Medium" for a profile for a while; nothing without a
// profile this build knows.
std::string profile_set_text(const Value& details) {
  // Maps a wire word in the details to the profile's display name. A missing member, one that is
  // not text and a word outside the enum all end as nothing, so "sideways" leaves the plain
  // "Profile set".
  const auto named = [&](std::string_view key) -> std::optional<std::string_view> {
    const auto text = text_member(details, key);
    if (!text) return std::nullopt;
    const auto profile = core::json::enum_from_text<core::model::Profile>(*text);
    if (!profile) return std::nullopt;
    return profile_name(*profile);
  };
  const auto profile = named("profile");
  if (!profile) return {};
  std::string out = core::text::format(" to {}", *profile);
  const auto back = named("return_to");
  const auto at = text_member(details, "return_at");
  // Half of the pair is not enough for a sentence: without both a known profile to return to and a
  // time, only " to High" is said. A time that does not parse has the same effect below.
  if (!back || !at) return out;
  // The row's time gives the day; the return comes within hours.
  if (const auto when = core::time::Timestamp::parse_rfc3339(*at))
    out += core::text::format(" until {}, then {}", clock_text(*when, *when), *back);
  return out;
}

// "Rule guard on" with what it took in ("…, 12 rules accepted, 1 group trusted"), or "Rule
// guard off".
std::string guard_set_text(const Value& details) {
  const Value* on = member(details, "enabled");
  // Without a readable switch neither "on" nor "off" can be claimed, so this gives the same words
  // as the table's label.
  if (on == nullptr || !on->is_boolean()) return "Rule guard set";
  if (!on->get<bool>()) return "Rule guard off";
  std::string out = "Rule guard on";
  // The sign is tested on the signed value before the count is read as unsigned; a negative number
  // would otherwise turn into a huge one. A count of 0 passes and is still mentioned.
  if (const Value* n = member(details, "accepted");
      n != nullptr && n->is_number_integer() && n->get<std::int64_t>() >= 0)
    out += ", " + plural(n->get<std::uint64_t>(), "rule") + " accepted";
  // An empty list of groups adds no phrase, unlike an accepted count of 0.
  if (const Value* groups = member(details, "trusted_groups");
      groups != nullptr && groups->is_array() && !groups->empty())
    out += ", " + plural(groups->size(), "group") + " trusted";
  return out;
}

}  // namespace

std::string audit_action_text(std::string_view action, const core::json::Value& details) {
  // The binary search relies on kActionLabels being sorted by action: an entry added out of order
  // may not be found, and its action would then show as the raw wire word.
  const auto it = std::lower_bound(kActionLabels.begin(), kActionLabels.end(), action,
                                   [](const auto& e, std::string_view a) { return e.first < a; });
  // lower_bound gives the first entry not less than `action`, which need not be equal:
  // "rule.archive" lands on "rule.create". The end test must come first, since there is no entry
  // to compare there.
  if (it == kActionLabels.end() || it->first != action) return safe_text(action);
  std::string label(it->second);
  // The prefix alone does not add a suffix: "settings.notify_exceptions" without a boolean
  // `enabled` keeps its label as it is.
  if (action.starts_with("settings.")) {
    if (const Value* on = member(details, "enabled"); on != nullptr && on->is_boolean())
      label += on->get<bool>() ? " on" : " off";
  }
  if (action == "profile.set") return label + profile_set_text(details);
  // Replaces the label instead of extending it, because the guard's text starts with its own "Rule
  // guard on" or "Rule guard off".
  if (action == "guard.set") return guard_set_text(details);
  return label;
}

std::string change_log_caption(const sorting::SortMap& sorts) {
  constexpr std::string_view kRest =
      "Every change made through the CLI, MCP, this window or by kesp itself.";
  // sort_caption gives nothing for an unset sort or an unknown column, which leads to the plain
  // caption below.
  if (const auto sorted = sort_caption(sorts, sorting::SortTable::ChangeLog))
    return core::text::format("Newest 200 entries, {}. {}", *sorted, kRest);
  return core::text::format("Newest 200 entries. {}", kRest);
}

AuditRowTexts audit_row_texts(const core::audit::AuditEntry& entry) {
  AuditRowTexts t;
  t.time = format_time(entry.time);
  t.action = audit_action_text(entry.action, entry.details);
  t.client = client_kind_text(entry.client.kind) + " " + safe_text(entry.client.name);
  t.object = object_type_text(entry.object.type);
  // The type always stands first; a name from the details is quoted after it, and only without one
  // is the id used, unquoted. With neither, the cell is just the type, such as "rule".
  if (const auto name = object_name(entry.details))
    t.object += " '" + safe_text(*name) + "'";
  else if (entry.object.id)
    t.object += " " + safe_text(*entry.object.id);
  if (entry.reason) t.reason = safe_text(*entry.reason);
  return t;
}

}  // namespace kesp::ui::logic
