#pragma once

// Which wildcard wins a program, worked out once for many programs: shared by re-derivation and
// the intake of blocked connections; not for other areas.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/engine/engine.hpp"
#include "core/path/path.hpp"

namespace kesp::core::engine::derived_internal {

inline std::size_t dir_index(model::Direction d) { return d == model::Direction::In ? 0 : 1; }

// Whether `a` wins over `b` when both match: higher priority, then earlier creation, then the
// smaller id.
inline bool wins_over(const model::WildcardRule& a, const model::WildcardRule& b) {
  if (a.spec.priority != b.spec.priority) return a.spec.priority > b.spec.priority;
  if (a.created_at != b.created_at) return a.created_at < b.created_at;
  return a.id < b.id;
}

// The candidate wildcards of each direction in the order in which they win, so the first match is
// the winner, and the program keys that enabled managed rules take away from the wildcards. The
// keys are gathered only once a wildcard matches, so a pass where none does costs nothing per
// stored rule. Holds pointers into the engine's compiled patterns: it lives no longer than one
// operation that leaves the wildcards alone.
struct Candidates {
  struct Entry {
    uuid::Uuid id;
    const path::CompiledPattern* pattern;
  };
  const Engine& engine;
  std::array<std::vector<Entry>, 2> wildcards;
  mutable std::optional<std::array<std::unordered_set<std::string>, 2>> managed_keys;

  explicit Candidates(const Engine& e) : engine(e) {
    std::array<std::vector<const model::WildcardRule*>, 2> ordered;
    for (const auto& w : engine.state.wildcards)
      if (w.spec.enabled && engine.wildcard_patterns.contains(w.id))
        ordered[dir_index(w.spec.direction)].push_back(&w);
    for (std::size_t d = 0; d < 2; ++d) {
      std::stable_sort(ordered[d].begin(), ordered[d].end(),
                       [](const model::WildcardRule* a, const model::WildcardRule* b) {
                         return wins_over(*a, *b);
                       });
      for (const auto* w : ordered[d])
        wildcards[d].push_back(Entry{w->id, &engine.wildcard_patterns.at(w->id)});
    }
  }

  std::optional<uuid::Uuid> winner(const std::string& key, model::Direction direction) const {
    const std::size_t d = dir_index(direction);
    const auto match = std::find_if(wildcards[d].begin(), wildcards[d].end(),
                                    [&](const Entry& e) { return e.pattern->matches_key(key); });
    if (match == wildcards[d].end() || managed(d).contains(key)) return std::nullopt;
    return match->id;
  }

  // Whether an enabled wildcard's pattern matches the key, whatever its direction.
  bool matches_any(const std::string& key) const {
    for (const auto& list : wildcards)
      for (const Entry& e : list)
        if (e.pattern->matches_key(key)) return true;
    return false;
  }

  const std::unordered_set<std::string>& managed(std::size_t d) const {
    if (!managed_keys) {
      managed_keys.emplace();
      for (const auto& rule : engine.state.rules)
        if (rule.spec.enabled && rule.spec.program)
          (*managed_keys)[dir_index(rule.spec.direction)].insert(
              path::program_key(*rule.spec.program));
    }
    return (*managed_keys)[d];
  }
};

}  // namespace kesp::core::engine::derived_internal
