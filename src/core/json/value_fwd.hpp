#pragma once

// The name of the free-form JSON value without its library, for headers that only pass one along.

#include <nlohmann/json_fwd.hpp>

namespace kesp::core::json {

// Free-form JSON values keep object members in insertion order and u64/i64 exactly.
using Value = nlohmann::ordered_json;

}  // namespace kesp::core::json
