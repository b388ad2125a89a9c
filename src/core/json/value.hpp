#pragma once

#include <nlohmann/json.hpp>

namespace kesp::core::json {

// Free-form JSON values keep object members in insertion order and u64/i64 exactly.
using Value = nlohmann::ordered_json;

}  // namespace kesp::core::json
