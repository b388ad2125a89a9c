#pragma once

// Reading tool arguments into parameter records. The records use the JSON toolkit's field tables;
// this adds the machine-size integer and the descriptions of received values that the agent sees
// in "failed to deserialize parameters: ..." messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace kesp::mcp::tools {

// A count, limit or offset: the machine-size unsigned type, named "usize" in messages.
struct Usize {
  std::size_t value = 0;
  friend bool operator==(const Usize&, const Usize&) = default;
};

// A rule's protocol: a text (a name or a number, judged by the service) or a number 0-255, the
// form in which rule records give an unnamed protocol.
struct ProtocolArg {
  std::variant<std::string, std::uint8_t> value;
  friend bool operator==(const ProtocolArg&, const ProtocolArg&) = default;
};

inline constexpr std::string_view kProtocolExpected = "a string or a protocol number 0-255";

// "string \"...\"" with quote, backslash, tab, CR and LF escaped.
[[nodiscard]] std::string describe_string(std::string_view s);

// A reader over a parsed value whose "invalid type" texts describe strings with their escapes;
// every other step is the toolkit's value reader.
class ArgReader final : public core::json::Reader {
 public:
  explicit ArgReader(const core::json::Value& root) : inner_(root) {}

  core::json::Expected<core::json::Kind> peek() override { return inner_.peek(); }
  core::json::Expected<bool> take_null() override { return inner_.take_null(); }
  core::json::Expected<bool> read_bool(std::string_view expected) override;
  core::json::Expected<core::json::Number> read_number(std::string_view expected) override;
  core::json::Expected<std::string> read_string(std::string_view expected) override;
  core::json::Status begin_array(std::string_view expected) override;
  core::json::Expected<bool> next_element() override { return inner_.next_element(); }
  core::json::Status begin_object(std::string_view expected) override;
  core::json::Expected<bool> next_key(std::string& key) override { return inner_.next_key(key); }
  core::json::Status skip() override { return inner_.skip(); }
  core::json::Expected<core::json::Value> read_value() override { return inner_.read_value(); }
  core::json::Error error(std::string message) override { return inner_.error(std::move(message)); }
  core::json::Error invalid_type(std::string_view expected) override;
  core::json::Error too_many_elements() override { return inner_.too_many_elements(); }
  bool from_text() const override { return false; }
  std::optional<std::size_t> peek_members() const override { return inner_.peek_members(); }

 private:
  bool is(core::json::Kind k);
  core::json::ValueReader inner_;
};

// Reads a record (object or array form) from a value; the message is the reading failure.
template <class T>
core::json::Expected<T> read_record(const core::json::Value& v) {
  ArgReader r(v);
  T out{};
  if (auto st = core::json::Codec<T>::read(r, out); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace kesp::mcp::tools

namespace kesp::core::json {

template <>
struct Codec<mcp::tools::Usize> {
  static Status read(Reader& r, mcp::tools::Usize& out);
  static void write(Writer& w, const mcp::tools::Usize& v) {
    w.u64(static_cast<std::uint64_t>(v.value));
  }
};

template <>
struct Codec<mcp::tools::ProtocolArg> {
  static Status read(Reader& r, mcp::tools::ProtocolArg& out);
  static void write(Writer& w, const mcp::tools::ProtocolArg& v);
};

}  // namespace kesp::core::json
