/*
 * Reads downloaded or cached list texts into address ranges or hashes, and judges whether a result
 * is plausible enough to accept. Both parsers take lines from next_line(), count the ones they
 * cannot read and remember the first of these for the error text. Address lines are either JSON
 * objects or plain text, and their ranges are merged at the end; hash lines are searched field by
 * field for a digest and a date. The check functions then work on those counts and return a reason
 * for refusal, or nothing when the list passes.
 */
#include "core/lists/list_parse.hpp"

#include <algorithm>

#include "core/json/reader.hpp"
#include "core/lists/list_lines.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::lists {

namespace {

// Counted in characters, not bytes, so that the cut does not split a multi-byte character.
constexpr std::size_t kFirstInvalidChars = 80;

// The byte length of the character at `pos` and whether it is white space (Unicode). ASCII, by
// far the most of any list, never needs decoding.
struct Char {
  std::size_t len = 1;
  bool space = false;
};

// decode_next moves its position past the character, and the distance moved is the length.
Char decoded_char_at(std::string_view s, std::size_t pos) {
  std::size_t next = pos;
  const char32_t c = text::decode_next(s, next);
  return {next - pos, text::is_whitespace(c)};
}

inline Char char_at(std::string_view s, std::size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (b < 0x80) return {1, b == ' ' || (b >= '\t' && b <= '\r')};
  return decoded_char_at(s, pos);
}

// Steps by whole characters; going byte by byte would start decoding in the middle of one.
bool has_space(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const Char c = char_at(s, pos);
    if (c.space) return true;
    pos += c.len;
  }
  return false;
}

// The line goes into an error text that clients are shown: ill-formed UTF-8 is read lossily, as
// everywhere else.
std::string cut_line(std::string_view line) {
  return text::to_valid_utf8(line.substr(0, text::byte_index_of_char(line, kFirstInvalidChars)));
}

// Repeated quotes go too, and a piece made of nothing but quotes becomes empty, which callers must
// expect.
std::string_view strip_quotes(std::string_view piece) {
  while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
  return piece;
}

// The first value among "cidr", "ip" and "address" (in this order of preference) that is a
// string; none when the line is no JSON object or has none.
std::optional<std::string> json_entry(std::string_view line) {
  static constexpr std::array<std::string_view, 3> kKeys = {"cidr", "ip", "address"};
  json::TextReader reader(line);
  if (!reader.begin_object("an object")) return std::nullopt;
  std::array<std::optional<std::string>, 3> values;
  std::string key;
  while (true) {
    auto more = reader.next_key(key);
    // Two results in one: no value means the line is not readable JSON, while a false value means
    // the object has ended.
    if (!more) return std::nullopt;
    if (!*more) break;
    const auto* it = std::find(kKeys.begin(), kKeys.end(), key);
    if (it == kKeys.end()) {
      // The value has to be consumed even though it is not wanted, or the reader would still stand
      // on it when asked for the next key.
      if (!reader.skip()) return std::nullopt;
      continue;
    }
    auto& slot = values[static_cast<std::size_t>(it - kKeys.begin())];
    auto kind = reader.peek();
    if (!kind) return std::nullopt;
    if (*kind == json::Kind::String) {
      auto value = reader.read_string("a string");
      if (!value) return std::nullopt;
      slot = std::move(*value);
    } else {
      // A key given again holds its last value, which is not a string.
      slot.reset();
      if (!reader.skip()) return std::nullopt;
    }
  }
  if (!reader.finish()) return std::nullopt;
  // The array follows the order of kKeys, not that of the line. The choice is made before anything
  // is parsed as an address: a bad "cidr" is returned even if a good "ip" stands beside it, and
  // the line then counts as invalid.
  for (auto& v : values)
    if (v) return std::move(v);
  return std::nullopt;
}

// These are the same characters that text_entry() searches for to find its head; change both
// together.
bool is_ip_cut(char c) { return c == '#' || c == ',' || c == ';'; }

std::optional<ipset::AddressRange> text_entry(std::string_view line) {
  // "a - b" is one range: the part before any comment or label separator is tried whole before
  // the line is cut at its white space. Without inner white space that part is the first piece.
  const std::size_t cut = line.find_first_of("#,;");
  const std::string_view head = text::trim(line.substr(0, cut));
  if (has_space(head)) {
    if (auto range = ipset::parse_range(head)) return *range;
  } else if (const std::string_view piece = strip_quotes(head); !piece.empty()) {
    // The common line of one address: it is its own first piece.
    auto range = ipset::parse_range(piece);
    if (!range) return std::nullopt;
    return *range;
  }
  std::size_t start = 0;
  // The position runs one past the last character, where the preset separator closes the final
  // piece.
  for (std::size_t pos = 0; pos <= line.size();) {
    Char c{1, true};
    if (pos < line.size()) {
      c = char_at(line, pos);
      if (is_ip_cut(line[pos])) c.space = true;
    }
    if (c.space) {
      const std::string_view piece = strip_quotes(line.substr(start, pos - start));
      // Neighbouring separators leave empty pieces, which are passed over; the first piece with
      // content decides the line, readable or not.
      if (!piece.empty()) {
        auto range = ipset::parse_range(piece);
        if (!range) return std::nullopt;
        return *range;
      }
      start = pos + c.len;
    }
    pos += c.len;
  }
  return std::nullopt;
}

// last - first is one less than the number of addresses, so ">=" refuses ranges with more
// addresses than the limit and lets one of exactly that size through.
bool too_broad(const ipset::AddressRange& r) {
  const ipset::Uint128 span = r.last - r.first;
  if (r.family == ipset::Family::V4) return span >= ipset::Uint128::from_u64(kMaxStrictV4Span);
  // The high half counts in units of 2^64, so this builds 2^kMaxStrictV6SpanBits; the constant
  // must lie between 64 and 127.
  return span >= ipset::Uint128{std::uint64_t{1} << (kMaxStrictV6SpanBits - 64), 0};
}

bool is_hash_cut(char c) { return c == '"' || c == '\'' || c == ',' || c == ';'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned number of up to 129 bits (the sum of every IPv6 address is 2^128) in decimal.
std::string decimal(bool carry, ipset::Uint128 v) {
  // Five 32-bit limbs, highest first, with the carry as the bit worth 2^128. Each round divides
  // the whole number by ten, and the remainder is the next digit from the right, hence the
  // reversal at the end. Zero still gives "0", since the loop runs at least once.
  std::array<std::uint32_t, 5> limbs = {
      carry ? 1U : 0U, static_cast<std::uint32_t>(v.hi >> 32), static_cast<std::uint32_t>(v.hi),
      static_cast<std::uint32_t>(v.lo >> 32), static_cast<std::uint32_t>(v.lo)};
  std::string digits;
  do {
    std::uint64_t rem = 0;
    for (auto& limb : limbs) {
      // The remainder is at most 9, so this fits in 64 bits and its tenth fits back into a 32-bit
      // limb.
      const std::uint64_t cur = (rem << 32) | limb;
      limb = static_cast<std::uint32_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
  } while (std::any_of(limbs.begin(), limbs.end(), [](std::uint32_t l) { return l != 0; }));
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// The number of addresses of normalised ranges, with the bit beyond 128 bits.
struct AddressCount {
  bool carry = false;
  ipset::Uint128 sum;
};

// The ranges must not overlap. Their total is then at most 2^128, and one extra bit is enough.
AddressCount count_addresses(const std::vector<ipset::AddressRange>& ranges) {
  AddressCount n;
  for (const auto& r : ranges) {
    // last - first + 1 wraps to 0 only for the whole IPv6 space.
    const ipset::Uint128 size = (r.last - r.first).plus_one();
    const ipset::Uint128 before = n.sum;
    n.sum = n.sum + size;
    // A sum smaller than before has wrapped. The whole IPv6 space adds 0 and so leaves the sum
    // unchanged, which is why it needs the second test.
    if (n.sum < before || (size == ipset::Uint128{} && r.last != r.first)) n.carry = true;
  }
  return n;
}

// With previous at 1000, 499 entries are refused (499 < 501) and 500 pass (500 is not below 500).
// The test now <= previous keeps the subtraction from wrapping when the list has grown.
std::optional<std::string> check_shrink(std::uint64_t previous, std::uint64_t now) {
  // 2·now < previous, without overflow.
  if (previous >= kShrinkFloor && now <= previous && now < previous - now)
    return text::format("implausible: shrank from {} to {} entries (more than 50 %)", previous,
                        now);
  return std::nullopt;
}

}  // namespace

ParsedIpList parse_ip_list(std::string_view text, bool strict) {
  ParsedIpList out;
  // What RangeSet::from_ranges does, with the IPv4 ranges packed into 8 bytes as they come: a
  // download of a million entries otherwise fills 40 MB before it is merged.
  std::vector<std::uint64_t> v4;
  std::vector<ipset::AddressRange> v6;
  // A line yields at most one range, so the number of line feeds plus one is enough room and the
  // vector never reallocates.
  v4.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  LineCursor cursor(text);
  while (auto line = next_line(cursor)) {
    // Each counted line ends up in exactly one of invalid, too_broad and valid, so the three add
    // up to lines.
    ++out.lines;
    std::optional<ipset::AddressRange> range;
    // next_line() never returns an empty line, so there is a first character to look at.
    if (line->front() == '{') {
      if (auto entry = json_entry(*line)) {
        if (auto r = ipset::parse_range(*entry)) range = *r;
      }
    } else {
      range = text_entry(*line);
    }
    if (!range) {
      ++out.invalid;
      if (!out.first_invalid) out.first_invalid = cut_line(*line);
      continue;
    }
    if (strict && too_broad(*range)) {
      // Such a line was readable, so it does not become first_invalid.
      ++out.too_broad;
      continue;
    }
    if (range->family == ipset::Family::V4)
      v4.push_back(ipset::pack_v4(*range));
    else
      v6.push_back(*range);
    // Counted before merging: two lines with the same address are two valid entries but one range.
    ++out.valid;
  }
  out.ranges.ipv4 = ipset::merge_packed_v4(std::move(v4));
  out.ranges.ipv6 = ipset::merge_ranges(std::move(v6));
  return out;
}

ParsedHashList parse_hash_list(std::string_view text) {
  ParsedHashList out;
  LineCursor cursor(text);
  while (auto line = next_line(cursor)) {
    ++out.lines;
    std::optional<Sha256> hash;
    std::optional<DayNumber> day;
    std::size_t start = 0;
    // Fields are taken in any order until both a hash and a date are found. Quotes, commas and
    // semicolons separate like white space, so a quoted digest, a comma and a quoted 2024-05-01
    // give two clean fields; the end of the line closes the last one.
    for (std::size_t pos = 0; pos <= line->size() && !(hash && day);) {
      Char c{1, true};
      if (pos < line->size()) {
        c = char_at(*line, pos);
        if (is_hash_cut((*line)[pos])) c.space = true;
      }
      if (c.space) {
        const std::string_view field = line->substr(start, pos - start);
        if (!field.empty()) {
          // Once found, a hash is kept, and later digests on the line are ignored.
          if (!hash) hash = parse_sha256(field);
          // A date such as 2024-05-01 has ten characters; checking that first spares the other
          // columns a date parse. A field that fails leaves the day open for a later one.
          if (!day && field.size() == 10) {
            if (auto date = time::parse_date(field))
              day = day_number(date->year, date->month, date->day);
          }
        }
        start = pos + c.len;
      }
      pos += c.len;
    }
    // A date alone does not make an entry.
    if (!hash) {
      ++out.invalid;
      if (!out.first_invalid) out.first_invalid = cut_line(*line);
      continue;
    }
    // Repeated hashes stay as separate entries in line order; the caller's map settles which day
    // counts.
    out.entries.push_back({*hash, day});
  }
  return out;
}

std::optional<Sha256> parse_sha256(std::string_view input) {
  const std::string_view hex = text::trim(input);
  // The loop below reads pairs up to index 63 without further checks, so it depends on this
  // length.
  if (hex.size() != 64) return std::nullopt;
  Sha256 out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(hex[2 * i]);
    const int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make one byte, upper or lower case: "af" is 10 * 16 + 15 = 175.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// Follows the same rules as today(), so that parsed dates and the current day can be compared:
// anything before 1970 is day 0 and the top is capped.
DayNumber day_number(std::int64_t year, int month, int day) {
  const std::int64_t seconds = time::Timestamp::from_civil(year, month, day).unix_seconds();
  if (seconds <= 0) return 0;
  return static_cast<DayNumber>(std::min<std::int64_t>(seconds / 86400, 0xFFFFFFFF));
}

std::optional<std::string> check_entry_counts(std::uint64_t lines, std::uint64_t bad,
                                              std::uint64_t valid,
                                              const std::optional<std::string>& first_invalid) {
  // When the lines were refused only for being too broad there is no first invalid line, and the
  // message shows an empty pair of quotes.
  const std::string_view first = first_invalid ? std::string_view(*first_invalid) : "";
  if (valid == 0 && lines == 0) return std::string("the download contains no entries");
  if (valid == 0)
    return text::format("the download contains no valid entry ({} lines, first: '{}')", lines,
                        first);
  // 2·bad > lines, without overflow.
  if (bad > lines || bad > lines - bad)
    return text::format("malformed: {} of {} lines are not valid entries (first: '{}')", bad, lines,
                        first);
  return std::nullopt;
}

std::optional<std::string> check_plausible_ranges(const ParsedIpList& parsed,
                                                  const ipset::RangeSet& effective,
                                                  std::uint64_t previous) {
  // Ranges that are too broad count as bad lines here, so a list made mostly of them is refused as
  // malformed.
  if (auto refused = check_entry_counts(parsed.lines, parsed.invalid + parsed.too_broad,
                                        parsed.valid, parsed.first_invalid))
    return refused;
  if (const std::size_t merged = parsed.ranges.merged_count(); merged > kMaxMergedRanges)
    return text::format("implausible: {} ranges after merging (limit {})", merged,
                        kMaxMergedRanges);
  // The address totals come from the effective set, whereas the line and range counts come from
  // the parsed download.
  const AddressCount v4 = count_addresses(effective.ipv4);
  if (v4.carry || v4.sum > ipset::Uint128::from_u64(kMaxBlockedV4))
    return text::format("implausible: would block {} IPv4 addresses (limit {})",
                        decimal(v4.carry, v4.sum), kMaxBlockedV4);
  const AddressCount v6 = count_addresses(effective.ipv6);
  const ipset::Uint128 v6_limit{std::uint64_t{1} << (kMaxBlockedV6Bits - 64), 0};
  if (v6.carry || v6.sum > v6_limit)
    return text::format("implausible: would block {} IPv6 addresses (limit {})",
                        decimal(v6.carry, v6.sum), decimal(false, v6_limit));
  // The count of valid lines is compared, not that of merged ranges, so previous must have been
  // counted the same way.
  return check_shrink(previous, parsed.valid);
}

std::optional<std::string> check_plausible_hashes(const ParsedHashList& parsed, bool has_keep_days,
                                                  std::uint64_t previous) {
  // Lines that repeat a hash are counted again, as the entries are not yet merged.
  const std::uint64_t count = parsed.entries.size();
  if (auto refused = check_entry_counts(parsed.lines, parsed.invalid, count, parsed.first_invalid))
    return refused;
  if (count > kMaxHashes)
    return text::format("implausible: {} hashes (limit {})", count, kMaxHashes);
  // With keep_days, merge_hashes() retains recent old hashes, so a shorter download does not empty
  // the set at once and shrinking is no ground for refusal.
  if (has_keep_days) return std::nullopt;
  return check_shrink(previous, count);
}

}  // namespace kesp::core::lists
