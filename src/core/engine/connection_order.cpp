// The kept latest-first order of each day's connections.

#include "core/engine/connection_order.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kesp::core::engine {

namespace {

bool later(const model::ConnectionEntry* a, const model::ConnectionEntry* b) {
  return a->last > b->last;
}

}  // namespace

const ConnectionRun& ConnectionOrder::of_table(monitor::DayNumber day,
                                               const monitor::ConnectionTable& table) {
  TableRun& kept = tables_[day];
  kept.used = true;
  bool same = kept.seen.size() == table.size();
  if (same) {
    auto seen = kept.seen.begin();
    for (const auto& [key, entry] : table) {
      if (seen->entry != &entry || seen->last != entry.last) {
        same = false;
        break;
      }
      ++seen;
    }
  }
  if (same) return kept.run;
  kept.seen.clear();
  kept.seen.reserve(table.size());
  kept.run.clear();
  kept.run.reserve(table.size());
  for (const auto& [key, entry] : table) {
    kept.seen.push_back(Seen{&entry, entry.last});
    kept.run.push_back(&entry);
  }
  std::stable_sort(kept.run.begin(), kept.run.end(), later);
  return kept.run;
}

const ConnectionRun& ConnectionOrder::of_stored(
    monitor::DayNumber day,
    const std::shared_ptr<const std::vector<model::ConnectionEntry>>& entries) {
  StoredRun& kept = stored_[day];
  kept.used = true;
  if (kept.entries == entries) return kept.run;
  kept.entries = entries;
  kept.run.clear();
  kept.run.reserve(entries->size());
  for (const auto& entry : *entries) kept.run.push_back(&entry);
  std::stable_sort(kept.run.begin(), kept.run.end(), later);
  return kept.run;
}

namespace {

template <class Runs>
void keep_used(Runs& runs) {
  for (auto it = runs.begin(); it != runs.end();) {
    if (it->second.used) {
      it->second.used = false;
      ++it;
    } else {
      it = runs.erase(it);
    }
  }
}

}  // namespace

void ConnectionOrder::forget_unused() {
  keep_used(tables_);
  keep_used(stored_);
}

std::size_t window_end(const ConnectionRun& run, time::Timestamp start) {
  const auto end =
      std::partition_point(run.begin(), run.end(),
                           [start](const model::ConnectionEntry* e) { return !(e->last < start); });
  return static_cast<std::size_t>(std::distance(run.begin(), end));
}

}  // namespace kesp::core::engine
