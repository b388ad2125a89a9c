/*
 * Reads JSON as a stream of pulls: a caller peeks at the kind of the next value, then reads, skips
 * or enters it. One reader moves a position over raw text and checks the grammar as it goes; the
 * other walks a value tree already in memory, with a stack of open containers. After a successful
 * begin_array or begin_object, the caller asks for elements or keys until the answer is false, and
 * that same answer closes the container. Each element or member value must be consumed before the
 * next is asked for. parse and parse_document build whole values on the text reader and differ in
 * how they treat repeated names and non-integer numbers.
 */
#include "core/json/reader.hpp"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unordered_map>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/text/utf8_sequence.hpp"

namespace kesp::core::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes among the eight at `p` that end a run of plain string characters (a quote, a
// backslash, a control character, a byte of a multi-byte sequence) have their high bit set. Bits
// above the lowest one set may be false alarms, so only that lowest one may be relied on.
std::uint64_t run_enders(const char* p) {
  // Multiplying by kOnes copies one byte value into all eight bytes, so a single subtraction or
  // xor tests them together.
  constexpr std::uint64_t kOnes = 0x0101010101010101U;
  constexpr std::uint64_t kHigh = 0x8080808080808080U;
  std::uint64_t w = 0;
  // Copied rather than read through a cast, because p can have any alignment. The caller must have
  // eight readable bytes there.
  std::memcpy(&w, p, sizeof w);
  // A byte smaller than n borrows and gets its high bit set: 0x1F - 0x20 gives 0xFF, while 0x20 -
  // 0x20 gives 0. Masking with ~x drops bytes whose high bit was set before the subtraction. The
  // borrow can run into the next higher byte, which is where the false alarms come from.
  auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHigh; };
  // The xor turns the byte sought into zero, so "below 1" means "equal". Bytes of 0x80 and up are
  // caught by the first term.
  return (w & kHigh) | below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a well-formed number that a double cannot hold lies below the smallest magnitude rather
// than above the largest: the decimal exponent of its first significant digit is negative.
[[maybe_unused]] bool underflows(const char* p, const char* last) {
  // Works on the spelling alone, since no double can tell the two cases apart. For 0.001e-400 the
  // first significant digit has exponent -3, and -3 - 400 is negative. For 123e400 it has exponent
  // 2, and the sum 402 is not.
  if (p != last && *p == '-') ++p;
  std::int64_t lead = 0;  // exponent of the first significant digit, before the written exponent
  bool significant = false;
  for (; p != last && is_digit(*p); ++p) {
    if (significant) {
      // Each further integer digit lifts the first significant one by a power of ten. The limit
      // keeps lead within a quarter of the int64 range, however many digits there are.
      if (lead < INT64_MAX / 4) ++lead;
    } else if (*p != '0') {
      significant = true;
    }
  }
  if (p != last && *p == '.') {
    ++p;
    for (; p != last && is_digit(*p); ++p) {
      // Once a significant digit has been seen, further fraction digits do not move it, so they
      // are passed over just to reach the exponent.
      if (significant) continue;
      if (lead > INT64_MIN / 4) --lead;
      if (*p != '0') significant = true;
    }
  }
  std::int64_t exp = 0;
  if (p != last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool minus = p != last && *p == '-';
    if (p != last && (*p == '+' || *p == '-')) ++p;
    // Growth stops once exp reaches INT64_MAX / 16, so it ends below ten sixteenths of the range
    // plus a digit. Added to a lead of at most a quarter, the sum below cannot overflow.
    for (; p != last && is_digit(*p); ++p)
      if (exp < INT64_MAX / 16) exp = exp * 10 + (*p - '0');
    if (minus) exp = -exp;
  }
  // A number whose digits are all zero has no first significant digit and does not count as
  // underflow, whatever its exponent.
  return significant && lead + exp < 0;
}

std::string decimal_text(std::uint64_t u) { return std::to_string(u); }

// Appends the object member, or replaces the value of an earlier member of the same name. Large
// objects get a hash index so a hostile document cannot make this quadratic.
class ObjectBuilder {
 public:
  // The value must already hold an object and must outlive the builder, which keeps a reference
  // into it.
  explicit ObjectBuilder(Value& obj) : obj_(obj.get_ref<Value::object_t&>()) {}

  void add(std::string key, Value v) {
    // Goes to the underlying container, where members have positions and emplace_back adds one
    // without looking for its name. Uniqueness rests on the search done here.
    auto& base = static_cast<Value::object_t::Container&>(obj_);
    if (base.size() < kIndexFrom) {
      // A repeated name keeps its first place and takes the last value: a:1, b:2, a:3 becomes a:3,
      // b:2.
      for (auto& member : base) {
        if (member.first == key) {
          member.second = std::move(v);
          return;
        }
      }
    } else {
      // The index is built when a member is added to an object that already has kIndexFrom
      // members. From then on each append below records itself, so this loop is not run again.
      if (index_.empty())
        for (std::size_t i = 0; i < base.size(); ++i) index_.emplace(base[i].first, i);
      if (auto it = index_.find(key); it != index_.end()) {
        base[it->second].second = std::move(v);
        return;
      }
      // Must come before the append: the size is still the position the new member will get, and
      // the key has not been moved from yet.
      index_.emplace(key, base.size());
    }
    base.emplace_back(std::move(key), std::move(v));
  }

  // For a document that refuses a repeated name: has() before each append().
  bool has(const std::string& key) {
    auto& base = static_cast<Value::object_t::Container&>(obj_);
    if (base.size() < kIndexFrom) {
      for (const auto& member : base)
        if (member.first == key) return true;
      return false;
    }
    // append() leaves the index alone, so it is brought up to date here. Its size equals the
    // number of members already indexed as long as names are unique. With 32 members and an empty
    // index, positions 0 to 31 go in; at the next call just position 32 does. Appending a repeated
    // name would break this count.
    for (std::size_t i = index_.size(); i < base.size(); ++i) index_.emplace(base[i].first, i);
    return index_.contains(key);
  }

  // Does no search of its own and relies on has() having answered false for this key.
  void append(std::string key, Value v) {
    static_cast<Value::object_t::Container&>(obj_).emplace_back(std::move(key), std::move(v));
  }

 private:
  // Below this size a scan over the members is used, and no index is built.
  static constexpr std::size_t kIndexFrom = 32;
  Value::object_t& obj_;
  // Member name to position in the container. Positions stay valid because the builder neither
  // removes nor reorders members.
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

std::string describe(const Number& n) {
  switch (n.type) {
    case Number::Type::U64:
      return "integer `" + decimal_text(n.u) + "`";
    case Number::Type::I64:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Type::F64:
      return "floating point `" + format_double(n.f) + "`";
  }
  return {};
}

std::string describe_string(std::string_view s) { return "string " + text::debug_quoted(s); }

std::string invalid_type_text(std::string_view unexpected, std::string_view expected) {
  std::string out = "invalid type: ";
  out += unexpected;
  out += ", expected ";
  out += expected;
  return out;
}

// To be called when a record has read all the elements it wants. Asking for one more closes the
// array if there is none, and turns an extra element into an error.
Status Reader::close_record_array() {
  auto more = next_element();
  if (!more) return std::unexpected(more.error());
  if (*more) return std::unexpected(too_many_elements());
  return {};
}

Expected<std::string_view> Reader::read_string_view(std::string_view expected) {
  auto s = read_string(expected);
  if (!s) return std::unexpected(s.error());
  // The string is parked in scratch_ so that the view has something to point at. The view lasts
  // until the next call that writes scratch_, which includes next_key_view.
  scratch_ = std::move(*s);
  return std::string_view(scratch_);
}

Expected<bool> Reader::next_key_view(std::string_view& key) {
  auto more = next_key(scratch_);
  // key is left untouched when the object has ended or the read has failed. Otherwise it views
  // scratch_, so reading the member's string through read_string_view replaces the bytes it points
  // at.
  if (more && *more) key = scratch_;
  return more;
}

// ---- TextReader ------------------------------------------------------------------------------

Error TextReader::at(std::size_t consumed, std::string message, bool ends_at_fault) const {
  // The position is worked out by counting line feeds from the start of the text, so the scanning
  // loops need not track lines. The cost is paid when an error is built.
  std::size_t line = 1;
  std::size_t line_start = 0;
  const std::size_t end = consumed < text_.size() ? consumed : text_.size();
  // A line feed that is itself the fault still belongs to the line it ends.
  const std::size_t counted = ends_at_fault && end > 0 ? end - 1 : end;
  for (std::size_t i = 0; i < counted; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // Columns count bytes, so that a reader of the raw line finds the place at once.
  const std::size_t column = end - line_start;
  message += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return Error{std::move(message)};
}

// Blames the last byte consumed, so the column is that of the byte just before pos_.
Error TextReader::error(std::string message) { return at(pos_, std::move(message)); }

Error TextReader::peek_error(std::string message) {
  // Blames the byte at pos_, which has been looked at but not consumed, hence the extra one. At
  // the end of the text there is no such byte, and the place is the end itself.
  if (pos_ < text_.size()) return at(pos_ + 1, std::move(message), true);
  return at(pos_, std::move(message));
}

// True means a byte is left at pos_. Callers index text_[pos_] on the strength of that answer.
bool TextReader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  return pos_ < text_.size();
}

// The colon after a key is read with the member's value, so that a record judges the key (a
// duplicate, say) at the place right after it.
Status TextReader::value_start() {
  if (need_colon_) {
    // Cleared before the colon is looked for, so a second peek at the same value does not ask for
    // another colon.
    need_colon_ = false;
    if (!skip_ws()) return fail(peek_error("EOF while parsing an object").message);
    if (text_[pos_] != ':') return fail(peek_error("expected `:`").message);
    ++pos_;
  }
  if (!skip_ws()) return fail(peek_error("EOF while parsing a value").message);
  return {};
}

Expected<Kind> TextReader::peek() {
  // Leaves pos_ on the first byte of the value, so peeking again gives the same answer. That byte
  // alone decides the kind; the rest of the token is checked when it is read or skipped.
  if (auto st = value_start(); !st) return std::unexpected(st.error());
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return Kind::Number;
      return std::unexpected(peek_error("expected value"));
  }
}

Status TextReader::parse_literal(std::string_view word) {
  // On a mismatch pos_ stays on the offending byte, so the error points at it. What follows the
  // word is not examined: in "truex" the x is refused by whatever step comes next.
  for (char c : word) {
    if (pos_ >= text_.size()) return fail(peek_error("EOF while parsing a value").message);
    if (text_[pos_] != c) return fail(peek_error("expected ident").message);
    ++pos_;
  }
  return {};
}

Expected<bool> TextReader::take_null() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  // When the value is not null it stays unread, and the caller goes on to read it as something
  // else.
  if (*k != Kind::Null) return false;
  if (auto st = parse_literal("null"); !st) return std::unexpected(st.error());
  return true;
}

Expected<bool> TextReader::read_bool(std::string_view expected) {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::Bool) return std::unexpected(invalid_type(expected));
  const bool v = text_[pos_] == 't';
  if (auto st = parse_literal(v ? "true" : "false"); !st) return std::unexpected(st.error());
  return v;
}

// Expects pos_ on a minus sign or a digit. The grammar is checked by hand while integers are
// summed in mag; fractions, exponents and integers that do not fit go to the floating-point
// conversion. With kBeyondRange a well-formed number too large for a double is still a success,
// but n.f does not then hold its value, so callers use the literal or ignore the result.
template <bool kBeyondRange>
Expected<Number> TextReader::parse_number() {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
  if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
  bool is_float = false;
  bool overflow = false;
  std::uint64_t mag = 0;
  if (text_[pos_] == '0') {
    // A leading zero must be the whole integer part: 0, 0.5 and 0e1 pass, 01 does not.
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_]))
      return std::unexpected(peek_error("invalid number"));
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests whether mag * 10 + d still fits before computing it. With mag at
      // 1844674407370955161, a last digit of 5 fits exactly and a 6 does not. After an overflow
      // mag wraps, which is defined for unsigned types, and is not used again.
      if (mag > (UINT64_MAX - d) / 10) overflow = true;
      mag = mag * 10 + d;
      ++pos_;
    }
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  Number n;
  // An integer that fits neither 64-bit form falls through and becomes a double, as
  // 18446744073709551616 and -9223372036854775809 do.
  if (!is_float && !overflow) {
    if (!negative) {
      n.type = Number::Type::U64;
      n.u = mag;
      return n;
    }
    // Minus zero has no integer form of its own: it stays the floating-point -0.0.
    if (mag != 0 && mag <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      n.type = Number::Type::I64;
      // A magnitude of 2^63 is the one case where the result fits int64_t but the positive value
      // does not, so it cannot be converted first and negated afterwards.
      n.i = mag == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                             : -static_cast<std::int64_t>(mag);
      return n;
    }
  }
  n.type = Number::Type::F64;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
#if defined(__cpp_lib_to_chars)
  auto res = std::from_chars(first, last, n.f);
  // from_chars gives the same code for too large and too small and leaves n.f unchanged, so the
  // text has to decide. 1e-400 becomes 0.0 and -1e-400 becomes -0.0, while 1e400 goes on to the
  // checks below.
  if (res.ec == std::errc::result_out_of_range && res.ptr == last && underflows(first, last)) {
    // Too small to be told from zero: zero, with the number's sign.
    n.f = negative ? -0.0 : 0.0;
    return n;
  }
  if constexpr (kBeyondRange)
    if (res.ec == std::errc::result_out_of_range) return n;
  if (res.ec != std::errc{} || res.ptr != last)
    return std::unexpected(error("number out of range"));
#else
  // Standard libraries without floating-point from_chars (libc++ 16, used by the fuzz build).
  const std::string copy(first, last);
  char* end = nullptr;
  // strtod does not reset errno on success, so an older ERANGE would be taken for this number's.
  errno = 0;
  n.f = std::strtod(copy.c_str(), &end);
  // ERANGE can mean overflow or underflow. Overflow returns a huge value, so a magnitude above 1.0
  // tells them apart, and a tiny result is accepted as it is.
  if (errno == ERANGE && std::abs(n.f) > 1.0 && !kBeyondRange)
    return std::unexpected(error("number out of range"));
#endif
  return n;
}

Expected<Number> TextReader::read_number(std::string_view expected) {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::Number) return std::unexpected(invalid_type(expected));
  return parse_number();
}

Expected<Number> TextReader::read_number_literal(std::string_view expected,
                                                 std::string_view& literal) {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::Number) return std::unexpected(invalid_type(expected));
  // Taken after peek(), so the literal leaves out the colon and white space before the number but
  // includes its sign. It is a view of the text and is set when parsing succeeds.
  const std::size_t start = pos_;
  auto n = parse_number<true>();
  if (n) literal = text_.substr(start, pos_ - start);
  return n;
}

Status TextReader::parse_hex4(std::uint32_t& out) {
  // Starts just after the u and takes exactly four digits of either case. For 00e9 out goes 0, 0,
  // 14, 233, which is 0xE9.
  out = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string").message);
    const char c = text_[pos_];
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return fail(peek_error("invalid escape").message);
    }
    out = out * 16 + d;
    ++pos_;
  }
  return {};
}

// `cp` is the unit of a \\u escape just read. A leading surrogate takes the escape of its trailing
// one and becomes the scalar of the pair; a unit of a pair that stands alone fails.
Status TextReader::parse_surrogate_pair(std::uint32_t& cp) {
  // A trailing surrogate may come only as the second half, which is read further down, so here it
  // has no partner.
  if (cp >= 0xDC00 && cp <= 0xDFFF)
    return fail(error("lone leading surrogate in hex escape").message);
  if (cp < 0xD800 || cp > 0xDBFF) return {};
  // The second half must follow at once as another escape. Any other byte, the closing quote
  // included, ends the attempt with pos_ on that byte.
  for (const char want : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string").message);
    if (text_[pos_] != want) return fail(peek_error("unexpected end of hex escape").message);
    ++pos_;
  }
  std::uint32_t low = 0;
  if (auto st = parse_hex4(low); !st) return st;
  if (low < 0xDC00 || low > 0xDFFF)
    return fail(error("lone leading surrogate in hex escape").message);
  // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200, which is
  // 0x1F600.
  cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  return {};
}

// Moves over characters that stand for themselves, up to a quote, a backslash, a control
// character or the end. False at a byte that begins no well-formed UTF-8 sequence.
bool TextReader::scan_plain() {
  // Locals, so that the loop is not tied to the members through the text's char accesses.
  const char* const text = text_.data();
  const std::size_t size = text_.size();
  std::size_t pos = pos_;
  bool ok = true;
  while (pos < size) {
    // Only on a little-endian machine is the lowest set bit of the word in the byte that comes
    // first in the text. Elsewhere the byte-by-byte path below does all the work.
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes at a time up to the first that needs a look of its own.
      if (size - pos >= 8) {
        // Fewer than eight bytes from the end the word would reach past the text, so the tail is
        // also taken byte by byte.
        const std::uint64_t enders = run_enders(text + pos);
        if (enders == 0) {
          pos += 8;
          continue;
        }
        // The marks are at bits 7, 15, 23 and so on. A lowest mark at bit 23 gives 23 / 8 = 2, so
        // two plain bytes are passed and the third is examined.
        pos += static_cast<std::size_t>(std::countr_zero(enders)) / 8;
      }
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (c < 0x80) {
      ++pos;
      continue;
    }
    // A length of 0 means malformed. Otherwise the whole sequence is passed at once, so the loop
    // does not land on a continuation byte.
    const std::size_t n = text::utf8_sequence_length(text_, pos);
    if (n == 0) {
      ok = false;
      break;
    }
    pos += n;
  }
  // Written back on failure too, so that the caller's peek_error points at the bad byte.
  pos_ = pos;
  return ok;
}

// pos_ is just past the opening quote. A string without escapes comes out as a view of the text;
// one with escapes is decoded into `buf` and comes out as a view of it.
Status TextReader::parse_string(std::string_view& out, std::string& buf) {
  // Start of the plain characters not yet copied to buf.
  std::size_t run = pos_;
  if (!scan_plain()) return fail(peek_error("invalid unicode code point").message);
  if (pos_ < text_.size() && text_[pos_] == '"') {
    // buf is not touched on this path and may still hold an earlier string, so callers must use
    // out and not buf.
    out = text_.substr(run, pos_ - run);
    ++pos_;
    return {};
  }
  buf.clear();
  for (;;) {
    // Each round copies the run before the byte that stopped the scan, then deals with that byte.
    // For a\tb it appends a, then the decoded tab, then b on the round that meets the closing
    // quote.
    buf.append(text_.data() + run, pos_ - run);
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string").message);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      // From here the view depends on buf: changing or clearing buf invalidates it.
      out = buf;
      return {};
    }
    if (c != '\\')
      return fail(
          peek_error("control character (\\u0000-\\u001F) found while parsing a string").message);
    ++pos_;
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string").message);
    // Consumed before it is judged, so error() below points at the escape letter itself.
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        buf.push_back('"');
        break;
      case '\\':
        buf.push_back('\\');
        break;
      case '/':
        buf.push_back('/');
        break;
      case 'b':
        buf.push_back('\b');
        break;
      case 'f':
        buf.push_back('\f');
        break;
      case 'n':
        buf.push_back('\n');
        break;
      case 'r':
        buf.push_back('\r');
        break;
      case 't':
        buf.push_back('\t');
        break;
      case 'u': {
        std::uint32_t cp = 0;
        if (auto st = parse_hex4(cp); !st) return st;
        if (auto st = parse_surrogate_pair(cp); !st) return st;
        text::append_utf8(buf, static_cast<char32_t>(cp));  // a scalar by now
        break;
      }
      default:
        return fail(error("invalid escape").message);
    }
    // The next run begins after the escape, whose source bytes must not be copied.
    run = pos_;
    if (!scan_plain()) return fail(peek_error("invalid unicode code point").message);
  }
}

Status TextReader::parse_string_into(std::string& out) {
  // Lends out as the decoding buffer, so a string with escapes is decoded in place, while a plain
  // one comes back as a view of the text and still has to be copied.
  std::string_view s;
  if (auto st = parse_string(s, out); !st) return st;
  if (s.data() != out.data()) out.assign(s);  // not decoded into `out` already
  return {};
}

Expected<std::string> TextReader::read_string(std::string_view expected) {
  auto s = read_string_view(expected);
  if (!s) return std::unexpected(s.error());
  return std::string(*s);
}

Expected<std::string_view> TextReader::read_string_view(std::string_view expected) {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::String) return std::unexpected(invalid_type(expected));
  ++pos_;
  // The view points into the text or into scratch_, depending on whether there were escapes. A
  // caller must assume the shorter life: until the next read that may decode into scratch_.
  std::string_view s;
  if (auto st = parse_string(s, scratch_); !st) return std::unexpected(st.error());
  return s;
}

Status TextReader::enter() {
  // Tested before the slot is written, so at most kMaxDepth - 1 containers are open at once. This
  // also bounds the recursion of the functions that build and skip values.
  if (depth_ + 1 >= kMaxDepth) return fail(peek_error("recursion limit exceeded").message);
  // The slot may hold true from an earlier container at the same depth, and the first element
  // would then be asked for a comma.
  started_[depth_++] = false;
  ++pos_;
  return {};
}

Status TextReader::begin_array(std::string_view expected) {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  // The position stays on the opening bracket until enter() accepts it, so a wrong kind can still
  // be described by invalid_type().
  if (*k != Kind::Array) return fail(invalid_type(expected).message);
  return enter();
}

Status TextReader::begin_object(std::string_view expected) {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  if (*k != Kind::Object) return fail(invalid_type(expected).message);
  return enter();
}

Expected<bool> TextReader::next_element() {
  // Needs an open container: with depth_ at 0 the index would be out of range.
  bool& started = started_[depth_ - 1];
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  // A comma is due once something has been read. "[1,]" is caught here as a trailing comma. In
  // "[,1]" nothing has started, so this answers true and the next peek fails at the comma.
  if (started) {
    if (text_[pos_] != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    ++pos_;
    if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
    if (text_[pos_] == ']') return std::unexpected(peek_error("trailing comma"));
  }
  started = true;
  return true;
}

// Up to the opening quote of the next key: false once the closing brace has been consumed.
Expected<bool> TextReader::key_start() {
  // As with arrays, this needs an open container and the previous member's value already consumed.
  bool& started = started_[depth_ - 1];
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing an object"));
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (started) {
    if (text_[pos_] != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    ++pos_;
    if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
    if (text_[pos_] == '}') return std::unexpected(peek_error("trailing comma"));
  }
  started = true;
  if (text_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));
  // Past the quote, where both parse_string and skip_string expect to start.
  ++pos_;
  return true;
}

Expected<bool> TextReader::next_key(std::string& key) {
  auto more = key_start();
  if (!more || !*more) return more;
  if (auto st = parse_string_into(key); !st) return std::unexpected(st.error());
  // Makes the next value_start() demand the colon. It is set once the key has been read
  // completely.
  need_colon_ = true;
  return true;
}

Expected<bool> TextReader::next_key_view(std::string_view& key) {
  auto more = key_start();
  if (!more || !*more) return more;
  // A key with escapes is decoded into scratch_, so a caller that needs the name after reading the
  // value's string must copy it first.
  if (auto st = parse_string(key, scratch_); !st) return std::unexpected(st.error());
  need_colon_ = true;
  return true;
}

Status TextReader::parse_value_into(Value& out) {
  // Recurses for each nested container. On failure out may be partly filled and is not to be used.
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  switch (*k) {
    case Kind::Null:
      out = nullptr;
      return parse_literal("null");
    case Kind::Bool: {
      const bool v = text_[pos_] == 't';
      out = v;
      return parse_literal(v ? "true" : "false");
    }
    case Kind::Number: {
      auto n = parse_number();
      if (!n) return std::unexpected(n.error());
      // The alternative is chosen by type so that integers keep their full 64 bits instead of
      // passing through a double.
      if (n->type == Number::Type::U64) {
        out = n->u;
      } else if (n->type == Number::Type::I64) {
        out = n->i;
      } else {
        out = n->f;
      }
      return {};
    }
    case Kind::String: {
      ++pos_;
      std::string s;
      if (auto st = parse_string_into(s); !st) return st;
      out = std::move(s);
      return {};
    }
    case Kind::Array: {
      if (auto st = enter(); !st) return st;
      out = Value::array();
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        Value e;
        if (auto st = parse_value_into(e); !st) return st;
        out.push_back(std::move(e));
      }
    }
    case Kind::Object: {
      if (auto st = enter(); !st) return st;
      out = Value::object();
      ObjectBuilder builder(out);
      std::string key;
      for (;;) {
        auto more = next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        Value e;
        if (auto st = parse_value_into(e); !st) return st;
        // The key is moved out here and filled afresh by next_key on the next round. add() lets
        // the last of several equal names win.
        builder.add(std::move(key), std::move(e));
      }
    }
  }
  return {};
}

// Starts after the opening quote, like parse_string, but writes nothing, so neither scratch_ nor a
// view into it is disturbed.
Status TextReader::skip_string() {
  for (;;) {
    if (!scan_plain()) return fail(peek_error("invalid unicode code point").message);
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string").message);
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c != '\\')
      return fail(
          peek_error("control character (\\u0000-\\u001F) found while parsing a string").message);
    ++pos_;
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string").message);
    switch (text_[pos_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      // Four hex digits are all that is asked of a skipped escape. Whether surrogates pair up is
      // not examined, so a lone one passes here though reading the same string refuses it.
      case 'u': {
        std::uint32_t unit = 0;
        if (auto st = parse_hex4(unit); !st) return st;
        break;
      }
      default:
        return fail(error("invalid escape").message);
    }
  }
}

// Checks the grammar and the nesting limit but builds nothing. Repeated names inside a skipped
// object go unnoticed.
Status TextReader::skip() {
  auto k = peek();
  if (!k) return std::unexpected(k.error());
  switch (*k) {
    case Kind::Null:
      return parse_literal("null");
    case Kind::Bool:
      return parse_literal(text_[pos_] == 't' ? "true" : "false");
    case Kind::Number: {
      // A skipped number's value is not needed, so 1e400 passes here where read_number would
      // refuse it.
      auto n = parse_number<true>();
      if (!n) return std::unexpected(n.error());
      return {};
    }
    case Kind::String:
      ++pos_;
      return skip_string();
    case Kind::Array:
      if (auto st = enter(); !st) return st;
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto st = skip(); !st) return st;
      }
    case Kind::Object:
      if (auto st = enter(); !st) return st;
      for (;;) {
        auto more = key_start();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto st = skip_string(); !st) return st;
        // The key was passed over without next_key, so the colon has to be requested by hand.
        need_colon_ = true;
        if (auto st = skip(); !st) return st;
      }
  }
  return {};
}

Expected<Value> TextReader::read_value() {
  Value v;
  if (auto st = parse_value_into(v); !st) return std::unexpected(st.error());
  return v;
}

Error TextReader::invalid_type(std::string_view expected) {
  // Consumes a scalar to quote it, so the error is placed at its last byte: true at the start of a
  // text is reported at column 4. A container is named without being entered. If the value is
  // itself malformed, that error is returned instead.
  auto k = peek();
  if (!k) return k.error();
  std::string what;
  switch (*k) {
    case Kind::Null:
      if (auto st = parse_literal("null"); !st) return st.error();
      what = "null";
      break;
    case Kind::Bool: {
      const bool v = text_[pos_] == 't';
      if (auto st = parse_literal(v ? "true" : "false"); !st) return st.error();
      what = v ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      auto n = parse_number();
      if (!n) return n.error();
      what = describe(*n);
      break;
    }
    case Kind::String: {
      ++pos_;
      std::string s;
      if (auto st = parse_string_into(s); !st) return st.error();
      what = describe_string(s);
      break;
    }
    case Kind::Array:
      what = "sequence";
      break;
    case Kind::Object:
      what = "map";
      break;
  }
  return error(invalid_type_text(what, expected));
}

Error TextReader::too_many_elements() { return peek_error("trailing characters"); }

Status TextReader::close_record_array() {
  // Tells apart the ways an array can fail to end, which the general version does not. After the
  // wanted elements "]" closes, ",]" is a trailing comma, and any other byte, or a further element
  // after a comma, counts as trailing characters.
  if (!skip_ws()) return fail(peek_error("EOF while parsing a list").message);
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (text_[pos_] == ',') {
    ++pos_;
    if (skip_ws() && text_[pos_] == ']') return fail(peek_error("trailing comma").message);
  }
  return fail(peek_error("trailing characters").message);
}

Status TextReader::finish() {
  // To be called once the top-level value has been read: anything but white space after it is an
  // error.
  if (skip_ws()) return fail(peek_error("trailing characters").message);
  return {};
}

// ---- ValueReader -----------------------------------------------------------------------------

const Value* ValueReader::take() {
  // Hands out the pending value once and clears it. The pointer is borrowed from the tree, which
  // must outlive the reader and stay unchanged while it is read.
  const Value* v = next_;
  next_ = nullptr;
  return v;
}

Expected<Kind> ValueReader::peek() {
  switch (next_->type()) {
    case Value::value_t::boolean:
      return Kind::Bool;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return Kind::Number;
    case Value::value_t::string:
      return Kind::String;
    case Value::value_t::array:
      return Kind::Array;
    case Value::value_t::object:
      return Kind::Object;
    // A type not listed above is treated as null.
    default:
      return Kind::Null;
  }
}

Expected<bool> ValueReader::take_null() {
  if (!next_->is_null()) return false;
  take();
  return true;
}

Expected<bool> ValueReader::read_bool(std::string_view expected) {
  // The kind is checked before take(), because invalid_type() still needs the pending value.
  if (!next_->is_boolean()) return std::unexpected(invalid_type(expected));
  return take()->get<bool>();
}

Expected<Number> ValueReader::read_number(std::string_view expected) {
  if (!next_->is_number()) return std::unexpected(invalid_type(expected));
  const Value* v = take();
  Number n;
  if (v->is_number_unsigned()) {
    n.type = Number::Type::U64;
    n.u = v->get<std::uint64_t>();
  } else if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    // A non-negative signed integer is reported as U64, the type the text reader gives the same
    // number. A stored signed 5 comes out as U64 5, so callers meet I64 just for negative values.
    if (i >= 0) {
      n.type = Number::Type::U64;
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.type = Number::Type::I64;
      n.i = i;
    }
  } else {
    n.type = Number::Type::F64;
    n.f = v->get<double>();
  }
  return n;
}

Expected<std::string> ValueReader::read_string(std::string_view expected) {
  if (!next_->is_string()) return std::unexpected(invalid_type(expected));
  return take()->get<std::string>();
}

Expected<std::string_view> ValueReader::read_string_view(std::string_view expected) {
  if (!next_->is_string()) return std::unexpected(invalid_type(expected));
  // Views the string inside the tree, so unlike the text reader's view it is not overwritten by
  // later reads.
  return std::string_view(take()->get_ref<const std::string&>());
}

Status ValueReader::begin_array(std::string_view expected) {
  if (!next_->is_array()) return fail(invalid_type(expected).message);
  // A frame holds the container and the position of its next child. take() leaves nothing pending
  // until next_element() picks one.
  frames_.push_back(Frame{take(), 0});
  return {};
}

Expected<bool> ValueReader::next_element() {
  // Needs an open frame. The reference ends with pop_back(), after which f must not be touched.
  Frame& f = frames_.back();
  if (f.index < f.container->size()) {
    next_ = &(*f.container)[f.index++];
    return true;
  }
  frames_.pop_back();
  return false;
}

Status ValueReader::begin_object(std::string_view expected) {
  if (!next_->is_object()) return fail(invalid_type(expected).message);
  frames_.push_back(Frame{take(), 0});
  return {};
}

// Shared by both key readers. It makes the member's value pending and returns its name as stored
// in the tree; null means the object is finished and its frame is gone.
const std::string* ValueReader::next_member() {
  Frame& f = frames_.back();
  const auto& obj = f.container->get_ref<const Value::object_t&>();
  if (f.index < obj.size()) {
    const auto& member = *(obj.begin() + static_cast<std::ptrdiff_t>(f.index++));
    next_ = &member.second;
    return &member.first;
  }
  frames_.pop_back();
  return nullptr;
}

Expected<bool> ValueReader::next_key(std::string& key) {
  const std::string* k = next_member();
  if (k) key = *k;
  return k != nullptr;
}

Expected<bool> ValueReader::next_key_view(std::string_view& key) {
  const std::string* k = next_member();
  if (k) key = *k;
  return k != nullptr;
}

Status ValueReader::skip() {
  // Dropping the pointer passes over the whole subtree, since no frame has been opened for it.
  take();
  return {};
}

// Copies the value, so the result is independent of the tree being read.
Expected<Value> ValueReader::read_value() { return *take(); }

std::optional<std::size_t> ValueReader::peek_members() const {
  // Does not consume the value. No answer is given when nothing is pending or the value is not an
  // object.
  if (next_ && next_->is_object()) return next_->size();
  return std::nullopt;
}

Error ValueReader::invalid_type(std::string_view expected) {
  const Value* v = take();
  std::string what;
  switch (v->type()) {
    case Value::value_t::boolean:
      what = v->get<bool>() ? "boolean `true`" : "boolean `false`";
      break;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: {
      // take() has cleared the pending value, but read_number() reads from there, so it is put
      // back. The type is already known to be a number, so no expected text is needed and the
      // result can be used unchecked.
      next_ = v;
      auto n = read_number({});
      what = describe(*n);
      break;
    }
    case Value::value_t::string:
      what = describe_string(v->get_ref<const std::string&>());
      break;
    case Value::value_t::array:
      what = "sequence";
      break;
    case Value::value_t::object:
      what = "map";
      break;
    default:
      what = "null";
      break;
  }
  return Error{invalid_type_text(what, expected)};
}

Error ValueReader::too_many_elements() {
  // Called while the array's frame is still open, as it is after next_element() has answered true.
  // The length reported is that of the whole array, not the number of elements read.
  return Error{"invalid length " + std::to_string(frames_.back().container->size()) +
               ", expected fewer elements in array"};
}

Expected<Value> parse(std::string_view text) {
  TextReader r(text);
  auto v = r.read_value();
  if (!v) return v;
  // Without this check, text after a complete value would be ignored.
  if (auto st = r.finish(); !st) return std::unexpected(st.error());
  return v;
}

namespace {

// Depth is bounded by the reader, which refuses the 128th nested container.
Status read_document_value(TextReader& r, Value& out) {
  auto k = r.peek();
  if (!k) return std::unexpected(k.error());
  switch (*k) {
    case Kind::Null: {
      auto taken = r.take_null();
      if (!taken) return std::unexpected(taken.error());
      out = nullptr;
      return {};
    }
    case Kind::Bool: {
      auto b = r.read_bool("a boolean");
      if (!b) return std::unexpected(b.error());
      out = *b;
      return {};
    }
    case Kind::Number: {
      std::string_view literal;
      auto n = r.read_number_literal("a number", literal);
      if (!n) return std::unexpected(n.error());
      // Integers that fit 64 bits are stored as such. For everything else the spelling is passed
      // on instead of the double, so 1e400 or 18446744073709551616 neither fails nor loses digits
      // to rounding.
      if (n->type == Number::Type::U64) {
        out = n->u;
      } else if (n->type == Number::Type::I64) {
        out = n->i;
      } else {
        out = number_text(literal);
      }
      return {};
    }
    case Kind::String: {
      auto s = r.read_string("a string");
      if (!s) return std::unexpected(s.error());
      out = std::move(*s);
      return {};
    }
    case Kind::Array: {
      if (auto st = r.begin_array("a sequence"); !st) return st;
      out = Value::array();
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        Value e;
        if (auto st = read_document_value(r, e); !st) return st;
        out.push_back(std::move(e));
      }
    }
    case Kind::Object: {
      if (auto st = r.begin_object("a map"); !st) return st;
      out = Value::object();
      ObjectBuilder builder(out);
      std::string key;
      for (;;) {
        auto more = r.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        // Judged before the colon and the value are read, so the error points at the closing quote
        // of the repeated name.
        if (builder.has(key)) return fail(r.error(detail::duplicate_field_text(key)).message);
        Value e;
        if (auto st = read_document_value(r, e); !st) return st;
        // has() has just ruled the name out, so it is appended without another search.
        builder.append(std::move(key), std::move(e));
      }
    }
  }
  return {};
}

}  // namespace

Expected<Value> parse_document(std::string_view text) {
  TextReader r(text);
  Value v;
  // Unlike parse, this refuses a repeated name at any depth and accepts numbers beyond the range
  // of a double.
  if (auto st = read_document_value(r, v); !st) return std::unexpected(st.error());
  if (auto st = r.finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace kesp::core::json
