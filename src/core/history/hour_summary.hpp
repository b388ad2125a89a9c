#pragma once

// Per-hour sums of one day file of the blocked-connection history, kept beside it so that
// blocked.stats need not read every record of a week: attempts and records per hour, per
// program and per remote address, and how far into the day file they reach.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/model/blocked.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::history {

// One program of an hour, by its lower-cased name ("" for records without one).
struct ProgramSum {
  std::string key;
  std::optional<std::string> spelling;  // of the newest record; of equal ones the last written
  std::uint64_t attempts = 0;
  time::Timestamp last_time;
  std::uint64_t first_offset = 0;  // where the hour's first record of the program starts
};

// One remote address of an hour; its programs are `count` indexes into the hour's programs,
// from `first` on in HourSummary::remote_programs.
struct RemoteSum {
  std::string address;
  std::uint64_t attempts = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct HourSummary {
  std::int64_t hour = 0;  // Unix seconds of its start
  std::uint64_t attempts = 0;
  std::uint64_t entries = 0;
  std::vector<ProgramSum> programs;
  std::vector<RemoteSum> remotes;
  std::vector<std::uint32_t> remote_programs;
};

// The sums of the records in the first `covered` bytes of a day file, hours in time order.
// `tail_hash` is that of the bytes just before `covered` and `modified` the day file's time of
// change when they were read, by which a rewritten file is told from one that only grew.
struct DaySummary {
  std::uint64_t covered = 0;
  std::uint64_t tail_hash = 0;
  std::int64_t modified = 0;
  std::vector<HourSummary> hours;
};

inline constexpr std::int64_t kSecondsPerHour = 3600;

// The start of the hour of `t`.
[[nodiscard]] std::int64_t hour_of(time::Timestamp t);

// Sums records into a day summary, one at a time in the order of the file.
class DaySummaryBuilder {
 public:
  DaySummaryBuilder() = default;
  // Goes on from an existing summary.
  explicit DaySummaryBuilder(const DaySummary& from);

  void add(const model::BlockedConnection& record, std::uint64_t offset);
  [[nodiscard]] DaySummary finish(std::uint64_t covered, std::uint64_t tail_hash,
                                  std::int64_t modified) const;
  // The hours that add touched.
  [[nodiscard]] const std::vector<std::int64_t>& touched() const { return touched_; }

 private:
  struct Hour {
    std::uint64_t attempts = 0;
    std::uint64_t entries = 0;
    std::vector<ProgramSum> programs;
    std::unordered_map<std::string, std::uint32_t> program_at;
    std::vector<RemoteSum> remotes;  // `first` unused here
    std::vector<std::vector<std::uint32_t>> remote_sets;
    std::unordered_map<std::string, std::uint32_t> remote_at;
  };
  Hour& hour(std::int64_t start);

  std::map<std::int64_t, Hour> hours_;
  std::vector<std::int64_t> touched_;
};

// The summary's own text, closed by a checksum of the rest, and its reading; a text that is not
// a whole summary, or whose checksum does not match, reads as nothing.
[[nodiscard]] std::string summary_text(const DaySummary& summary);
[[nodiscard]] std::optional<DaySummary> read_summary(std::string_view text);

// FNV-1a 64 of the up to 256 bytes before `end` of the file; nothing when they cannot be read.
[[nodiscard]] std::optional<std::uint64_t> tail_hash(const std::filesystem::path& file,
                                                     std::uint64_t end);

// The summary file of a day file: "2025-03-01.jsonl" gives "2025-03-01.summary".
[[nodiscard]] std::filesystem::path summary_path(const std::filesystem::path& day_file);

}  // namespace kesp::core::history
