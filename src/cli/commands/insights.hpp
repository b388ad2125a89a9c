// `kesp blocked`: the blocked connection attempts the service recorded, as a table, or with
// --stats as a short report (attempts per hour as a bar line, the busiest programs and
// addresses).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/args/blocked_args.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/lists.hpp"
#include "cli/commands/shared.hpp"
#include "core/json/value.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::cli::commands::insights {

// The reply of blocked.stats as this program reads it.
struct HourBucket {
  core::time::Timestamp start;
  std::uint64_t attempts = 0;
};
struct ProgramStat {
  std::optional<std::string> program;  // none: no program known
  std::uint64_t attempts = 0;
  core::time::Timestamp last_time;
};
struct RemoteStat {
  std::string address;
  std::uint64_t attempts = 0;
  std::uint64_t programs = 0;
};
struct BlockedStats {
  core::time::Timestamp since;
  core::time::Timestamp until;
  bool available = false;
  std::uint64_t total_attempts = 0;
  std::uint64_t entries = 0;
  std::uint64_t programs = 0;
  std::vector<HourBucket> hourly;
  std::vector<ProgramStat> top_programs;
  std::vector<RemoteStat> top_remotes;
};

// Reads a blocked.stats reply (objects by key, or arrays of the field values in order); a
// failure is the Local error "unexpected response: {}".
[[nodiscard]] CliResult<BlockedStats> read_blocked_stats(const core::json::Value& reply);

// One character per count: a blank for 0 (and for every count when all are 0), else one of
// U+2582..U+2588 in proportion to the largest count, which shows as the full block.
[[nodiscard]] std::string hour_bars(std::span<const std::uint64_t> counts);

// How a UTC instant is shown; the local time of this computer in the program.
using TimeText = std::function<std::string(core::time::Timestamp)>;
// The lines of the text report, without the availability note.
[[nodiscard]] std::vector<std::string> stats_lines(const BlockedStats& stats,
                                                   const TimeText& local_time);

// The table of blocked attempts: eight headers and one row per item of the reply.
[[nodiscard]] const std::vector<std::string>& blocked_headers();
[[nodiscard]] std::vector<std::vector<std::string>> fill_blocked_rows(
    const std::vector<core::json::Value>& items);

// The request of the table or of the report; Usage for a --since that is no date (nothing is
// sent then).
[[nodiscard]] CliResult<core::json::Value> list_params(const Blocked& args,
                                                       core::time::Timestamp now);
[[nodiscard]] core::json::Value stats_params(const Blocked& args);

CliStatus run(const CliContext& ctx, const Blocked& args, const lists::Caller& call,
              const TimeText& local_time, const Clock& now);
// Reads the `blocked` level of the parse and runs it against the service.
CliStatus run(const CliContext& ctx, const args::Matches& blocked);

}  // namespace kesp::cli::commands::insights
