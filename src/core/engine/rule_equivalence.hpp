#pragma once

// Whether two firewall rules do the same thing, whatever their names and the way their port and
// address lists are written.

#include <string>
#include <string_view>

#include "core/model/rule.hpp"

namespace kesp::core::engine::fwrule {

// Same program (by program key), service (ASCII case ignored), direction, action, protocol,
// ports, remote addresses and enabled flag. Name, description, grouping and profiles do not count.
[[nodiscard]] bool equivalent(const model::FwRule& a, const model::FwRule& b);

// Pieces trimmed, lower-cased, "*" and empty ones dropped, prefixes normalised, sorted, unique,
// joined with ",".
[[nodiscard]] std::string canonical_list(std::string_view text);

// The merged ranges when every piece is an address range, else the canonical list.
[[nodiscard]] std::string canonical_addresses(std::string_view text);

// "a/p" with p as a dotted mask or a number: the full-length prefix dropped, others in decimal.
[[nodiscard]] std::string normalize_prefix(std::string_view piece);

}  // namespace kesp::core::engine::fwrule
