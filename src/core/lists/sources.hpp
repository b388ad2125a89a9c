#pragma once

// What a filter-list source must meet (name, address, key, retention, interval, count), how a
// list gets its id, and the firewall rules of one address list. Everything here is pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"
#include "core/api/list_records.hpp"
#include "core/ipset/ipset.hpp"
#include "core/model/list_source.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::lists {

inline constexpr std::size_t kMaxLists = 50;
inline constexpr std::size_t kMaxNameChars = 80;
inline constexpr std::size_t kMaxUrlBytes = 2000;
inline constexpr std::size_t kMaxAuthKeyBytes = 200;
inline constexpr std::uint32_t kMaxKeepDays = api::kListMaxKeepDays;
inline constexpr std::uint32_t kMaxIntervalHours = api::kListMaxIntervalHours;
inline constexpr std::size_t kMaxIdChars = 36;
inline constexpr std::size_t kRangesPerRule = 1000;
inline constexpr std::string_view kAuthKeyPlaceholder = "{auth_key}";

// Trimmed: 1 to 80 characters, no "|" and no control character. Field "name".
[[nodiscard]] Status check_name(std::string_view name);
// An https:// address with a host and without spaces, control characters or user information.
// Field "url".
[[nodiscard]] Status check_url(std::string_view url);
// 1 to 200 printable ASCII characters without spaces; a key that goes into the address
// ("{auth_key}") only of the characters an address carries as they are. Field "auth_key".
[[nodiscard]] Status check_auth_key(std::string_view key, std::string_view url);
// Only hash lists keep entries, for 1 to 365 days. Field "keep_days".
[[nodiscard]] Status check_keep_days(std::uint32_t days, model::ListKind kind);
// 0 counts as 1, more than 720 as 720.
[[nodiscard]] constexpr std::uint32_t clamp_interval(std::uint32_t hours) {
  return hours == 0 ? 1 : (hours > kMaxIntervalHours ? kMaxIntervalHours : hours);
}

// When the list is due for its next download: the interval after a successful last attempt, an
// hour after a failed one; none when it was never attempted (due at once).
[[nodiscard]] std::optional<time::Timestamp> next_update(const model::ListSource& source);

// Lower-case letters and digits of the name, every other run of characters one "-", at most 36
// characters; "list" when nothing is left.
[[nodiscard]] std::string id_from_name(std::string_view name);
// `base`, else `base-2`, `base-3`, ... whichever no source has.
[[nodiscard]] std::string unique_id(std::string_view base,
                                    std::span<const model::ListSource> sources);

// A version-8 UUID from the SHA-256 of the text: the same text always gives the same id.
[[nodiscard]] uuid::Uuid sha256_uuid(std::string_view text);

// The block rules of one address list: its effective ranges in chunks of 1000, one rule per chunk
// inbound, then one per chunk outbound.
[[nodiscard]] std::vector<model::FwRule> ip_list_rules(const model::ListSource& source,
                                                       std::string_view rule_group,
                                                       std::span<const ipset::AddressRange> ipv4,
                                                       std::span<const ipset::AddressRange> ipv6);

// 2 × the started thousands of `ranges`.
[[nodiscard]] constexpr std::uint64_t rule_count(std::size_t ranges) {
  return 2 * ((ranges + kRangesPerRule - 1) / kRangesPerRule);
}

}  // namespace kesp::core::lists
