#include "core/history/history_store.hpp"

#include <algorithm>

#include "core/text/unicode.hpp"

namespace kesp::core::history {

bool matches(const HistoryQuery& q, const backend::BlockedConnection& r) {
  if (q.since && r.time < *q.since) return false;
  if (q.until && !(r.time < *q.until)) return false;
  if (q.program) {
    if (!r.program) return false;
    if (text::to_lower(*r.program).find(text::to_lower(*q.program)) == std::string::npos)
      return false;
  }
  return true;
}

Status MemoryHistoryStore::append(const backend::BlockedConnection& record) {
  std::lock_guard lock(shared_->mu);
  shared_->records.push_back(record);
  return {};
}

Result<std::vector<backend::BlockedConnection>> MemoryHistoryStore::query(const HistoryQuery& q) {
  std::vector<backend::BlockedConnection> out;
  {
    std::lock_guard lock(shared_->mu);
    for (const auto& r : shared_->records)
      if (matches(q, r)) out.push_back(r);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return b.time < a.time; });
  if (out.size() > q.limit) out.resize(q.limit);
  return out;
}

Status MemoryHistoryStore::prune(time::Timestamp now) {
  const auto cutoff = now.plus_seconds(-kRetentionSecs);
  std::lock_guard lock(shared_->mu);
  std::erase_if(shared_->records, [&](const auto& r) { return r.time < cutoff; });
  return {};
}

}  // namespace kesp::core::history
