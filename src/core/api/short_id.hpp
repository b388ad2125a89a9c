#pragma once

// Short ids: the first 8 hexadecimal digits of an id, as the bracket that ends a kesp rule's
// firewall name shows them ("kesp: web [85c02b81]"). Both clients take one wherever a rule,
// wildcard, alert or notification id goes, and look it up in the same way and words.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/api/error.hpp"
#include "core/json/value.hpp"

namespace kesp::core::api {

inline constexpr std::size_t kShortIdDigits = 8;

enum class IdKind : std::uint8_t { Rule, Wildcard, Alert, Notification };

[[nodiscard]] bool is_short_id(std::string_view id);

// Whether a client takes `id` as an id of `kind`: a UUID or a short id; for a rule also a
// "foreign:" or "unmanaged:" id.
[[nodiscard]] bool takes_id(IdKind kind, std::string_view id);

// "a rule id", "an alert id" …: what a refusal calls an id of `kind`.
[[nodiscard]] std::string_view id_what(IdKind kind);
// The forms `takes_id` takes, in words, for help and refusals.
[[nodiscard]] std::string_view id_forms(IdKind kind);

// The call that lists the ids of `kind`, from `offset` (only rules come in pages).
struct IdListing {
  std::string_view method;
  json::Value params;
};
[[nodiscard]] IdListing id_listing(IdKind kind, std::uint64_t offset);

// Adds the ids in one reply of `id_listing` that `short_id` stands for to `found`, each once: the
// ids that begin with it; a kesp rule whose firewall name ends in its bracket (a rule adopted
// from the firewall keeps the name it came with); a wildcard of that name. The offset of the next
// page, none after the last.
std::optional<std::uint64_t> collect_matches(IdKind kind, const json::Value& reply,
                                             std::string_view short_id, std::uint64_t offset,
                                             std::vector<std::string>& found);

// The ids `short_id` stands for, page by page; `call` sends a method and params and gives the
// reply or its failure.
template <class Call>
auto ids_matching(IdKind kind, std::string_view short_id, const Call& call) -> std::expected<
    std::vector<std::string>,
    typename std::invoke_result_t<const Call&, std::string_view, const json::Value&>::error_type> {
  std::vector<std::string> found;
  for (std::optional<std::uint64_t> offset = 0; offset;) {
    IdListing listing = id_listing(kind, *offset);
    auto reply = call(listing.method, listing.params);
    if (!reply) return std::unexpected(std::move(reply.error()));
    offset = collect_matches(kind, *reply, short_id, *offset, found);
  }
  return found;
}

// A short id that stands for none of the ids of `kind` (E_NOT_FOUND, details kind and id as for a
// full id, naming where the ids are listed) or for several (E_INVALID_ARGUMENT, naming them).
[[nodiscard]] KespError short_id_error(IdKind kind, std::string_view short_id,
                                       const std::vector<std::string>& matches,
                                       std::string_view listed_by);

// The id to send for `id`: `id` itself unless it is a short id, else the one full id it stands
// for. `fail` makes the caller's error of `short_id_error`.
template <class Call, class Fail>
auto resolve_id(IdKind kind, std::string_view id, std::string_view listed_by, const Call& call,
                const Fail& fail)
    -> std::expected<std::string, typename std::invoke_result_t<const Call&, std::string_view,
                                                                const json::Value&>::error_type> {
  if (!is_short_id(id)) return std::string(id);
  auto found = ids_matching(kind, id, call);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->size() == 1) return std::move(found->front());
  return std::unexpected(fail(short_id_error(kind, id, *found, listed_by)));
}

}  // namespace kesp::core::api
