#pragma once

// What one intake of blocked connections looks up for every event, gathered once per intake so
// that an event costs nothing per stored rule: the wildcard candidates, the program keys of the
// managed rules and of the derived rules. Not for other areas.

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/engine/engine.hpp"
#include "core/engine/wildcard_candidates.hpp"

namespace kesp::core::engine {

struct IntakeIndex {
  explicit IntakeIndex(const Engine& engine);

  // Whether a derived rule of the program has the direction.
  [[nodiscard]] bool derived(const std::string& key, model::Direction direction) const;
  // Whether an enabled outbound block rule names the program.
  [[nodiscard]] bool blocked_out(const std::string& key) const;
  // After the program's derived rules or managed rules changed in the intake.
  void refresh(const Engine& engine, const std::string& key);
  // False only when no pending notification has the key. The intake adds the key of each
  // notification it raises; nothing else raises one while it runs.
  [[nodiscard]] bool may_be_pending(const std::string& key) const { return pending_.contains(key); }
  void note_pending(const std::string& key) { pending_.insert(key); }

  derived_internal::Candidates candidates;

 private:
  std::array<std::unordered_set<std::string>, 2> derived_;
  std::unordered_set<std::string> blocked_out_;
  std::unordered_set<std::string> pending_;
};

}  // namespace kesp::core::engine
