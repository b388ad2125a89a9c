#pragma once

// The order connections.list answers in, kept between calls: each day's connections latest first,
// so that a page is merged from the heads of the days and a window's count is a search, not a
// copy and sort of the whole week.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/model/monitor_records.hpp"
#include "core/monitor/monitor.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::engine {

// The entries of one day by `last`, latest first; equal times keep the day's own order (the
// table's iteration order, the document's order).
using ConnectionRun = std::vector<const model::ConnectionEntry*>;

class ConnectionOrder {
 public:
  // The run of a table that the monitor changes in place (today's, a closed day's). Kept while
  // the table holds the same entries with the same last times in the same order, which one walk
  // of the table checks; made again otherwise.
  const ConnectionRun& of_table(monitor::DayNumber day, const monitor::ConnectionTable& table);
  // The run of a stored day, kept while the monitor hands out the same document's entries.
  const ConnectionRun& of_stored(
      monitor::DayNumber day,
      const std::shared_ptr<const std::vector<model::ConnectionEntry>>& entries);
  // Drops the runs that the last call did not ask for.
  void forget_unused();

 private:
  struct Seen {
    const model::ConnectionEntry* entry = nullptr;
    time::Timestamp last;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  struct TableRun {
    std::vector<Seen> seen;  // the table's iteration order
    ConnectionRun run;
    bool used = false;
  };
  struct StoredRun {
    std::shared_ptr<const std::vector<model::ConnectionEntry>> entries;
    ConnectionRun run;
    bool used = false;
  };

  std::map<monitor::DayNumber, TableRun> tables_;
  std::map<monitor::DayNumber, StoredRun> stored_;
};

// The first entry of a run whose `last` lies before `start`: the run's window is before it.
[[nodiscard]] std::size_t window_end(const ConnectionRun& run, time::Timestamp start);

}  // namespace kesp::core::engine
