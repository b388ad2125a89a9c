#include "unicode.hpp"

#include <algorithm>
#include <span>

#include "ascii.hpp"
#include "unicode_tables.hpp"
#include "utf8.hpp"

namespace kesp::core::text {
namespace {

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kSmallSigma = U'\u03C3';
constexpr char32_t kFinalSigma = U'\u03C2';

template <typename Entry>
const Entry* find_entry(std::span<const Entry> table, char32_t c) noexcept {
  // Last entry whose first scalar is not above c.
  const auto it = std::upper_bound(table.begin(), table.end(), c,
                                   [](char32_t v, const Entry& e) { return v < e.first; });
  if (it == table.begin()) return nullptr;
  const Entry& e = *(it - 1);
  return c <= e.last ? &e : nullptr;
}

bool in_ranges(std::span<const detail::CodeRange> table, char32_t c) noexcept {
  return find_entry(table, c) != nullptr;
}

CaseMapping map_case(std::span<const detail::CaseRun> runs,
                     std::span<const detail::CaseMulti> multi, char32_t c) noexcept {
  CaseMapping m;
  m.size = 1;
  m.chars[0] = c;
  if (const auto* run = find_entry(runs, c); run != nullptr && (c - run->first) % run->step == 0) {
    m.chars[0] = static_cast<char32_t>(static_cast<std::int64_t>(c) + run->delta);
    return m;
  }
  const auto it =
      std::lower_bound(multi.begin(), multi.end(), c,
                       [](const detail::CaseMulti& e, char32_t v) { return e.code < v; });
  if (it != multi.end() && it->code == c) {
    m.chars = it->chars;
    m.size = it->size;
  }
  return m;
}

constexpr bool ascii_is_whitespace(unsigned char b) noexcept {
  return b == ' ' || (b >= 0x09 && b <= 0x0D);
}

constexpr bool ascii_is_alpha(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Case_Ignorable within ASCII (checked against the table by the tests).
constexpr bool ascii_is_case_ignorable(char c) noexcept {
  return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
}

// Whether, skipping case-ignorable scalars from `pos` onwards, the next scalar is cased.
bool cased_follows(std::string_view s, std::size_t pos) noexcept {
  while (pos < s.size()) {
    const char32_t c = decode_next(s, pos);
    if (!is_case_ignorable(c)) return is_cased(c);
  }
  return false;
}

void append_mapping(std::string& out, const CaseMapping& m) {
  for (std::size_t i = 0; i < m.size; ++i) append_utf8(out, m.chars[i]);
}

}  // namespace

std::string_view unicode_version() noexcept { return detail::kUnicodeVersion; }

bool is_whitespace(char32_t c) noexcept {
  if (c < 0x80) return ascii_is_whitespace(static_cast<unsigned char>(c));
  return in_ranges(detail::kWhiteSpace, c);
}

bool is_cased(char32_t c) noexcept { return in_ranges(detail::kCased, c); }

bool is_case_ignorable(char32_t c) noexcept { return in_ranges(detail::kCaseIgnorable, c); }

bool has_control(std::string_view s) noexcept {
  // U+0080-U+009F are encoded as C2 80 to C2 9F; C2 always starts a sequence of its own.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool needs_escaping(std::string_view s) noexcept {
  if (has_control(s)) return true;
  // U+202A-U+202E are E2 80 AA to E2 80 AE, U+2066-U+2069 are E2 81 A6 to E2 81 A9.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) != 0xE2) continue;
    const auto second = static_cast<unsigned char>(s[i + 1]);
    const auto third = static_cast<unsigned char>(s[i + 2]);
    if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
        (second == 0x81 && third >= 0xA6 && third <= 0xA9))
      return true;
  }
  return false;
}

std::string_view trim_start(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      if (!ascii_is_whitespace(b)) break;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (!is_whitespace(decode_next(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    const auto b = static_cast<unsigned char>(s[end - 1]);
    if (b < 0x80) {
      if (!ascii_is_whitespace(b)) break;
      --end;
      continue;
    }
    // Decoding is always in step at a byte that is not a continuation byte, so the last
    // scalar starts at the last such byte within the final four.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t pos = start;
    const char32_t c = decode_next(s, pos);
    if (pos != end || !is_whitespace(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

CaseMapping lower_mapping(char32_t c) noexcept {
  if (c < 0x80) return {{static_cast<char32_t>(ascii_lower(static_cast<char>(c))), 0, 0}, 1};
  return map_case(detail::kLowerRuns, detail::kLowerMulti, c);
}

CaseMapping upper_mapping(char32_t c) noexcept {
  if (c < 0x80) return {{static_cast<char32_t>(ascii_upper(static_cast<char>(c))), 0, 0}, 1};
  return map_case(detail::kUpperRuns, detail::kUpperMulti, c);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Whether the last scalar before pos that is not case-ignorable is cased: the left half of
  // the final-sigma condition.
  bool cased_before = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char b = s[pos];
    if (static_cast<unsigned char>(b) < 0x80) {
      out.push_back(ascii_lower(b));
      if (!ascii_is_case_ignorable(b)) cased_before = ascii_is_alpha(b);
      ++pos;
      continue;
    }
    const char32_t c = decode_next(s, pos);
    if (c == kCapitalSigma) {
      append_utf8(out, cased_before && !cased_follows(s, pos) ? kFinalSigma : kSmallSigma);
    } else {
      append_mapping(out, lower_mapping(c));
    }
    if (!is_case_ignorable(c)) cased_before = is_cased(c);
  }
  return out;
}

std::string to_upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char b = s[pos];
    if (static_cast<unsigned char>(b) < 0x80) {
      out.push_back(ascii_upper(b));
      ++pos;
      continue;
    }
    append_mapping(out, upper_mapping(decode_next(s, pos)));
  }
  return out;
}

namespace {

// "\u{1b}": the scalar in lower-case hexadecimal without leading zeros.
void append_hex_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 0;
  while (shift < 20 && (c >> (shift + 4)) != 0) shift += 4;
  for (; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  out += '}';
}

// Writes `s` to `out` with \t \r \n \0 \\ (and \" when `quote`) and every scalar that
// `needs_hex` names as a \u{...} escape; the rest goes through as it stands.
template <class NeedsHex>
void append_escaped(std::string& out, std::string_view s, bool quote, NeedsHex needs_hex) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = decode_next(s, pos);
    switch (c) {
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\0':
        out += "\\0";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (quote && c == U'"') {
      out += "\\\"";
    } else if (needs_hex(c)) {
      append_hex_escape(out, c);
    } else if (c == kReplacementChar) {
      append_utf8(out, c);  // also stands in for ill-formed bytes
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
}

}  // namespace

std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_escaped(out, s, false, [](char32_t c) { return is_control(c) || is_bidi_control(c); });
  return out;
}

bool is_printable(char32_t c) noexcept {
  if (c < 0x7F) return c >= 0x20;
  return !in_ranges(detail::kNotPrintable, c);
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  append_escaped(out, s, true, [](char32_t c) { return !is_printable(c); });
  out += '"';
  return out;
}

}  // namespace kesp::core::text
