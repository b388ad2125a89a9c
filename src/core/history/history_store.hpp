#pragma once

// The blocked-connection history: records that left the engine's ring, kept for 7 days as one
// JSON-lines file per UTC day, or in memory when there is no data directory.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/error.hpp"
#include "core/audit/day_files.hpp"
#include "core/audit/day_index.hpp"
#include "core/audit/time_order.hpp"
#include "core/model/blocked.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::history {

using model::BlockedConnection;

class StatsBuilder;
struct DaySummary;

inline constexpr std::int64_t kRetentionSecs = api::kBlockedKeptSecs;

struct HistoryQuery {
  std::optional<std::string> program;    // substring of the program, case ignored
  std::size_t limit = 0;                 // taken as given
  std::optional<time::Timestamp> since;  // time at or after
  std::optional<time::Timestamp> until;  // time strictly before
};

// Every condition the query gives holds for the record.
[[nodiscard]] bool matches(const HistoryQuery& q, const BlockedConnection& record);

// The same test with the program filter lower-cased once, for many records in a row.
class HistoryFilter {
 public:
  explicit HistoryFilter(const HistoryQuery& q);
  [[nodiscard]] bool in_window(time::Timestamp t) const;
  [[nodiscard]] bool operator()(const BlockedConnection& record) const;

 private:
  std::optional<time::Timestamp> since_;
  std::optional<time::Timestamp> until_;
  std::optional<std::string> program_;  // lower-cased
};

// What blocked.stats takes from the history: every record from `since` on, at most `limit` of
// them, as HistoryStore::visit hands them, less those that `skip` takes.
struct StatsFold {
  time::Timestamp since;  // the window's start
  time::Timestamp now;
  std::size_t limit = 0;
  // The hours (their starts) whose records `skip` may take; those are read record by record.
  std::set<std::int64_t> raw_hours;
  std::function<bool(const BlockedConnection&)> skip;
};

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  [[nodiscard]] virtual Status append(const BlockedConnection& record) = 0;
  // Matching records, newest first, at most `limit`.
  [[nodiscard]] virtual Result<std::vector<BlockedConnection>> query(const HistoryQuery& q) = 0;
  // Hands the matching records to `visit`, at most `limit` of them, and keeps none: for folds over
  // more records than a query should hold. They come roughly newest first (the file store newest
  // day first and each day in the order written, the memory store newest appended first); of
  // records with the same time, the one that `query` lists first comes last. A failure after some
  // records were handed is still a failure.
  [[nodiscard]] virtual Status visit(const HistoryQuery& q,
                                     const std::function<void(const BlockedConnection&)>& fn) = 0;
  // Drops records older than 7 days.
  [[nodiscard]] virtual Status prune(time::Timestamp now) = 0;
  // Adds the stored records of the fold to the builder, as handing each of them to
  // StatsBuilder::add_stored in visit's order would. Fails as visit does; the builder is then
  // left part-way.
  [[nodiscard]] virtual Status fold_stats(const StatsFold& fold, StatsBuilder& builder);
};

// The day files of a history folder, newest first, by the audit log's rules.
[[nodiscard]] Result<std::vector<audit::DayFile>> day_files(const std::filesystem::path& folder);

// Day files in one folder, opened and closed at every call, so files changed from outside are
// seen at the next call. Beside each day file that the statistics read lies its summary
// ("2025-03-01.summary"), made when missing or older than the day file and replaced whole, so
// that the statistics read records only for the hours that the summaries cannot answer. Not
// thread-safe: the engine thread is its only user.
class FileHistoryStore final : public HistoryStore {
 public:
  // Creates the folder and its parents.
  static Result<std::unique_ptr<FileHistoryStore>> open(std::filesystem::path folder);

  Status append(const BlockedConnection& record) override;
  Result<std::vector<BlockedConnection>> query(const HistoryQuery& q) override;
  Status visit(const HistoryQuery& q,
               const std::function<void(const BlockedConnection&)>& fn) override;
  Status prune(time::Timestamp now) override;
  Status fold_stats(const StatsFold& fold, StatsBuilder& builder) override;

  const std::filesystem::path& folder() const { return folder_; }

  // The summary of a day file, brought up to its present content and saved when that changed
  // hours before `current` (an hour's start); the hours from `current` on change with every
  // append, and a summary saved for each of them would cost a write per call.
  [[nodiscard]] Result<const DaySummary*> summary(const std::filesystem::path& day_file,
                                                  std::int64_t current);

 private:
  explicit FileHistoryStore(std::filesystem::path folder);

  std::filesystem::path folder_;
  // The summaries read or made, by day file name; checked against the day file at every use.
  std::map<std::string, std::shared_ptr<DaySummary>, std::less<>> summaries_;
  // The lines of the day files that queries read, by time, with the record's program: 0 for
  // none, else 1 + the id of the lower-cased program.
  audit::TextIds programs_;
  audit::DayIndex<BlockedConnection, std::uint32_t> index_;
};

// Copies share one list. `visit` calls back under the list's lock: the callback must leave the
// store alone.
class MemoryHistoryStore final : public HistoryStore {
 public:
  MemoryHistoryStore() : shared_(std::make_shared<Shared>()) {}

  Status append(const BlockedConnection& record) override;
  Result<std::vector<BlockedConnection>> query(const HistoryQuery& q) override;
  Status visit(const HistoryQuery& q,
               const std::function<void(const BlockedConnection&)>& fn) override;
  Status prune(time::Timestamp now) override;

 private:
  struct Shared {
    std::mutex mu;
    std::vector<BlockedConnection> records;  // as appended
    audit::TimeOrder by_time;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kesp::core::history
