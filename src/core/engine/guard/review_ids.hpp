#pragma once

// The rule guard's review ids and the cleaning of its trusted group names. Kept in the header:
// both are small and pure.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/params.hpp"
#include "core/api/review_id.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::engine::guard {

// The review ids are read by the clients too, before they send them.
using api::kFingerprintDigits;
using api::kReviewPrefix;
using api::parse_review_id;

inline constexpr std::size_t kMaxGroupNameChars = 200;
inline constexpr std::size_t kMaxTrustedGroups = 100;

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
