#pragma once

// The free-form JSON value in full, and numbers kept as their text.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/value_fwd.hpp"

namespace kesp::core::json {

// A number kept as the text it was read as, for a foreign document written back (parse_document):
// a byte string of a subtype of its own, which only the writer gives a meaning.
inline constexpr std::uint64_t kNumberTextSubtype = 0x6e756d;  // "num"

[[nodiscard]] inline Value number_text(std::string_view text) {
  return Value::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberTextSubtype);
}

// The text of a raw_text value; none for any other value.
[[nodiscard]] inline std::optional<std::string_view> as_raw_text(const Value& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& bytes = v.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRawTextSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The text of a number_text value; none for any other value.
[[nodiscard]] inline std::optional<std::string_view> as_number_text(const Value& v) {
  if (!v.is_binary()) return std::nullopt;
  const auto& bytes = v.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kNumberTextSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace kesp::core::json
