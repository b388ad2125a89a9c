#pragma once

// The filter lists that ship with the service, and how they stay current in the stored sources.

#include <string>
#include <string_view>
#include <vector>

#include "core/model/enums.hpp"
#include "core/model/list_source.hpp"

namespace kesp::core::lists {

inline constexpr std::uint32_t kBuiltinKeepDays = 90;

// A built-in source as it starts: off, downloaded every 24 hours, no key, no status; kept for
// kBuiltinKeepDays when `keeps_days` (the hash list).
[[nodiscard]] model::ListSource builtin_source(std::string_view id, std::string_view name,
                                               std::string_view url, model::ListKind kind,
                                               bool keeps_days);

// The five built-in sources, in table order.
[[nodiscard]] std::vector<model::ListSource> builtin_sources();

// Gives stored built-in sources the table's name, address and kind (keeping the user's enabled
// flag, interval, key, status and retention) and appends the ones missing. Removes nothing.
void merge_builtin_sources(std::vector<model::ListSource>& sources);

// Who hands out the key of a source whose address needs one, and the page where it is had.
struct KeyProvider {
  std::string name;
  std::string page;

  friend bool operator==(const KeyProvider&, const KeyProvider&) = default;
};

// abuse.ch for its hosts (the built-in hash list); for any other address its host and that
// host's front page.
[[nodiscard]] KeyProvider key_provider(std::string_view url);

// What a list whose address needs a key shows while it has none (or one that cannot be used):
// "this source needs an abuse.ch Auth-Key (free at https://auth.abuse.ch/); set it with: kesp
// lists configure ID --auth-key <key>".
[[nodiscard]] std::string key_message(std::string_view id, std::string_view url);

}  // namespace kesp::core::lists
