/*
 * Takes the caller's entries in one pass through trimming, the check for repeats and the limit,
 * and only then the pattern parser, so blanks and repeats are not parsed and use up no place.
 */
#include "core/dispatch/exceptions.hpp"

#include <string_view>

#include "core/api/params.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::dispatch::exceptions {

Result<std::vector<Entry>> check_entries(const std::vector<std::string>& entries,
                                         const path::Environment& env, std::size_t* examined) {
  std::vector<Entry> kept;
  api::LimitedList limited(kMaxEntries);
  // Has to run before each return, since the count reaches the caller only through this copy.
  auto done = [&] {
    if (examined != nullptr) *examined = limited.examined();
  };
  for (const auto& raw : entries) {
    const std::string_view trimmed = text::trim(raw);
    if (trimmed.empty()) continue;
    // The lower-case form serves only as the key for repeats; the first spelling is what is kept.
    const auto step = limited.take(text::ascii_lower(trimmed));
    if (step == api::LimitedList::Step::Repeat) continue;
    if (step == api::LimitedList::Step::OverLimit) {
      done();
      return err(api::KespError::invalid_field("exceptions",
                                               text::format("at most {} entries", kMaxEntries)));
    }
    auto pattern = path::parse_pattern(trimmed, env);
    if (!pattern) {
      done();
      return err(api::KespError::invalid_field(
          "exceptions", text::format("'{}': {}", trimmed, pattern.error().message)));
    }
    kept.push_back(Entry{std::string(trimmed), std::move(*pattern)});
  }
  done();
  return kept;
}

}  // namespace kesp::core::dispatch::exceptions
