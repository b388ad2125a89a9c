// The engine's ring of blocked connections and its way into the history.

#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/history/history_store.hpp"

namespace kesp::core::engine {

namespace {

// Younger records may still take repeats of the same connection.
constexpr std::chrono::seconds kMergeWindow{60};

}  // namespace

Status Engine::flush_blocked_history(bool force) {
  KESP_CHECK_THREAD(owner_);
  const time::Timestamp now = deps.clock->now();
  for (auto& entry : blocked) {
    if (entry.stored) continue;
    const auto& record = entry.record;
    if (!force) {
      const time::Timestamp seen = record.first_time.value_or(record.time);
      if (now.since(seen) < kMergeWindow) continue;
    }
    if (auto st = deps.history->append(record); !st) return st;
    entry.stored = true;
  }
  return {};
}

}  // namespace kesp::core::engine
