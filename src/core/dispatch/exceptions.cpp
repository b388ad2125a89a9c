#include "core/dispatch/exceptions.hpp"

#include <algorithm>
#include <string_view>

#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::dispatch::exceptions {

Result<std::vector<Entry>> check_entries(const std::vector<std::string>& entries,
                                         const path::Environment& env) {
  std::vector<Entry> kept;
  for (const auto& raw : entries) {
    const std::string_view trimmed = text::trim(raw);
    if (trimmed.empty()) continue;
    const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const Entry& e) {
      return text::iequals_ascii(e.text, trimmed);
    });
    if (repeated) continue;
    auto pattern = path::parse_pattern(trimmed, env);
    if (!pattern)
      return err(api::KespError::invalid_field(
          "exceptions", text::format("'{}': {}", trimmed, pattern.error().message)));
    kept.push_back(Entry{std::string(trimmed), std::move(*pattern)});
  }
  if (kept.size() > kMaxEntries)
    return err(api::KespError::invalid_field("exceptions",
                                             text::format("at most {} entries", kMaxEntries)));
  return kept;
}

}  // namespace kesp::core::dispatch::exceptions
