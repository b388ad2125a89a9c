// The boxed JSON value's copies and accessors, where the value's library is complete.

#include "core/json/value_box.hpp"

#include <utility>

#include "core/json/value.hpp"

namespace kesp::core::json {

namespace {
const Value& null_value() {
  // One immutable null serves every empty box, so the const accessors can return a reference
  // without allocating.
  static const Value kNull;
  return kNull;
}
}  // namespace

ValueBox::ValueBox() noexcept = default;
// A null value is stored as no pointer; the null test is sequenced before the move out of `v`.
ValueBox::ValueBox(Value v)
    : value_(v.is_null() ? nullptr : std::make_unique<Value>(std::move(v))) {}
ValueBox::ValueBox(const ValueBox& other)
    : value_(other.value_ ? std::make_unique<Value>(*other.value_) : nullptr) {}
ValueBox::ValueBox(ValueBox&& other) noexcept = default;
ValueBox& ValueBox::operator=(const ValueBox& other) {
  // The copy is complete before the old value is released, so a throwing copy leaves this box as
  // it was.
  if (this != &other) value_ = other.value_ ? std::make_unique<Value>(*other.value_) : nullptr;
  return *this;
}
ValueBox& ValueBox::operator=(ValueBox&& other) noexcept = default;
ValueBox::~ValueBox() = default;

const Value& ValueBox::operator*() const noexcept { return value_ ? *value_ : null_value(); }
ValueBox::operator const Value&() const noexcept { return **this; }

// Overload choice follows the box's constness, so even a mere read through a non-const box
// allocates when it is empty.
Value& ValueBox::operator*() {
  if (!value_) value_ = std::make_unique<Value>();
  return *value_;
}

Value ValueBox::take() {
  Value out = value_ ? std::move(*value_) : Value();
  // Moving out leaves the Value allocated; the reset frees it.
  value_.reset();
  return out;
}

bool ValueBox::is_null() const noexcept { return (**this).is_null(); }
bool ValueBox::is_object() const noexcept { return (**this).is_object(); }
bool ValueBox::contains(std::string_view key) const { return (**this).contains(key); }
// The key must exist: check contains() first, which is false for an empty box, whereas this lookup
// throws on null.
const Value& ValueBox::operator[](std::string_view key) const { return (**this)[key]; }
Value& ValueBox::operator[](std::string_view key) { return (**this)[key]; }

// Both sides go through the const operator*, so an empty box equals one holding an explicit null.
bool operator==(const ValueBox& a, const ValueBox& b) { return *a == *b; }
bool operator==(const ValueBox& a, const Value& b) { return *a == b; }

}  // namespace kesp::core::json
