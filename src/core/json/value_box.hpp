#pragma once

// An owned JSON value behind a pointer, so that a record holding one (an error's details) can be
// named without parsing the JSON library. Copies are deep; an empty box reads as null.

#include <memory>
#include <string_view>

#include "core/json/value_fwd.hpp"

namespace kesp::core::json {

class ValueBox {
 public:
  ValueBox() noexcept;
  ValueBox(Value v);  // NOLINT(google-explicit-constructor): stands where a Value stood
  ValueBox(const ValueBox& other);
  ValueBox(ValueBox&& other) noexcept;
  ValueBox& operator=(const ValueBox& other);
  ValueBox& operator=(ValueBox&& other) noexcept;
  ~ValueBox();

  // The held value; null when none is held. A box reads wherever a const Value& is taken.
  [[nodiscard]] const Value& operator*() const noexcept;
  operator const Value&() const noexcept;  // NOLINT(google-explicit-constructor)
  const Value* operator->() const noexcept { return &**this; }
  // The held value to change in place; a null one is made when none is held.
  [[nodiscard]] Value& operator*();
  Value* operator->() { return &**this; }
  // The held value given up; the box is left null.
  [[nodiscard]] Value take();

  [[nodiscard]] bool is_null() const noexcept;
  [[nodiscard]] bool is_object() const noexcept;
  [[nodiscard]] bool contains(std::string_view key) const;
  // Members as Value's own operator[] gives them: the changing form makes a null box an object.
  [[nodiscard]] const Value& operator[](std::string_view key) const;
  Value& operator[](std::string_view key);

  friend bool operator==(const ValueBox& a, const ValueBox& b);
  friend bool operator==(const ValueBox& a, const Value& b);

 private:
  std::unique_ptr<Value> value_;
};

}  // namespace kesp::core::json
