#pragma once

// Address ranges of IPv4 and IPv6: reading and printing them, and the two set operations the
// filter lists and rule comparison need (joining and subtracting). Everything here is pure.

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::core::ipset {

// An unsigned 128-bit number, wide enough for an IPv6 address (no compiler extension needed).
struct Uint128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;

  constexpr Uint128() = default;
  constexpr Uint128(std::uint64_t high, std::uint64_t low) : hi(high), lo(low) {}
  static constexpr Uint128 from_u64(std::uint64_t v) { return {0, v}; }
  static constexpr Uint128 max() { return {~std::uint64_t{0}, ~std::uint64_t{0}}; }

  friend constexpr auto operator<=>(const Uint128&, const Uint128&) = default;
  friend constexpr bool operator==(const Uint128&, const Uint128&) = default;

  // Wrapping arithmetic, as on any unsigned type.
  friend constexpr Uint128 operator+(Uint128 a, Uint128 b) {
    const std::uint64_t low = a.lo + b.lo;
    return {a.hi + b.hi + (low < a.lo ? 1U : 0U), low};
  }
  friend constexpr Uint128 operator-(Uint128 a, Uint128 b) {
    return {a.hi - b.hi - (a.lo < b.lo ? 1U : 0U), a.lo - b.lo};
  }
  friend constexpr Uint128 operator&(Uint128 a, Uint128 b) { return {a.hi & b.hi, a.lo & b.lo}; }
  friend constexpr Uint128 operator|(Uint128 a, Uint128 b) { return {a.hi | b.hi, a.lo | b.lo}; }
  friend constexpr Uint128 operator~(Uint128 a) { return {~a.hi, ~a.lo}; }
  constexpr Uint128 plus_one() const { return *this + Uint128{0, 1}; }
  constexpr Uint128 minus_one() const { return *this - Uint128{0, 1}; }
  constexpr int popcount() const { return std::popcount(hi) + std::popcount(lo); }
  // The lowest `bits` bits set (0 to 128).
  static constexpr Uint128 low_mask(int bits) {
    if (bits <= 0) return {};
    if (bits >= 128) return max();
    if (bits >= 64) {
      const int h = bits - 64;
      return {h == 0 ? 0 : (~std::uint64_t{0} >> (64 - h)), ~std::uint64_t{0}};
    }
    return {0, ~std::uint64_t{0} >> (64 - bits)};
  }
};

enum class Family : std::uint8_t { V4, V6 };

[[nodiscard]] constexpr int family_bits(Family f) { return f == Family::V4 ? 32 : 128; }
[[nodiscard]] constexpr Uint128 family_max(Family f) {
  return f == Family::V4 ? Uint128::from_u64(0xFFFFFFFFU) : Uint128::max();
}

struct Address {
  Uint128 value;
  Family family = Family::V4;
  friend constexpr bool operator==(const Address&, const Address&) = default;
};

// An inclusive block of addresses of one family; ordered by first, then last address.
struct AddressRange {
  Uint128 first;
  Uint128 last;
  Family family = Family::V4;

  friend constexpr bool operator==(const AddressRange&, const AddressRange&) = default;
  friend constexpr std::strong_ordering operator<=>(const AddressRange& a, const AddressRange& b) {
    if (auto c = a.first <=> b.first; c != 0) return c;
    if (auto c = a.last <=> b.last; c != 0) return c;
    return a.family <=> b.family;
  }
};

// Dotted decimal, four parts 0-255, no leading zeros on parts of several digits.
[[nodiscard]] std::optional<Address> parse_ipv4(std::string_view text);
// RFC 4291 text form with an optional dotted IPv4 tail; no brackets, no zone index.
[[nodiscard]] std::optional<Address> parse_ipv6(std::string_view text);
// IPv4 first, then IPv6; the whole text must be the address.
[[nodiscard]] std::optional<Address> parse_address(std::string_view text);
// Dotted decimal, or RFC 5952 with IPv4-mapped addresses as "::ffff:a.b.c.d".
[[nodiscard]] std::string format_address(const Address& address);

// One address, a block ("10.0.0.0/8", also with a dotted IPv4 mask) or "first-last" of one
// family; the message says what is wrong otherwise.
[[nodiscard]] std::expected<AddressRange, std::string> parse_range(std::string_view text);
// A single address, a block when the range is one, else "first-last". parse_range reads it back.
[[nodiscard]] std::string format_range(const AddressRange& range);

// Sorts ranges of one family and joins those that overlap or touch.
[[nodiscard]] std::vector<AddressRange> merge_ranges(std::vector<AddressRange> ranges);
// IPv4 ranges packed as first << 32 | last (8 bytes where a range takes 40, for lists of a
// million entries), sorted and joined as merge_ranges does.
[[nodiscard]] constexpr std::uint64_t pack_v4(const AddressRange& r) {
  return (r.first.lo << 32) | r.last.lo;
}
[[nodiscard]] std::vector<AddressRange> merge_packed_v4(std::vector<std::uint64_t> packed);
// What of `ranges` lies in none of `exclusions`; both sorted, disjoint and of one family.
[[nodiscard]] std::vector<AddressRange> subtract_ranges(std::span<const AddressRange> ranges,
                                                        std::span<const AddressRange> exclusions);

// The ranges of one filter list (or of the protected set, or of the exceptions), per family;
// each list sorted, without overlapping or touching ranges.
struct RangeSet {
  std::vector<AddressRange> ipv4;
  std::vector<AddressRange> ipv6;

  // Splits by family in the given order and joins each family with merge_ranges.
  [[nodiscard]] static RangeSet from_ranges(std::span<const AddressRange> ranges);
  // The number of ranges of both families.
  [[nodiscard]] std::size_t merged_count() const { return ipv4.size() + ipv6.size(); }

  friend bool operator==(const RangeSet&, const RangeSet&) = default;
};

// Whether sorted, disjoint `ranges` hold `value`: the first range whose last address is not below
// it must begin at or before it.
[[nodiscard]] bool ranges_contain(std::span<const AddressRange> ranges, Uint128 value);
// Whether the list of the address's family holds it.
[[nodiscard]] bool contains(const RangeSet& set, const Address& address);

// The three collectors: every text through parse_range in order, stopping at the first that does
// not read (its message is the result; no later text is read).
[[nodiscard]] std::expected<std::vector<AddressRange>, std::string> parse_exception_ranges(
    std::span<const std::string> texts);
[[nodiscard]] std::expected<std::vector<AddressRange>, std::string> parse_protected_ranges(
    std::span<const std::string_view> texts);
[[nodiscard]] std::expected<std::vector<AddressRange>, std::string> parse_rule_ranges(
    std::span<const std::string> texts);

// A comma-separated address list as its merged IPv4 ranges, then IPv6 ranges, joined with ",";
// none when a piece is not an address range (a keyword such as LocalSubnet).
[[nodiscard]] std::optional<std::string> canonical_ranges(std::string_view text);

}  // namespace kesp::core::ipset
