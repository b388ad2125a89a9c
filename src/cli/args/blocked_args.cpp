#include "cli/args/blocked_args.hpp"

#include <limits>
#include <utility>

namespace kesp::cli {

void Blocked::add_args(args::Command& blocked) {
  blocked.arg(args::Arg::option("limit", args::Kind::Usize, ""));
  blocked.arg(args::Arg::option("program", args::Kind::Text, ""));
  blocked.arg(args::Arg::option("since", args::Kind::Text,
                                "Only attempts since this date (`2026-11-01` or RFC 3339)"));
  blocked.arg(args::Arg::flag("stats",
                              "Statistics instead of the list: attempts per hour, top programs and "
                              "addresses")
                  .conflicts({"limit", "program", "since"}));
  blocked.arg(args::Arg::option("hours", args::Kind::U32,
                                "Statistics window in hours (1\u2013168, default 168)")
                  .needs({"stats"}));
  blocked.arg(
      args::Arg::option("top", args::Kind::Usize, "Length of the top lists (1\u201350, default 10)")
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
  auto hours = m.optional_unsigned("hours", std::numeric_limits<std::uint32_t>::max());
  if (!hours) return std::unexpected(std::move(hours.error()));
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

std::expected<Program, args::ReadError> Program::from_matches(const args::Matches& m) {
  auto path = m.required("path");
  if (!path) return std::unexpected(std::move(path.error()));
  return Program{std::move(*path)};
}

}  // namespace kesp::cli
