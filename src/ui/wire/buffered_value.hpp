#pragma once

// A neutral copy of a JSON value for the readers that look at one value twice (the flattened
// part of a wildcard rule, the name-or-number protocol). Leaves read from it through the shared
// codecs, so their messages are those of a reply read straight from its JSON value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace kesp::ui::wire {

class BufferedValue;

using BufferedEntry = std::pair<std::string, BufferedValue>;
using BufferedEntries = std::vector<BufferedEntry>;

class BufferedValue {
 public:
  using List = std::vector<BufferedValue>;
  using Data = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string,
                            List, BufferedEntries>;

  BufferedValue() = default;  // null
  explicit BufferedValue(Data data) : data_(std::move(data)) {}

  // Copies a value one to one, moving its texts: a non-negative integer becomes unsigned, a
  // negative one signed, any other number a double. No key is reserved, so it cannot fail.
  [[nodiscard]] static BufferedValue from_value(core::json::Value value);
  // The entries of an object, in their order, as a value holding key and value pairs.
  [[nodiscard]] static BufferedValue from_object(core::json::Value::object_t object);

  // The text it holds, moved out; anything else is refused as "a string".
  [[nodiscard]] core::json::Expected<std::string> read_text() &&;

  [[nodiscard]] const Data& data() const { return data_; }
  [[nodiscard]] Data& data() { return data_; }
  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::monostate>(data_); }
  [[nodiscard]] const BufferedEntries* entries() const {
    return std::get_if<BufferedEntries>(&data_);
  }
  [[nodiscard]] BufferedEntries* entries() { return std::get_if<BufferedEntries>(&data_); }
  [[nodiscard]] List* list() { return std::get_if<List>(&data_); }

  friend bool operator==(const BufferedValue&, const BufferedValue&) = default;

 private:
  Data data_;
};

// The shared reader interface over a BufferedValue; texts are moved out of it as they are read.
class BufferedReader final : public core::json::Reader {
 public:
  explicit BufferedReader(BufferedValue& root) : next_(&root) {}

  core::json::Expected<core::json::Kind> peek() override;
  core::json::Expected<bool> take_null() override;
  core::json::Expected<bool> read_bool(std::string_view expected) override;
  core::json::Expected<core::json::Number> read_number(std::string_view expected) override;
  core::json::Expected<std::string> read_string(std::string_view expected) override;
  core::json::Expected<std::string_view> read_string_view(std::string_view expected) override;
  core::json::Status begin_array(std::string_view expected) override;
  core::json::Expected<bool> next_element() override;
  core::json::Status begin_object(std::string_view expected) override;
  core::json::Expected<bool> next_key(std::string& key) override;
  core::json::Expected<bool> next_key_view(std::string_view& key) override;
  core::json::Status skip() override;
  core::json::Expected<core::json::Value> read_value() override;
  core::json::Error error(std::string message) override {
    return core::json::Error{std::move(message)};
  }
  core::json::Error invalid_type(std::string_view expected) override;
  core::json::Error too_many_elements() override;
  bool from_text() const override { return false; }
  std::optional<std::size_t> peek_members() const override;

 private:
  struct Frame {
    BufferedValue* container;
    std::size_t index;
  };
  BufferedValue* take();

  BufferedValue* next_;  // the value the next read consumes
  std::vector<Frame> frames_;
};

// How a value is named in an invalid-type message ("integer `5`", "map", ...).
[[nodiscard]] std::string describe(const BufferedValue& value);
// The JSON value a BufferedValue was copied from (objects keep their order).
[[nodiscard]] core::json::Value to_json_value(BufferedValue value);

// Reads a T from the value with T's shared codec.
template <class T>
core::json::Expected<T> read_buffered(BufferedValue value) {
  BufferedReader r(value);
  T out{};
  if (auto st = core::json::Codec<T>::read(r, out); !st) return std::unexpected(st.error());
  return out;
}

// The same with an explicit codec (SizeCodec for counts).
template <class C, class T>
core::json::Status read_buffered_with(BufferedValue value, T& out) {
  BufferedReader r(value);
  return C::read(r, out);
}

}  // namespace kesp::ui::wire
