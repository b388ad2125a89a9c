#pragma once

// Reading the rule guard's review ids and cleaning its trusted group names. Kept in the header:
// both are small and pure.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/params.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::engine::guard {

inline constexpr std::string_view kReviewPrefix = "review:";
inline constexpr std::size_t kFingerprintDigits = 16;
inline constexpr std::size_t kMaxGroupNameChars = 200;
inline constexpr std::size_t kMaxTrustedGroups = 100;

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

// Trims each name, drops empty ones and later ASCII-case duplicates, keeps the order; fails
// with the message for an over-long name or for a name kept past the 100th. The check ends at
// the first of these (the params layer's rule for lists with a limit); `examined`, when given,
// receives the number of names it compared.
[[nodiscard]] inline std::expected<std::vector<std::string>, std::string> normalize_trusted_groups(
    const std::vector<std::string>& names, std::size_t* examined = nullptr) {
  std::vector<std::string> kept;
  api::LimitedList limited(kMaxTrustedGroups);
  auto done = [&] {
    if (examined != nullptr) *examined = limited.examined();
  };
  for (const auto& raw : names) {
    const std::string_view name = text::trim(raw);
    if (name.empty()) continue;
    // Before the duplicate test, so an over-long duplicate is refused too.
    if (text::char_count(name) > kMaxGroupNameChars) {
      done();
      return std::unexpected(
          text::format("group name longer than {} characters", kMaxGroupNameChars));
    }
    const auto step = limited.take(text::ascii_lower(name));
    if (step == api::LimitedList::Step::Repeat) continue;
    if (step == api::LimitedList::Step::OverLimit) {
      done();
      return std::unexpected(text::format("at most {} trusted groups", kMaxTrustedGroups));
    }
    kept.emplace_back(name);
  }
  done();
  return kept;
}

}  // namespace kesp::core::engine::guard
