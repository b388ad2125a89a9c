#pragma once

// The name of the free-form JSON value without its library, for headers that only pass one along.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

namespace kesp::core::json {

// Free-form JSON values keep object members in insertion order and u64/i64 exactly.
using Value = nlohmann::ordered_json;

// A whole value kept as its compact text, written out as it is: a reply that is only sent on,
// with no need to read it into a value first. A template, so that a header without the library
// can make one for its callers.
inline constexpr std::uint64_t kRawTextSubtype = 0x726177;  // "raw"
template <class V = Value>
[[nodiscard]] V raw_text(std::string_view text) {
  return V::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawTextSubtype);
}

}  // namespace kesp::core::json
