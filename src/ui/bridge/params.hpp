#pragma once

// The params of a desktop call as the JSON value that is sent.

#include "core/api/params.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace kesp::ui::bridge {

// A params record through its writer; the writer's error (text that is not valid UTF-8) when the
// record cannot be sent as it stands.
template <class P>
core::json::Expected<core::json::Value> params_value(const P& params) {
  return core::api::to_params_value(params);
}

// A value built by the caller goes out as it is.
inline core::json::Expected<core::json::Value> params_value(core::json::Value params) {
  return params;
}

}  // namespace kesp::ui::bridge
