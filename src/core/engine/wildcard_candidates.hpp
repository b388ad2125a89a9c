#pragma once

// Which wildcard wins a program, worked out once for many programs: shared by re-derivation and
// the intake of blocked connections; not for other areas.

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
//
// The wildcards are indexed by the key of their base folder: a program is tried only against the
// wildcards whose base is one of its folders (and those without a base), so a large batch of
// files costs a few lookups per file however many wildcards there are.
struct Candidates {
  struct Entry {
    uuid::Uuid id;
    const path::CompiledPattern* pattern;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using BaseIndex =
      std::unordered_map<std::string, std::vector<std::size_t>, KeyHash, std::equal_to<>>;

  const Engine& engine;
  std::array<std::vector<Entry>, 2> wildcards;
  // Positions in `wildcards`, ascending: by base folder key, and those the index cannot place.
  std::array<BaseIndex, 2> by_base;
  std::array<std::vector<std::size_t>, 2> anywhere;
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
      for (const auto* w : ordered[d]) {
        const path::CompiledPattern& pattern = engine.wildcard_patterns.at(w->id);
        const std::size_t at = wildcards[d].size();
        wildcards[d].push_back(Entry{w->id, &pattern});
        if (auto base = base_key(pattern)) {
          by_base[d][*base].push_back(at);
        } else {
          anywhere[d].push_back(at);
        }
      }
    }
  }

  // The key of the pattern's base folder when every key it matches lies below it, else none.
  static std::optional<std::string> base_key(const path::CompiledPattern& pattern) {
    if (pattern.base.empty()) return std::nullopt;
    std::string key = path::program_key(pattern.base);
    while (!key.empty() && key.back() == '/') key.pop_back();
    if (key.empty() || pattern.glob.size() <= key.size() || !pattern.glob.starts_with(key) ||
        pattern.glob[key.size()] != '/')
      return std::nullopt;
    return key;
  }

  // The position of the first wildcard of the direction whose pattern matches, if any.
  std::optional<std::size_t> first_match(const std::string& key, std::size_t d) const {
    std::size_t best = wildcards[d].size();
    auto try_at = [&](std::size_t at) {
      if (at < best && wildcards[d][at].pattern->matches_key(key)) best = at;
    };
    for (const std::size_t at : anywhere[d]) try_at(at);
    if (!by_base[d].empty()) {
      for (std::size_t slash = key.find('/'); slash != std::string::npos;
           slash = key.find('/', slash + 1)) {
        const auto it = by_base[d].find(std::string_view(key).substr(0, slash));
        if (it == by_base[d].end()) continue;
        for (const std::size_t at : it->second) try_at(at);
      }
    }
    if (best == wildcards[d].size()) return std::nullopt;
    return best;
  }

  std::optional<uuid::Uuid> winner(const std::string& key, model::Direction direction) const {
    const std::size_t d = dir_index(direction);
    const auto match = first_match(key, d);
    if (!match || managed(d).contains(key)) return std::nullopt;
    return wildcards[d][*match].id;
  }

  // Whether an enabled wildcard's pattern matches the key, whatever its direction.
  bool matches_any(const std::string& key) const {
    return first_match(key, 0).has_value() || first_match(key, 1).has_value();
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
