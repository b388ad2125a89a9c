#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/value_fwd.hpp"

namespace kesp::core::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Number {
  enum class Type : std::uint8_t { U64, I64, F64 };
  Type type = Type::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;  // only negative values are held as I64
  double f = 0;
};

// How an unexpected value is named in "invalid type" and "invalid value" errors.
std::string describe(const Number& n);
std::string describe_string(std::string_view s);
std::string invalid_type_text(std::string_view unexpected, std::string_view expected);

// A pull reader over either JSON text (errors carry their position) or a parsed value (no
// position). Record codecs are written once against this interface, so both inputs follow the
// same rules. A read that fails consumes nothing further and leaves the reader unusable.
class Reader {
 public:
  virtual ~Reader() = default;

  // Kind of the next value, without consuming it.
  virtual Expected<Kind> peek() = 0;
  // Consumes a null if one comes next.
  virtual Expected<bool> take_null() = 0;
  virtual Expected<bool> read_bool(std::string_view expected) = 0;
  virtual Expected<Number> read_number(std::string_view expected) = 0;
  virtual Expected<std::string> read_string(std::string_view expected) = 0;
  // The next string without a copy of its own, for codecs that only parse the text (times, UUIDs,
  // names). The view lasts until the next call on this reader.
  virtual Expected<std::string_view> read_string_view(std::string_view expected);

  virtual Status begin_array(std::string_view expected) = 0;
  // True when another element follows; false once the closing bracket has been consumed.
  virtual Expected<bool> next_element() = 0;
  virtual Status begin_object(std::string_view expected) = 0;
  // Reads the next member key; false once the closing brace has been consumed.
  virtual Expected<bool> next_key(std::string& key) = 0;
  // next_key without a copy of the key: the view lasts until the next call on this reader.
  virtual Expected<bool> next_key_view(std::string_view& key);

  virtual Status skip() = 0;
  virtual Expected<Value> read_value() = 0;

  // An error at the place where reading stopped.
  virtual Error error(std::string message) = 0;
  // Consumes the next value and reports it as of the wrong type.
  virtual Error invalid_type(std::string_view expected) = 0;
  // An array form with elements beyond its last field.
  virtual Error too_many_elements() = 0;
  // The end of an array form once its last field has been read: the closing bracket, else the
  // error of elements beyond the last field.
  virtual Status close_record_array();
  // Enumeration objects are refused with other texts when read from text.
  virtual bool from_text() const = 0;
  // Member count of the next value when it is an object and the count is known up front.
  virtual std::optional<std::size_t> peek_members() const { return std::nullopt; }

 protected:
  std::string scratch_;  // the text of a string view that could not point into the input
};

class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  Expected<Kind> peek() override;
  Expected<bool> take_null() override;
  Expected<bool> read_bool(std::string_view expected) override;
  Expected<Number> read_number(std::string_view expected) override;
  Expected<std::string> read_string(std::string_view expected) override;
  Expected<std::string_view> read_string_view(std::string_view expected) override;
  Status begin_array(std::string_view expected) override;
  Expected<bool> next_element() override;
  Status begin_object(std::string_view expected) override;
  Expected<bool> next_key(std::string& key) override;
  Expected<bool> next_key_view(std::string_view& key) override;
  Expected<Value> read_value() override;
  Error error(std::string message) override;
  Error invalid_type(std::string_view expected) override;
  Error too_many_elements() override;
  Status close_record_array() override;
  bool from_text() const override { return true; }

  // A value read for its form only, unbuilt: its numbers may lie beyond the range of a double and
  // its escapes may be lone surrogates. Its containers still count against the depth.
  Status skip() override;

  // read_number that also gives the number's text as it stands in the input (the view lasts as
  // long as the text), and takes a number beyond the range of a double, whose value is unusable.
  Expected<Number> read_number_literal(std::string_view expected, std::string_view& literal);

  // Only whitespace may follow the top-level value.
  Status finish();
  // An error positioned on the next unread character.
  Error peek_error(std::string message);

 private:
  static constexpr std::size_t kMaxDepth = 128;  // entering the 128th nested container fails

  bool skip_ws();  // false at the end of the text
  Status value_start();
  Status enter();
  Expected<bool> key_start();
  Status parse_literal(std::string_view rest);
  // kBeyondRange: a number too large for a double is no error (its value is then unusable).
  template <bool kBeyondRange = false>
  Expected<Number> parse_number();
  bool scan_plain();
  Status parse_string(std::string_view& out, std::string& buf);
  Status parse_string_into(std::string& out);
  Status parse_hex4(std::uint32_t& out);
  Status parse_surrogate_pair(std::uint32_t& cp);
  // A string (pos_ past its opening quote) read for its form only: escapes need not name scalars.
  Status skip_string();
  Status parse_value_into(Value& out);
  // The error at the place after `consumed` bytes; `ends_at_fault`: the last of them is the
  // offending byte.
  Error at(std::size_t consumed, std::string message, bool ends_at_fault = false) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  // Per open container, whether an element has come yet. Held inline: a reader is made for every
  // line of a day file.
  std::array<bool, kMaxDepth> started_{};
  std::size_t depth_ = 0;
  bool need_colon_ = false;
};

class ValueReader final : public Reader {
 public:
  explicit ValueReader(const Value& root) : next_(&root) {}

  Expected<Kind> peek() override;
  Expected<bool> take_null() override;
  Expected<bool> read_bool(std::string_view expected) override;
  Expected<Number> read_number(std::string_view expected) override;
  Expected<std::string> read_string(std::string_view expected) override;
  Expected<std::string_view> read_string_view(std::string_view expected) override;
  Status begin_array(std::string_view expected) override;
  Expected<bool> next_element() override;
  Status begin_object(std::string_view expected) override;
  Expected<bool> next_key(std::string& key) override;
  Expected<bool> next_key_view(std::string_view& key) override;
  Status skip() override;
  Expected<Value> read_value() override;
  Error error(std::string message) override { return Error{std::move(message)}; }
  Error invalid_type(std::string_view expected) override;
  Error too_many_elements() override;
  bool from_text() const override { return false; }
  std::optional<std::size_t> peek_members() const override;

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* take();
  // The next member's key, its value made the next to read; null past the last member.
  const std::string* next_member();

  const Value* next_;  // the value the next read consumes
  std::vector<Frame> frames_;
};

// Free-form parse of a whole text (a request line, a foreign document). A member name given twice
// keeps its first place and takes its last value.
Expected<Value> parse(std::string_view text);

// Parse of another program's document that is changed and written back: a member name given twice
// is refused ("duplicate field `name`" at its place), and every number but a 64-bit integer is
// kept as its text (number_text), so the writer gives it back exactly as it was read.
Expected<Value> parse_document(std::string_view text);

}  // namespace kesp::core::json
