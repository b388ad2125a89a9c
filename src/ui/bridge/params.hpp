#pragma once

// The params of a desktop call as the JSON value that is sent.

#include <utility>

#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace kesp::ui::bridge {

// A params record through its writer; the writer's error when the record has no JSON form.
template <class P>
core::json::Expected<core::json::Value> params_value(const P& params) {
  return core::json::parse(core::json::to_text(params));
}

// A value built by the caller goes out as it is.
inline core::json::Expected<core::json::Value> params_value(core::json::Value params) {
  return params;
}

}  // namespace kesp::ui::bridge
