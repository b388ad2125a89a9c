#pragma once

// Reading a reply's `result` into the record a call expects.

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace kesp::ui::wire {

// The record T of a reply's result, or the reader's error at the first field that does not read.
// The value is taken as the readers of every record take it.
template <class T>
core::json::Expected<T> read_reply(
    core::json::Value value) {  // NOLINT(performance-unnecessary-value-param)
  return core::json::from_value<T>(value);
}

}  // namespace kesp::ui::wire
