#include "core/history/history_store.hpp"

#include <algorithm>

#include "core/json/codec.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::history {

namespace fs = std::filesystem;

namespace {

void sort_newest_first(std::vector<BlockedConnection>& v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const auto& a, const auto& b) { return b.time < a.time; });
}

std::optional<BlockedConnection> read_line(std::string_view line) {
  if (line.empty() || !text::is_valid_utf8(line)) return std::nullopt;
  auto r = json::from_text<BlockedConnection>(line);
  if (!r) return std::nullopt;
  return std::move(*r);
}

audit::DayReader<BlockedConnection> day_reader(const HistoryFilter& filter) {
  audit::DayReader<BlockedConnection> how;
  how.in_window = [&filter](time::Timestamp t) { return filter.in_window(t); };
  how.read_line = read_line;
  how.matches = [&filter](const BlockedConnection& r) { return filter(r); };
  return how;
}

}  // namespace

HistoryFilter::HistoryFilter(const HistoryQuery& q) : since_(q.since), until_(q.until) {
  if (q.program) program_ = text::to_lower(*q.program);
}

bool HistoryFilter::in_window(time::Timestamp t) const {
  if (since_ && t < *since_) return false;
  if (until_ && !(t < *until_)) return false;
  return true;
}

bool HistoryFilter::operator()(const BlockedConnection& r) const {
  if (!in_window(r.time)) return false;
  if (program_) {
    if (!r.program) return false;
    if (text::to_lower(*r.program).find(*program_) == std::string::npos) return false;
  }
  return true;
}

bool matches(const HistoryQuery& q, const BlockedConnection& r) { return HistoryFilter(q)(r); }

Result<std::vector<audit::DayFile>> day_files(const fs::path& folder) {
  return audit::day_files(folder);
}

// ---- FileHistoryStore -----------------------------------------------------------------------

Result<std::unique_ptr<FileHistoryStore>> FileHistoryStore::open(fs::path folder) {
  if (auto st = audit::create_folder(folder); !st) return err(st.error());
  return std::unique_ptr<FileHistoryStore>(new FileHistoryStore(std::move(folder)));
}

Status FileHistoryStore::append(const BlockedConnection& record) {
  std::string line;
  line.reserve(256);
  json::append_text(line, record);
  return audit::append_line(folder_ / audit::day_file_name(record.time), line);
}

Result<std::vector<BlockedConnection>> FileHistoryStore::query(const HistoryQuery& q) {
  const HistoryFilter filter(q);
  return audit::query_days(folder_, audit::DayWindow(q.since, q.until), q.limit,
                           day_reader(filter));
}

Status FileHistoryStore::visit(const HistoryQuery& q,
                               const std::function<void(const BlockedConnection&)>& fn) {
  if (q.limit == 0) return {};
  const HistoryFilter filter(q);
  std::size_t handed = 0;
  return audit::visit_days<BlockedConnection>(folder_, audit::DayWindow(q.since, q.until),
                                              day_reader(filter), [&](const BlockedConnection& r) {
                                                fn(r);
                                                return ++handed < q.limit;
                                              });
}

Status FileHistoryStore::prune(time::Timestamp now) {
  return audit::remove_days_before(folder_, audit::utc_date(now.plus_seconds(-kRetentionSecs)));
}

// ---- MemoryHistoryStore ---------------------------------------------------------------------

Status MemoryHistoryStore::append(const BlockedConnection& record) {
  std::lock_guard lock(shared_->mu);
  shared_->records.push_back(record);
  return {};
}

Result<std::vector<BlockedConnection>> MemoryHistoryStore::query(const HistoryQuery& q) {
  const HistoryFilter filter(q);
  std::vector<BlockedConnection> out;
  {
    std::lock_guard lock(shared_->mu);
    for (const auto& r : shared_->records)
      if (filter(r)) out.push_back(r);
  }
  // Appended order is oldest first; the stable sort keeps equal times in that order.
  sort_newest_first(out);
  if (out.size() > q.limit) out.resize(q.limit);
  return out;
}

Status MemoryHistoryStore::visit(const HistoryQuery& q,
                                 const std::function<void(const BlockedConnection&)>& fn) {
  const HistoryFilter filter(q);
  std::size_t handed = 0;
  std::lock_guard lock(shared_->mu);
  const auto& records = shared_->records;
  for (auto it = records.rbegin(); it != records.rend() && handed < q.limit; ++it) {
    if (!filter(*it)) continue;
    fn(*it);
    ++handed;
  }
  return {};
}

Status MemoryHistoryStore::prune(time::Timestamp now) {
  const auto cutoff = now.plus_seconds(-kRetentionSecs);
  std::lock_guard lock(shared_->mu);
  std::erase_if(shared_->records, [&](const auto& r) { return r.time < cutoff; });
  return {};
}

}  // namespace kesp::core::history
