#pragma once

// IP addresses as text, read alike by the service's address lists and by the clients that must
// tell an address from a file name before they call the service.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesp::core::text {

// Dotted IPv4: four decimal parts of 0 to 255 without leading zeros; the whole text.
[[nodiscard]] std::optional<std::uint32_t> read_ipv4(std::string_view text);

// IPv6 in its standard text forms (at most one "::", a dotted IPv4 tail), as its eight 16-bit
// groups; the whole text, no zone and no brackets.
[[nodiscard]] std::optional<std::array<std::uint16_t, 8>> read_ipv6(std::string_view text);

// Dotted decimal.
[[nodiscard]] std::string format_ipv4(std::uint32_t value);
// RFC 5952: lower-case hex without leading zeros, the longest run of two or more zero groups
// (the first of equal runs) as "::", and an IPv4-mapped address as "::ffff:a.b.c.d".
[[nodiscard]] std::string format_ipv6(const std::array<std::uint16_t, 8>& groups);

}  // namespace kesp::core::text
