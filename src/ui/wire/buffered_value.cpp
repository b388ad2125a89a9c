/*
 * Turns JSON values into a tree of plain variants and back, and lets the shared codecs read such a
 * tree through the Reader interface. The reader holds a pointer to the value that the next read
 * consumes and a stack of the containers it is inside. Starting a container pushes a frame; asking
 * for the next element or key sets the pointer to a child, or pops the frame at the end. Each
 * value can be consumed once, and the tree must outlive the reader, which points into it.
 */
#include "ui/wire/buffered_value.hpp"

#include <algorithm>

#include "ui/wire/bounded_reserve.hpp"

namespace kesp::ui::wire {

namespace json = core::json;

BufferedValue BufferedValue::from_value(json::Value value) {
  using T = json::Value::value_t;
  switch (value.type()) {
    case T::boolean:
      return BufferedValue(Data(value.get<bool>()));
    case T::number_unsigned:
      return BufferedValue(Data(value.get<std::uint64_t>()));
    case T::number_integer: {
      const auto i = value.get<std::int64_t>();
      // Equality of two BufferedValues also compares which alternative they hold, so a 7 stored as
      // signed must become unsigned to equal a 7 stored as unsigned. Only negatives, such as -5,
      // stay signed.
      if (i >= 0) return BufferedValue(Data(static_cast<std::uint64_t>(i)));
      return BufferedValue(Data(i));
    }
    case T::number_float:
      return BufferedValue(Data(value.get<double>()));
    case T::string:
      return BufferedValue(Data(std::move(value.get_ref<std::string&>())));
    case T::array: {
      auto& items = value.get_ref<json::Value::array_t&>();
      List list;
      // The bound limits only the room taken ahead; a longer array still fits, because push_back
      // grows the list past it.
      reserve_bounded(list, items.size());
      for (auto& item : items) list.push_back(from_value(std::move(item)));
      return BufferedValue(Data(std::move(list)));
    }
    case T::object:
      return from_object(std::move(value.get_ref<json::Value::object_t&>()));
    default:  // null, and the binary kinds no reply holds
      return BufferedValue();
  }
}

BufferedValue BufferedValue::from_object(json::Value::object_t object) {
  BufferedEntries entries;
  reserve_bounded(entries, object.size());
  // Entries are appended as they come, without a lookup by key, so their order is kept. The key is
  // copied and the value is moved.
  for (auto& member : object)
    entries.emplace_back(member.first, from_value(std::move(member.second)));
  return BufferedValue(Data(std::move(entries)));
}

json::Expected<std::string> BufferedValue::read_text() && {
  BufferedReader r(*this);
  return r.read_string("a string");
}

std::string describe(const BufferedValue& value) {
  struct Describe {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(std::uint64_t u) const {
      // The number is repacked as a json::Number so that the shared describe words it, and the
      // message matches that of a reply read directly.
      json::Number n;
      n.type = json::Number::Type::U64;
      n.u = u;
      return json::describe(n);
    }
    std::string operator()(std::int64_t i) const {
      json::Number n;
      n.type = json::Number::Type::I64;
      n.i = i;
      return json::describe(n);
    }
    std::string operator()(double f) const {
      json::Number n;
      n.type = json::Number::Type::F64;
      n.f = f;
      return json::describe(n);
    }
    std::string operator()(const std::string& s) const { return json::describe_string(s); }
    std::string operator()(const BufferedValue::List&) const { return "sequence"; }
    std::string operator()(const BufferedEntries&) const { return "map"; }
  };
  return std::visit(Describe{}, value.data());
}

json::Value to_json_value(BufferedValue value) {
  struct Convert {
    json::Value operator()(std::monostate) const { return json::Value(); }
    json::Value operator()(bool b) const { return json::Value(b); }
    json::Value operator()(std::uint64_t u) const { return json::Value(u); }
    json::Value operator()(std::int64_t i) const { return json::Value(i); }
    json::Value operator()(double f) const { return json::Value(f); }
    json::Value operator()(std::string& s) const { return json::Value(std::move(s)); }
    json::Value operator()(BufferedValue::List& list) const {
      json::Value out = json::Value::array();
      for (auto& item : list) out.push_back(to_json_value(std::move(item)));
      return out;
    }
    json::Value operator()(BufferedEntries& entries) const {
      json::Value out = json::Value::object();
      auto& members = out.get_ref<json::Value::object_t&>();
      // Appending straight to the member list keeps the order of the entries. Keys and values are
      // moved out, which is fine because to_json_value owns its argument.
      for (auto& [k, v] : entries) members.emplace_back(std::move(k), to_json_value(std::move(v)));
      return out;
    }
  };
  return std::visit(Convert{}, value.data());
}

// ---- BufferedReader ----------------------------------------------------------------------------

BufferedValue* BufferedReader::take() {
  BufferedValue* v = next_;
  // Clearing the pointer marks the value as consumed. Until next_element or a key call sets it
  // again, no other value may be read, since the read methods dereference it unchecked.
  next_ = nullptr;
  return v;
}

json::Expected<json::Kind> BufferedReader::peek() {
  struct KindOf {
    json::Kind operator()(std::monostate) const { return json::Kind::Null; }
    json::Kind operator()(bool) const { return json::Kind::Bool; }
    json::Kind operator()(std::uint64_t) const { return json::Kind::Number; }
    json::Kind operator()(std::int64_t) const { return json::Kind::Number; }
    json::Kind operator()(double) const { return json::Kind::Number; }
    json::Kind operator()(const std::string&) const { return json::Kind::String; }
    json::Kind operator()(const BufferedValue::List&) const { return json::Kind::Array; }
    json::Kind operator()(const BufferedEntries&) const { return json::Kind::Object; }
  };
  // Looks without consuming, so a value must be waiting. The three number alternatives all count
  // as Number; read_number tells them apart.
  return std::visit(KindOf{}, next_->data());
}

json::Expected<bool> BufferedReader::take_null() {
  // On false the value stays in place, so the caller can go on and read it as something else.
  if (!next_->is_null()) return false;
  take();
  return true;
}

json::Expected<bool> BufferedReader::read_bool(std::string_view expected) {
  const bool* b = std::get_if<bool>(&next_->data());
  if (!b) return std::unexpected(invalid_type(expected));
  take();
  // take only clears the reader's pointer, not the value, so b still points at live data.
  return *b;
}

json::Expected<json::Number> BufferedReader::read_number(std::string_view expected) {
  json::Number n;
  const auto& d = next_->data();
  if (const auto* u = std::get_if<std::uint64_t>(&d)) {
    n.type = json::Number::Type::U64;
    n.u = *u;
  } else if (const auto* i = std::get_if<std::int64_t>(&d)) {
    n.type = json::Number::Type::I64;
    n.i = *i;
  } else if (const auto* f = std::get_if<double>(&d)) {
    n.type = json::Number::Type::F64;
    n.f = *f;
  } else {
    return std::unexpected(invalid_type(expected));
  }
  take();
  return n;
}

json::Expected<std::string> BufferedReader::read_string(std::string_view expected) {
  auto* s = std::get_if<std::string>(&next_->data());
  if (!s) return std::unexpected(invalid_type(expected));
  take();
  // The text is moved out of the tree, so a second reader over the same tree would no longer find
  // it there.
  return std::move(*s);
}

json::Expected<std::string_view> BufferedReader::read_string_view(std::string_view expected) {
  const auto* s = std::get_if<std::string>(&next_->data());
  if (!s) return std::unexpected(invalid_type(expected));
  take();
  // Unlike read_string this moves nothing: the view points into the tree and is valid only while
  // that text lives unchanged.
  return std::string_view(*s);
}

json::Status BufferedReader::begin_array(std::string_view expected) {
  if (!next_->list()) return json::fail(invalid_type(expected).message);
  // The container is consumed as a value and lives on as a frame. Index 0 is the first child that
  // will be handed out.
  frames_.push_back(Frame{take(), 0});
  return {};
}

json::Expected<bool> BufferedReader::next_element() {
  Frame& f = frames_.back();
  auto& list = std::get<BufferedValue::List>(f.container->data());
  // With two elements the calls set the index to 1, then 2, and the third pops the frame and
  // returns false. A call after that would act on the outer container, so the caller must stop at
  // the first false.
  if (f.index < list.size()) {
    next_ = &list[f.index++];
    return true;
  }
  frames_.pop_back();
  return false;
}

json::Status BufferedReader::begin_object(std::string_view expected) {
  if (!next_->entries()) return json::fail(invalid_type(expected).message);
  frames_.push_back(Frame{take(), 0});
  return {};
}

json::Expected<bool> BufferedReader::next_key(std::string& key) {
  std::string_view view;
  auto more = next_key_view(view);
  // The key is copied only when there is one; at the end of the object the caller's string keeps
  // its old content.
  if (more && *more) key = view;
  return more;
}

json::Expected<bool> BufferedReader::next_key_view(std::string_view& key) {
  Frame& f = frames_.back();
  auto& entries = std::get<BufferedEntries>(f.container->data());
  if (f.index < entries.size()) {
    auto& entry = entries[f.index++];
    // The view points at the key inside the entry, which the reader never moves, so it stays good
    // while the value is read.
    key = entry.first;
    next_ = &entry.second;
    return true;
  }
  frames_.pop_back();
  return false;
}

json::Status BufferedReader::skip() {
  // Dropping the pointer passes over the whole subtree at once, however deep it is.
  take();
  return {};
}

json::Expected<json::Value> BufferedReader::read_value() {
  return to_json_value(std::move(*take()));
}

std::optional<std::size_t> BufferedReader::peek_members() const {
  // Here a consumed value is allowed and gives no count, as does a value that is not an object.
  if (next_ == nullptr) return std::nullopt;
  if (const auto* entries = next_->entries()) return entries->size();
  return std::nullopt;
}

json::Error BufferedReader::invalid_type(std::string_view expected) {
  // Describing the value also consumes it, so after a refused read the same value cannot be tried
  // as another type through this reader.
  return json::Error{json::invalid_type_text(describe(*take()), expected)};
}

json::Error BufferedReader::too_many_elements() {
  // The innermost open container must be an array. The length is that of the whole list, not of
  // the elements read so far: a list of 3 says "invalid length 3".
  return json::Error{
      "invalid length " +
      std::to_string(std::get<BufferedValue::List>(frames_.back().container->data()).size()) +
      ", expected fewer elements in array"};
}

}  // namespace kesp::ui::wire
