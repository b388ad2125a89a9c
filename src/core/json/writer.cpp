/*
 * Turns numbers, strings and whole JSON values into text appended to a caller's string. A Writer
 * keeps one flag per open container, and keys and values first pass through before_value(), which
 * reads those flags to place commas and line breaks. value() walks a Value recursively through the
 * same calls a caller could make by hand, and dump() wraps that walk for a single value.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "core/json/value.hpp"
#include "core/text/utf8_sequence.hpp"

namespace kesp::core::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Plain ASCII only extends the pending run, which is later copied in one append.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A valid multi-byte sequence joins the run whole; length 0 means none starts at i, and the
      // byte falls through to the replacement below.
      if (const std::size_t n = text::utf8_sequence_length(s, i); n != 0) {
        i += n;
        continue;
      }
    }
    // The run must go out before the escape to keep the bytes in order; it restarts at the byte
    // after the escaped one.
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4U]);
          out.push_back(kHex[c & 0xFU]);
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
        }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void append_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  // Without a precision, to_chars gives the fewest digits that read back to the same double, such
  // as "1.2345e+03" for 1234.5. Digits and exponent are then taken apart and laid out anew.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (std::size_t k = pos; k < epos; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exp10 = 0;
  const char* e = sci.data() + epos + 1;
  // from_chars accepts a leading minus but no plus, so the plus is skipped.
  if (*e == '+') ++e;
  std::from_chars(e, sci.data() + sci.size(), exp10);
  const int n = static_cast<int>(digits.size());
  // Plain notation, by where the point falls: 0.00012 (digits 12, exponent -4) gets three zeros
  // after "0."; 1500 (15, exponent 3) is padded with two zeros and ".0"; 1234.5 (12345, exponent
  // 3) is split after four digits.
  if (exp10 >= -5 && exp10 < 16) {
    if (exp10 < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out += digits;
    } else if (n <= exp10 + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exp10 + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exp10) + 1);
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(exp10) + 1);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits, 1);
  }
  out.push_back('e');
  out += std::to_string(exp10);
}

std::string format_double(double v) {
  std::string s;
  append_double(s, v);
  return s;
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  // The key already wrote the comma and indentation, so its value follows directly and only clears
  // the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_.push_back(',');
  if (layout_ == Layout::Pretty) newline_indent(has_items_.size());
  has_items_.back() = true;
}

void Writer::open(char c) {
  before_value();
  out_.push_back(c);
  // Pushed after before_value(), which has to mark the parent, not this new container, as having
  // an item.
  has_items_.push_back(false);
}

void Writer::close(char c) {
  // Needs an open container. The pop comes before the indentation so the bracket lines up with the
  // parent's depth; an empty container stays on one line.
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (had && layout_ == Layout::Pretty) newline_indent(has_items_.size());
  out_.push_back(c);
}

void Writer::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_.push_back(':');
  if (layout_ == Layout::Pretty) out_.push_back(' ');
  after_key_ = true;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::f64(double v) {
  before_value();
  append_double(out_, v);
}

void Writer::string(std::string_view v) {
  before_value();
  append_quoted(out_, v);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      boolean(v.get<bool>());
      break;
    case Value::value_t::number_integer:
      i64(v.get<std::int64_t>());
      break;
    case Value::value_t::number_unsigned:
      u64(v.get<std::uint64_t>());
      break;
    case Value::value_t::number_float:
      f64(v.get<double>());
      break;
    case Value::value_t::string:
      string(v.get_ref<const std::string&>());
      break;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Value::value_t::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    case Value::value_t::binary:
      // A byte string may carry ready-made text, which goes out unquoted; the number form is tried
      // first, then the raw form.
      if (auto text = as_number_text(v)) {
        raw(*text);
        break;
      }
      if (auto text = as_raw_text(v)) {
        raw(*text);
        break;
      }
      null();
      break;
    default:
      null();
      break;
  }
}

std::string dump(const Value& v, Layout layout) {
  std::string out;
  Writer w(out, layout);
  w.value(v);
  return out;
}

}  // namespace kesp::core::json
