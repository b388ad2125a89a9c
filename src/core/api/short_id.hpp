#pragma once

// The short id of a kesp rule: the 8 hexadecimal digits in the bracket that ends its firewall name
// ("kesp: web [85c02b81]"), the start of its id. Both clients take one where a rule id goes and
// look it up among kesp's rules in the same way and words.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace kesp::core::api {

inline constexpr std::size_t kShortIdDigits = 8;

[[nodiscard]] bool is_short_id(std::string_view id);

// The rules.list params of kesp's rules from `offset`, as many as one page holds.
[[nodiscard]] json::Value kesp_rules_page(std::uint64_t offset);

// Adds the ids in one rules.list reply that begin with `prefix` (lower case) to `found`; the
// offset of the next page, none after the last.
std::optional<std::uint64_t> collect_ids_beginning(const json::Value& reply,
                                                   std::string_view prefix, std::uint64_t offset,
                                                   std::vector<std::string>& found);

// The ids of kesp's rules that begin with `prefix` (lower case), page by page; `call` sends the
// rules.list params and gives the reply or its failure.
template <class Call>
auto kesp_ids_beginning(std::string_view prefix, const Call& call)
    -> std::expected<std::vector<std::string>,
                     typename std::invoke_result_t<const Call&, const json::Value&>::error_type> {
  std::vector<std::string> found;
  for (std::optional<std::uint64_t> offset = 0; offset;) {
    auto reply = call(kesp_rules_page(*offset));
    if (!reply) return std::unexpected(std::move(reply.error()));
    offset = collect_ids_beginning(*reply, prefix, *offset, found);
  }
  return found;
}

// The refusal of a short id that begins no kesp rule's id or `matches` (2 or more) of them:
// where the full ids are (`listed_by`) and, for several, what shows just those (`shown_by`, quoted
// as it should be).
[[nodiscard]] std::string short_id_refusal(std::string_view prefix, std::size_t matches,
                                           std::string_view listed_by, std::string_view shown_by);

}  // namespace kesp::core::api
