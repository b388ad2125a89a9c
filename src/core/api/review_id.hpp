#pragma once

// The rule guard's review ids, "review:<16 hex>": the engine reads them, and the clients check
// them before they send them. Kept in the header: small and pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::api {

inline constexpr std::string_view kReviewPrefix = "review:";
inline constexpr std::size_t kFingerprintDigits = 16;

// The 16 lower-case digits of "review:<16 hex>" or of a bare 16-digit fingerprint; surrounding
// white space is ignored, the prefix is case-sensitive, the digits are not.
[[nodiscard]] inline std::optional<std::string> parse_review_id(std::string_view text) {
  std::string_view t = text::trim(text);
  if (t.starts_with(kReviewPrefix)) t.remove_prefix(kReviewPrefix.size());
  // Counted in bytes: any multi-byte character fails the digit test below anyway.
  if (t.size() != kFingerprintDigits) return std::nullopt;
  std::string out;
  out.reserve(kFingerprintDigits);
  for (const char c : t) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return std::nullopt;
    out.push_back(text::ascii_lower(c));
  }
  return out;
}

}  // namespace kesp::core::api
