/*
 * Turns an eight-digit short id into the full ids it may stand for, and words the error when there
 * is not exactly one. The templates in the header drive it: `resolve_id` tests the text with
 * `is_short_id`, then `ids_matching` alternates `id_listing` and `collect_matches` until no next
 * offset comes back. The matches gather in the caller's `found` vector, which lives across pages.
 * If that does not hold one id, `short_id_error` builds the error. Nothing here sends a call or
 * keeps state between lookups.
 */
#include "core/api/short_id.hpp"

#include <algorithm>

#include "core/api/rule_params.hpp"
#include "core/json/codec.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::api {

namespace {

struct Nouns {
  std::string_view one;
  std::string_view many;
  std::string_view kind;  // as the service's not-found details name it
};

// Rule leaves the switch by `break`, so the final return serves it and also gives any value
// outside the enumerators a result.
Nouns nouns(IdKind kind) {
  switch (kind) {
    case IdKind::Wildcard:
      return {"wildcard", "wildcards", "wildcard"};
    case IdKind::Alert:
      return {"alert", "alerts", "alert"};
    case IdKind::Notification:
      return {"open notification", "open notifications", "notification"};
    case IdKind::Rule:
      break;
  }
  return {"kesp rule", "kesp rules", "rule"};
}

// Null stands for an item that is not an object or lacks the key, so callers skip an odd list
// entry, such as a bare number, instead of failing the lookup.
const std::string* text_of(const json::Value& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  const auto it = item.find(key);
  return it == item.end() ? nullptr : it->get_ptr<const std::string*>();
}

// "kesp: web [85c02b81]" for "85c02b81", in any letter case.
bool name_ends_in_bracket(std::string_view name, std::string_view digits) {
  const std::size_t size = digits.size() + 3;  // " [" and "]"
  // Without this check the unsigned subtraction below would wrap for a short name and `substr`
  // would throw. With 8 digits the tail is 11 characters: the 20 of "kesp: web [85c02b81]" leave "
  // [85c02b81]".
  if (name.size() < size) return false;
  const std::string_view tail = name.substr(name.size() - size);
  return tail.starts_with(" [") && tail.ends_with(']') &&
         text::iequals_ascii(tail.substr(2, digits.size()), digits);
}

bool stands_for(IdKind kind, const json::Value& item, std::string_view id,
                std::string_view short_id) {
  // The id prefix counts for every kind; the name rules below only add matches for rules and
  // wildcards.
  if (text::starts_with_ascii_ci(id, short_id)) return true;
  if (kind == IdKind::Rule) {
    const std::string* name = text_of(item, "firewall_name");
    return name != nullptr && name_ends_in_bracket(*name, short_id);
  }
  if (kind == IdKind::Wildcard) {
    const std::string* name = text_of(item, "name");
    return name != nullptr && text::iequals_ascii(*name, short_id);
  }
  return false;
}

}  // namespace

bool is_short_id(std::string_view id) {
  return id.size() == kShortIdDigits && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool takes_id(IdKind kind, std::string_view id) {
  // These prefixes are matched in exact case, and what follows them is not examined here.
  if (kind == IdKind::Rule && (id.starts_with("foreign:") || id.starts_with("unmanaged:")))
    return true;
  return is_short_id(id) || uuid::Uuid::parse(id).has_value();
}

std::string_view id_what(IdKind kind) {
  switch (kind) {
    case IdKind::Wildcard:
      return "a wildcard id";
    case IdKind::Alert:
      return "an alert id";
    case IdKind::Notification:
      return "a notification id";
    case IdKind::Rule:
      break;
  }
  return "a rule id";
}

std::string_view id_forms(IdKind kind) {
  if (kind == IdKind::Rule) {
    return "UUIDs, foreign: and unmanaged: ids, or the 8 hex digits in the bracket of a kesp "
           "rule's firewall name";
  }
  return "UUIDs or their first 8 hex digits";
}

IdListing id_listing(IdKind kind, std::uint64_t offset) {
  json::Value p = json::Value::object();
  // Only the rule listing carries `offset`; the others are asked for once, as `collect_matches`
  // gives them no next page.
  switch (kind) {
    case IdKind::Wildcard:
      return {"wildcards.list", std::move(p)};
    case IdKind::Alert:
      p["state"] = "all";
      return {"alerts.list", std::move(p)};
    case IdKind::Notification:
      return {"notifications.list", std::move(p)};
    case IdKind::Rule:
      break;
  }
  p["owner"] = "kesp";
  p["limit"] = std::uint64_t{kRulesListMaxLimit};
  p["offset"] = offset;
  return {"rules.list", std::move(p)};
}

std::optional<std::uint64_t> collect_matches(IdKind kind, const json::Value& reply,
                                             std::string_view short_id, std::uint64_t offset,
                                             std::vector<std::string>& found) {
  if (!reply.is_object()) return std::nullopt;
  const auto items = reply.find("items");
  // An empty page must end the search: the offset would not move, and `ids_matching` would request
  // the same page again.
  if (items == reply.end() || !items->is_array() || items->empty()) return std::nullopt;
  for (const json::Value& item : *items) {
    const std::string* id = text_of(item, "id");
    if (id == nullptr || !stands_for(kind, item, *id, short_id)) continue;
    // `found` still holds earlier pages, so a rule that shows up again after the list shifts
    // between calls is not counted twice.
    if (std::find(found.begin(), found.end(), *id) == found.end()) found.push_back(*id);
  }
  if (kind != IdKind::Rule) return std::nullopt;
  // Advances by the items received, not by the limit asked for, so a shorter page skips nothing.
  // At offset 2 with one item and a total of 3, the new offset 3 reaches the total and the search
  // ends.
  offset += items->size();
  const auto total = reply.find("total");
  if (total == reply.end() || !total->is_number_unsigned() || offset >= total->get<std::uint64_t>())
    return std::nullopt;
  return offset;
}

// Expects zero or several matches; a single one would be worded as ambiguous, and `resolve_id`
// returns before that.
KespError short_id_error(IdKind kind, std::string_view short_id,
                         const std::vector<std::string>& matches, std::string_view listed_by) {
  const Nouns n = nouns(kind);
  json::Value details = json::Value::object();
  details["kind"] = std::string(n.kind);
  details["id"] = std::string(short_id);
  if (matches.empty()) {
    return KespError(
        ErrorCode::NotFound,
        text::format("no {} has an id beginning with '{}'{} (the full ids are in '{}')", n.one,
                     short_id, kind == IdKind::Wildcard ? " or that name" : "", listed_by),
        std::move(details));
  }
  // A few suffice to tell them apart; the lister shows the rest.
  constexpr std::size_t kNamed = 5;
  std::string named;
  for (std::size_t i = 0; i < matches.size() && i < kNamed; ++i)
    named.append(i == 0 ? "" : ", ").append(matches[i]);
  if (matches.size() > kNamed) named.append(", …");
  // The details carry all the matches, even when the message names five and ends in an ellipsis.
  details["matches"] = json::to_value(matches);
  return KespError(ErrorCode::InvalidArgument,
                   text::format("'{}' stands for {} {}: {}; give the full id", short_id,
                                matches.size(), n.many, named),
                   std::move(details));
}

}  // namespace kesp::core::api
