#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value_fwd.hpp"

namespace kesp::core::json {

enum class Layout : std::uint8_t { Compact, Pretty };

// Streams JSON text into a string in one of the two layouts. The caller keeps the structure
// balanced; commas, colons and indentation are the writer's business.
class Writer {
 public:
  explicit Writer(std::string& out, Layout layout = Layout::Compact) : out_(out), layout_(layout) {}

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void string(std::string_view v);
  // A value that is already valid JSON text in compact form (used for pre-rendered parts).
  void raw(std::string_view json_text);
  // A number_text value is written as its text; any other byte string as null.
  void value(const Value& v);

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  Layout layout() const { return layout_; }
  // The containers open now.
  std::size_t depth() const { return has_items_.size(); }
  std::string& out() { return out_; }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline_indent(std::size_t depth);

  std::string& out_;
  Layout layout_;
  // One entry per open container: whether it has members yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// Appends a JSON string literal: escapes quote, backslash and U+0000..U+001F only; invalid UTF-8
// is replaced by U+FFFD so the output is always valid.
void append_quoted(std::string& out, std::string_view s);

// Shortest text that reads back to the same double; whole numbers keep ".0"; exponent form for
// magnitudes below 1e-5 or from 1e16 on. Non-finite values have no JSON form: "null".
void append_double(std::string& out, double v);
std::string format_double(double v);

std::string dump(const Value& v, Layout layout = Layout::Compact);

}  // namespace kesp::core::json
