/*
 * Declares the arguments of the blocked and program commands and reads their matches back into
 * records. The blocked command has two modes, a list and statistics, and the declarations keep
 * their options apart, so from_matches copies values without checking combinations. Limits and
 * defaults shown in the help come from the API constants, and an option that wasn't given stays
 * absent. Argument names must agree between add_args and from_matches.
 */
#include "cli/args/blocked_args.hpp"

#include <limits>
#include <utility>

#include "core/api/blocked_records.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

void Blocked::add_args(args::Command& blocked) {
  using core::text::format;
  namespace api = core::api;
  blocked.arg(
      args::Arg::option("limit", args::Kind::Usize,
                        format("Most attempts to show, newest first (1\u2013{}, default {})",
                               api::kBlockedListMaxLimit, api::kBlockedListDefaultLimit))
          .checked(args::whole_number_from(1, api::kBlockedListMaxLimit)));
  blocked.arg(args::Arg::option(
      "program", args::Kind::Text,
      "Only attempts of programs whose path contains this text (letter case ignored)"));
  // Whole days for the help text only; how far back the date lies isn't checked here.
  blocked.arg(args::time_option("since", "Only attempts since this time",
                                format("at most {}d back", api::kBlockedKeptSecs / 86'400)));
  // The list options have no meaning for statistics, so `--stats --limit 5` is refused and not
  // silently ignored.
  blocked.arg(args::Arg::flag("stats",
                              "Statistics instead of the list: attempts per hour, top programs and "
                              "addresses")
                  .conflicts({"limit", "program", "since"}));
  // The reverse rule: `--hours` without `--stats` is refused, and so is `--top`.
  blocked.arg(args::Arg::option("hours", args::Kind::U32,
                                format("Statistics window in hours (1\u2013{}, default {})",
                                       api::kBlockedStatsMaxHours, api::kBlockedStatsDefaultHours))
                  .checked(args::whole_number_from(1, api::kBlockedStatsMaxHours))
                  .needs({"stats"}));
  blocked.arg(args::Arg::option("top", args::Kind::Usize,
                                format("Length of the top lists (1\u2013{}, default {})",
                                       api::kBlockedStatsMaxTop, api::kBlockedStatsDefaultTop))
                  .checked(args::whole_number_from(1, api::kBlockedStatsMaxTop))
                  .needs({"stats"}));
}

std::expected<Blocked, args::ReadError> Blocked::from_matches(const args::Matches& m) {
  constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
  Blocked out;
  auto limit = m.optional_unsigned("limit", kU64);
  if (!limit) return std::unexpected(std::move(limit.error()));
  out.limit = *limit;
  out.program = m.value("program");
  out.since = m.value("since");
  auto stats = m.required_flag("stats");
  if (!stats) return std::unexpected(std::move(stats.error()));
  out.stats = *stats;
  // The bound is the largest 32-bit value, which keeps the narrowing cast below from losing
  // digits.
  auto hours = m.optional_unsigned("hours", std::numeric_limits<std::uint32_t>::max());
  if (!hours) return std::unexpected(std::move(hours.error()));
  // The first star opens the expected, the second the optional, so an absent option leaves hours
  // empty and isn't turned into 0.
  if (*hours) out.hours = static_cast<std::uint32_t>(**hours);
  auto top = m.optional_unsigned("top", kU64);
  if (!top) return std::unexpected(std::move(top.error()));
  out.top = *top;
  return out;
}

void Program::add_args(args::Command& program) {
  program.arg(
      args::Arg::positional_arg("path", args::Kind::Text, "Path of the program").required_arg());
}

// The path is moved out as typed; an error arises only when the matches hold no path.
std::expected<Program, args::ReadError> Program::from_matches(const args::Matches& m) {
  auto path = m.required("path");
  if (!path) return std::unexpected(std::move(path.error()));
  return Program{std::move(*path)};
}

}  // namespace kesp::cli
