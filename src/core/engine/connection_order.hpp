#pragma once

// The order connections.list answers in, kept between calls: each day's connections latest first,
// so that a page is merged from the heads of the days and a window's count is a search, not a
// copy and sort of the whole week. A stored day, which never changes, also keeps the lowered texts
// its filters search.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/monitor_records.hpp"
#include "core/monitor/monitor.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::engine {

// The filters of connections.list made ready for the kept texts: the needles trimmed and
// lower-cased as the filter makes them.
struct ConnectionNeedles {
  std::optional<std::string> program;
  std::optional<std::string> text;
  bool internet_only = false;
};

// What the filters read of a run's entries, in the run's order: the lowered label and program,
// the lowered address and host, the key, the port and whether the address is an internet one.
// Each entry's texts are one segment of a joined text, each text ended by a NUL, so one search
// covers a whole window.
class ConnectionTexts {
 public:
  explicit ConnectionTexts(const std::vector<const model::ConnectionEntry*>& run);

  // Which of the first `end` entries pass the needles, one flag per entry. Needles that hold a
  // NUL are not searched here (`searchable`).
  [[nodiscard]] std::vector<char> passing(std::size_t end, const ConnectionNeedles& n) const;
  [[nodiscard]] static bool searchable(const ConnectionNeedles& n);

 private:
  struct Joined {
    std::string text;
    std::vector<std::uint32_t> starts;  // by entry, and the end
  };
  // Sets the flag of every entry below `end` whose segment holds the needle.
  static void mark(const Joined& joined, std::size_t end, std::string_view needle,
                   std::vector<char>& flags);

  Joined names_;   // label, program
  Joined places_;  // remote address, host
  Joined keys_;
  std::vector<std::uint16_t> ports_;
  std::vector<char> internet_;
};

// The entries of one day by `last`, latest first; equal times keep the day's own order (the
// table's iteration order, the document's order).
struct ConnectionRun {
  std::vector<const model::ConnectionEntry*> entries;
  const ConnectionTexts* texts = nullptr;  // a stored day's, once a filter asked for them
};

class ConnectionOrder {
 public:
  // The run of a table that the monitor changes in place (today's, a closed day's). Kept while
  // the table holds the same entries with the same last times in the same order, which one walk
  // of the table checks; made again otherwise.
  const ConnectionRun& of_table(monitor::DayNumber day, const monitor::ConnectionTable& table);
  // The run of a stored day, kept while the monitor hands out the same document's entries; with
  // its texts when `texts`.
  const ConnectionRun& of_stored(
      monitor::DayNumber day,
      const std::shared_ptr<const std::vector<model::ConnectionEntry>>& entries, bool texts);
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
    std::unique_ptr<ConnectionTexts> texts;
    bool used = false;
  };

  std::map<monitor::DayNumber, TableRun> tables_;
  std::map<monitor::DayNumber, StoredRun> stored_;
};

// The first entry of a run whose `last` lies before `start`: the run's window is before it.
[[nodiscard]] std::size_t window_end(const ConnectionRun& run, time::Timestamp start);

}  // namespace kesp::core::engine
