#pragma once

#include "core/api/error.hpp"
#include "core/json/codec.hpp"

namespace kesp::core::api {

// Reads a request's params record; absent or null params read as an empty object, so a record
// whose fields all have defaults needs no params at all.
template <class T>
Result<T> read_params(const json::Value* params) {
  static const json::Value kEmpty = json::Value::object();
  const json::Value& v = params == nullptr || params->is_null() ? kEmpty : *params;
  auto r = json::from_value<T>(v);
  if (!r) return err(ErrorCode::InvalidArgument, "invalid params: " + r.error().message);
  return std::move(*r);
}

// The same for a params value held directly; the value itself is left untouched.
template <class T>
Result<T> read_params(const json::Value& params) {
  return read_params<T>(&params);
}

}  // namespace kesp::core::api
