#include "core/ipset/ipset.hpp"

#include <algorithm>
#include <array>

#include "core/text/ip_text.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::ipset {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Uint128 from_groups(const std::array<std::uint16_t, 8>& g) {
  Uint128 v;
  for (int i = 0; i < 4; ++i) v.hi = (v.hi << 16) | g[static_cast<std::size_t>(i)];
  for (int i = 4; i < 8; ++i) v.lo = (v.lo << 16) | g[static_cast<std::size_t>(i)];
  return v;
}

std::array<std::uint16_t, 8> to_groups(const Uint128& v) {
  std::array<std::uint16_t, 8> g{};
  for (int i = 0; i < 4; ++i)
    g[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(v.hi >> (48 - 16 * i));
  for (int i = 0; i < 4; ++i)
    g[static_cast<std::size_t>(i) + 4] = static_cast<std::uint16_t>(v.lo >> (48 - 16 * i));
  return g;
}

// Decimal digits with an optional leading "+", within 32 bits.
std::optional<std::uint32_t> parse_prefix_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFU) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

std::string quoted(std::string_view s, std::string_view tail) {
  std::string out = "'";
  out.append(s);
  out.append("' ");
  out.append(tail);
  return out;
}

}  // namespace

std::optional<Address> parse_ipv4(std::string_view text) {
  const auto v = text::read_ipv4(text);
  if (!v) return std::nullopt;
  return Address{Uint128::from_u64(*v), Family::V4};
}

std::optional<Address> parse_ipv6(std::string_view text) {
  const auto groups = text::read_ipv6(text);
  if (!groups) return std::nullopt;
  return Address{from_groups(*groups), Family::V6};
}

std::optional<Address> parse_address(std::string_view text) {
  if (auto v4 = parse_ipv4(text)) return v4;
  return parse_ipv6(text);
}

std::string format_address(const Address& address) {
  if (address.family == Family::V4)
    return text::format_ipv4(static_cast<std::uint32_t>(address.value.lo & 0xFFFFFFFFU));
  return text::format_ipv6(to_groups(address.value));
}

std::expected<AddressRange, std::string> parse_range(std::string_view input) {
  const std::string_view t = text::trim(input);
  if (t.empty()) return std::unexpected(std::string("empty address"));

  if (const std::size_t dash = t.find('-'); dash != std::string_view::npos) {
    const std::string_view a_text = text::trim(t.substr(0, dash));
    const std::string_view b_text = text::trim(t.substr(dash + 1));
    const auto a = parse_address(a_text);
    if (!a) return std::unexpected(quoted(a_text, "is not an IP address"));
    const auto b = parse_address(b_text);
    if (!b) return std::unexpected(quoted(b_text, "is not an IP address"));
    if (a->family != b->family) return std::unexpected(quoted(t, "mixes IPv4 and IPv6"));
    if (b->value < a->value) return std::unexpected(quoted(t, "ends before it starts"));
    return AddressRange{a->value, b->value, a->family};
  }

  if (const std::size_t slash = t.find('/'); slash != std::string_view::npos) {
    const std::string_view a_text = text::trim(t.substr(0, slash));
    const std::string_view p_text = text::trim(t.substr(slash + 1));
    const auto a = parse_address(a_text);
    if (!a) return std::unexpected(quoted(a_text, "is not an IP address"));
    std::uint32_t prefix = 0;
    if (const auto n = parse_prefix_number(p_text)) {
      prefix = *n;
    } else if (a->family == Family::V4) {
      const auto mask = text::read_ipv4(p_text);
      if (!mask) return std::unexpected(quoted(p_text, "is not a prefix length"));
      const int ones = std::countl_one(*mask);
      const int zeros = std::countr_zero(*mask);
      if (ones + zeros != 32)
        return std::unexpected(quoted(p_text, "is not a contiguous network mask"));
      prefix = static_cast<std::uint32_t>(ones);
    } else {
      return std::unexpected(quoted(p_text, "is not a prefix length"));
    }
    const int bits = family_bits(a->family);
    if (prefix > static_cast<std::uint32_t>(bits))
      return std::unexpected("prefix /" + std::to_string(prefix) + " is too long");
    const Uint128 host = Uint128::low_mask(bits - static_cast<int>(prefix));
    return AddressRange{a->value & ~host, a->value | host, a->family};
  }

  const auto a = parse_address(t);
  if (!a) return std::unexpected(quoted(t, "is not an IP address"));
  return AddressRange{a->value, a->value, a->family};
}

std::string format_range(const AddressRange& range) {
  const Address first{range.first, range.family};
  if (range.first == range.last) return format_address(first);
  // size - 1; a power-of-two size aligned on itself is a block (the whole space included,
  // where the size itself does not fit in 128 bits).
  const Uint128 span = range.last - range.first;
  if ((span.plus_one() & span) == Uint128{} && (range.first & span) == Uint128{}) {
    const int prefix = family_bits(range.family) - span.popcount();
    return format_address(first) + "/" + std::to_string(prefix);
  }
  return format_address(first) + "-" + format_address(Address{range.last, range.family});
}

namespace {

// LSD radix sort in four 16-bit digits; a digit that all keys share is skipped.
void radix_sort(std::vector<std::uint64_t>& keys) {
  if (keys.size() < 256) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<std::uint64_t> buffer(keys.size());
  std::vector<std::size_t> counts(std::size_t{1} << 16);
  for (int shift = 0; shift < 64; shift += 16) {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::uint64_t k : keys) ++counts[(k >> shift) & 0xFFFFU];
    if (counts[(keys.front() >> shift) & 0xFFFFU] == keys.size()) continue;
    std::size_t sum = 0;
    for (std::size_t& c : counts) {
      const std::size_t n = c;
      c = sum;
      sum += n;
    }
    for (std::uint64_t k : keys) buffer[counts[(k >> shift) & 0xFFFFU]++] = k;
    keys.swap(buffer);
  }
}

// Sorts packed IPv4 ranges and joins them within the array; gives the number of joined ranges.
std::size_t join_packed_v4(std::vector<std::uint64_t>& packed) {
  radix_sort(packed);
  std::size_t out = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const std::uint64_t f = packed[i] >> 32;
    const std::uint64_t l = packed[i] & 0xFFFFFFFFU;
    // In 64 bits "last + 1" cannot wrap, even at 255.255.255.255.
    if (i > 0 && f <= last + 1) {
      last = std::max(last, l);
      continue;
    }
    if (i > 0) packed[out++] = (first << 32) | last;
    first = f;
    last = l;
  }
  if (!packed.empty()) packed[out++] = (first << 32) | last;
  return out;
}

AddressRange unpack_v4(std::uint64_t packed) {
  return {Uint128::from_u64(packed >> 32), Uint128::from_u64(packed & 0xFFFFFFFFU), Family::V4};
}

// IPv4 ranges packed as first << 32 | last sort as plain numbers in the order of the ranges, and a
// radix sort of those is several times faster than comparison sorting the 128-bit records.
bool merge_v4_packed(std::vector<AddressRange>& ranges) {
  std::vector<std::uint64_t> packed;
  packed.reserve(ranges.size());
  for (const AddressRange& r : ranges) {
    if (r.family != Family::V4 || r.first.hi != 0 || r.last.hi != 0 || r.first.lo > 0xFFFFFFFFU ||
        r.last.lo > 0xFFFFFFFFU)
      return false;
    packed.push_back(pack_v4(r));
  }
  const std::size_t n = join_packed_v4(packed);
  for (std::size_t i = 0; i < n; ++i) ranges[i] = unpack_v4(packed[i]);
  ranges.resize(n);
  return true;
}

}  // namespace

std::vector<AddressRange> merge_packed_v4(std::vector<std::uint64_t> packed) {
  const std::size_t n = join_packed_v4(packed);
  std::vector<AddressRange> ranges;
  ranges.reserve(n);
  for (std::size_t i = 0; i < n; ++i) ranges.push_back(unpack_v4(packed[i]));
  return ranges;
}

std::vector<AddressRange> merge_ranges(std::vector<AddressRange> ranges) {
  if (merge_v4_packed(ranges)) return ranges;
  std::sort(ranges.begin(), ranges.end());
  std::size_t out = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (out > 0) {
      AddressRange& prev = ranges[out - 1];
      // Test the top of the family first: one past it does not exist.
      if (prev.last == family_max(prev.family) || ranges[i].first <= prev.last.plus_one()) {
        if (ranges[i].last > prev.last) prev.last = ranges[i].last;
        continue;
      }
    }
    ranges[out++] = ranges[i];
  }
  ranges.resize(out);
  return ranges;
}

std::vector<AddressRange> subtract_ranges(std::span<const AddressRange> ranges,
                                          std::span<const AddressRange> exclusions) {
  std::vector<AddressRange> out;
  out.reserve(ranges.size());
  std::size_t index = 0;
  for (const AddressRange& r : ranges) {
    while (index < exclusions.size() && exclusions[index].last < r.first) ++index;
    Uint128 s = r.first;
    bool consumed = false;
    for (std::size_t j = index; j < exclusions.size() && exclusions[j].first <= r.last; ++j) {
      const AddressRange& e = exclusions[j];
      if (s < e.first) out.push_back({s, e.first.minus_one(), r.family});
      // Checked before "one past e": when e reaches r's end (perhaps the family's top), nothing
      // is left and no address past it is needed.
      if (e.last >= r.last) {
        consumed = true;
        break;
      }
      const Uint128 next = e.last.plus_one();
      if (next > s) s = next;
    }
    if (!consumed) out.push_back({s, r.last, r.family});
  }
  return out;
}

RangeSet RangeSet::from_ranges(std::span<const AddressRange> ranges) {
  RangeSet set;
  for (const AddressRange& r : ranges) (r.family == Family::V4 ? set.ipv4 : set.ipv6).push_back(r);
  set.ipv4 = merge_ranges(std::move(set.ipv4));
  set.ipv6 = merge_ranges(std::move(set.ipv6));
  return set;
}

namespace {

template <typename Text>
std::expected<std::vector<AddressRange>, std::string> collect_ranges(std::span<const Text> texts) {
  std::vector<AddressRange> out;
  out.reserve(texts.size());
  for (const Text& t : texts) {
    auto range = parse_range(t);
    if (!range) return std::unexpected(std::move(range.error()));
    out.push_back(*range);
  }
  return out;
}

}  // namespace

std::expected<std::vector<AddressRange>, std::string> parse_exception_ranges(
    std::span<const std::string> texts) {
  return collect_ranges(texts);
}

std::expected<std::vector<AddressRange>, std::string> parse_protected_ranges(
    std::span<const std::string_view> texts) {
  return collect_ranges(texts);
}

std::expected<std::vector<AddressRange>, std::string> parse_rule_ranges(
    std::span<const std::string> texts) {
  return collect_ranges(texts);
}

std::optional<std::string> canonical_ranges(std::string_view input) {
  std::vector<AddressRange> v4;
  std::vector<AddressRange> v6;
  std::size_t pos = 0;
  while (pos <= input.size()) {
    const std::size_t comma = input.find(',', pos);
    const std::size_t end = comma == std::string_view::npos ? input.size() : comma;
    const std::string_view piece = text::trim(input.substr(pos, end - pos));
    pos = end + 1;
    if (piece.empty() || piece == "*") continue;
    auto range = parse_range(piece);
    if (!range) return std::nullopt;
    (range->family == Family::V4 ? v4 : v6).push_back(*range);
  }
  std::string out;
  for (auto* group : {&v4, &v6}) {
    for (const AddressRange& r : merge_ranges(std::move(*group))) {
      if (!out.empty()) out.push_back(',');
      out.append(format_range(r));
    }
  }
  return out;
}

bool ranges_contain(std::span<const AddressRange> ranges, Uint128 value) {
  const auto it = std::partition_point(ranges.begin(), ranges.end(),
                                       [&](const AddressRange& r) { return r.last < value; });
  return it != ranges.end() && it->first <= value;
}

bool contains(const RangeSet& set, const Address& address) {
  return ranges_contain(address.family == Family::V4 ? set.ipv4 : set.ipv6, address.value);
}

}  // namespace kesp::core::ipset
