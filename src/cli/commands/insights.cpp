/*
 * Fetches the blocked connection attempts and prints them as a table or as a statistics report.
 * The outer run decodes the arguments and supplies the service call, the local time text and the
 * clock; the inner run picks show_list or show_stats. The table reads the JSON items cell by cell
 * and puts up with odd values, while the report decodes the whole reply into BlockedStats and
 * fails on a bad field. That decoding goes through the RecordTraits, which must be specialized
 * before read_blocked_stats uses them.
 */
#include "cli/commands/insights.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/api/blocked_records.hpp"
#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/monitor_records.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::json {

// The order of the fields is also the order of the array form of a record, so swapping them would
// misread a reply such as ["2026-11-01T14:00:00Z",50].
template <>
struct RecordTraits<cli::commands::insights::HourBucket> {
  using R = cli::commands::insights::HourBucket;
  static constexpr std::string_view name = "HourBucket";
  static constexpr auto fields = std::tuple{
      required("start", &R::start),
      required("attempts", &R::attempts),
  };
};

// A missing or null program leaves the optional empty, which the report words as "unknown
// program"; the other two fields must be there.
template <>
struct RecordTraits<cli::commands::insights::ProgramStat> {
  using R = cli::commands::insights::ProgramStat;
  static constexpr std::string_view name = "ProgramStat";
  static constexpr auto fields = std::tuple{
      optional_field("program", &R::program),
      required("attempts", &R::attempts),
      required("last_time", &R::last_time),
  };
};

template <>
struct RecordTraits<cli::commands::insights::RemoteStat> {
  using R = cli::commands::insights::RemoteStat;
  static constexpr std::string_view name = "RemoteStat";
  static constexpr auto fields = std::tuple{
      required("address", &R::address),
      required("attempts", &R::attempts),
      required("programs", &R::programs),
  };
};

template <>
struct RecordTraits<cli::commands::insights::BlockedStats> {
  using R = cli::commands::insights::BlockedStats;
  static constexpr std::string_view name = "BlockedStats";
  static constexpr auto fields = std::tuple{
      required("since", &R::since),
      required("until", &R::until),
      required("available", &R::available),
      required("total_attempts", &R::total_attempts),
      required("entries", &R::entries),
      required("programs", &R::programs),
      required("hourly", &R::hourly),
      required("top_programs", &R::top_programs),
      required("top_remotes", &R::top_remotes),
  };
};

}  // namespace kesp::core::json

namespace kesp::cli::commands::insights {

namespace api = core::api;
namespace json = core::json;
namespace text = core::text;

namespace {

// The bars of the bar line at most: a longer window gives each bar several hours.
constexpr std::size_t kMostBars = 24;

constexpr std::string_view kUnavailableNote =
    "note: blocked-connection events are not available (see 'kesp status', block_events)\n";

// The note goes to the error stream, so the output stream holds nothing but the table or report.
// With --json it is left out.
void note_unavailable(const CliContext& ctx, bool unavailable) {
  if (ctx.json || !unavailable) return;
  output::err() << kUnavailableNote;
  output::err().flush();
}

// Only a JSON boolean false counts: a missing key, the text "false" or the number 0 gives no note.
bool explicitly_false(const json::Value& reply, std::string_view key) {
  const json::Value* v = member(reply, key);
  return v != nullptr && v->is_boolean() && !v->get<bool>();
}

// The width counts characters, not bytes, so callers pad the text after escaping it. A longer text
// comes back uncut and pushes the rest of its line to the right.
std::string pad_to(std::string s, std::size_t width) {
  const std::size_t n = text::char_count(s);
  if (n < width) s.append(width - n, ' ');
  return s;
}

std::string remote_cell(const json::Value& item) {
  std::string cell = output::field_text(item, "remote_address");
  const json::Value& port = member_or_null(item, "remote_port");
  // A signed value is taken if it is not negative; -1, null or the text "443" leaves the address
  // without a port.
  if (port.is_number_unsigned() || (port.is_number_integer() && port.get<std::int64_t>() >= 0)) {
    cell += ":" + json::dump(port);
  }
  if (const std::string* host = text_member(item, "host")) cell += " (" + *host + ")";
  return cell;
}

CliStatus show_list(const CliContext& ctx, const Blocked& args, const lists::Caller& call,
                    const Clock& now) {
  auto params = list_params(args, now());
  if (!params) return std::unexpected(std::move(params.error()));
  auto reply = call("blocked.list", *params);
  if (!reply) return std::unexpected(std::move(reply.error()));
  note_unavailable(ctx, explicitly_false(*reply, "available"));
  // The items are kept in a vector of their own because the reply itself is moved into the
  // printing call below.
  const std::vector<json::Value> items = output::reply_items(*reply);
  // The reply has no total, so the count may need further calls with the same filters. The
  // parameters can be moved here since the first call is already done.
  const ListedCount all =
      count_listed(items.size(), args.limit.value_or(api::kBlockedListDefaultLimit),
                   api::kBlockedListMaxLimit, Listing{"blocked.list", std::move(*params)}, call);
  print_counted_list(ctx.json, std::move(*reply), blocked_headers(), fill_blocked_rows(items), all,
                     MoreHint{"--limit", api::kBlockedListMaxLimit, "--since narrows the time"});
  return {};
}

CliStatus show_stats(const CliContext& ctx, const Blocked& args, const lists::Caller& call,
                     const TimeText& local_time) {
  auto reply = call("blocked.stats", stats_params(args));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The reply is printed before it is decoded, so --json also shows one that the report would
  // refuse.
  if (ctx.json) {
    output::print_json(true, *reply);
    return {};
  }
  auto stats = read_blocked_stats(*reply);
  if (!stats) return std::unexpected(std::move(stats.error()));
  note_unavailable(ctx, !stats->available);
  for (const std::string& l : stats_lines(*stats, local_time)) output::out() << l << '\n';
  return {};
}

}  // namespace

CliResult<BlockedStats> read_blocked_stats(const json::Value& reply) {
  auto stats = json::from_value<BlockedStats>(reply);
  if (!stats) return std::unexpected(unexpected_response(stats.error()));
  return std::move(*stats);
}

std::string hour_bars(std::span<const std::uint64_t> counts) {
  // The first block is only a placeholder for level 0: pos starts at 1, and a count of 0 gives a
  // blank instead.
  static constexpr std::array<std::string_view, 8> kBlocks = {
      "\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
  const std::uint64_t max = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  std::string bars;
  for (const std::uint64_t c : counts) {
    if (max == 0 || c == 0) {
      bars += ' ';
      continue;
    }
    // ceil(7c / max) is the smallest k with c <= floor(k * max / 7); that bound is formed in
    // parts, so counts near the 64-bit limit cannot overflow. k = 7 gives max itself.
    std::size_t pos = 1;
    while (pos < 7 && c > (max / 7) * pos + (max % 7) * pos / 7) ++pos;
    // With max 100 the bounds for pos 1 to 4 are 14, 28, 42 and 57, so a count of 50 stops at pos
    // 4, which is U+2585.
    bars += kBlocks[pos];
  }
  return bars;
}

std::vector<std::string> stats_lines(const BlockedStats& stats, const TimeText& local_time) {
  std::vector<std::string> lines;
  lines.push_back(text::format("{} \u2013 {}: {} blocked attempts, {} programs",
                               local_time(stats.since), local_time(stats.until),
                               stats.total_attempts, stats.programs));
  // Every hour of the window is drawn; the newest bar holds whole hours, the oldest what is left.
  const std::size_t hours = stats.hourly.size();
  // Rounded up so that the bars never exceed kMostBars: 24 hours give 1 hour a bar, 25 give 2 and
  // 168 give 7. The lower bound of 1 keeps the divisions below valid when there are no hours.
  const std::size_t per_bar = std::max<std::size_t>(1, (hours + kMostBars - 1) / kMostBars);
  std::vector<std::uint64_t> counts((hours + per_bar - 1) / per_bar, 0);
  for (std::size_t i = 0; i < hours; ++i) {
    // Bars are numbered from the newest hour backwards. With 25 hours in 13 bars, i = 24 and 23
    // fall in bar 12, i = 2 and 1 in bar 1, and i = 0 alone in bar 0.
    std::uint64_t& bar = counts[counts.size() - 1 - (hours - 1 - i) / per_bar];
    bar = core::model::saturating_add(bar, stats.hourly[i].attempts);
  }
  // This is the largest bar, not the busiest hour: two hours of 9 attempts in one bar make 18.
  const std::uint64_t max = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
  lines.push_back(
      per_bar == 1
          ? text::format("last {} h  |{}|  (max {} per hour)", hours, hour_bars(counts), max)
          : text::format("last {} h  |{}|  (one bar per {} h, max {} per {} h)", hours,
                         hour_bars(counts), per_bar, max, per_bar));
  if (!stats.top_programs.empty()) {
    lines.emplace_back();
    lines.emplace_back("TOP PROGRAMS");
    for (const ProgramStat& p : stats.top_programs) {
      // The count is right-aligned in at least 7 columns; one of eight digits is printed whole and
      // shifts its line by one.
      lines.push_back(text::format("{:>7}  {}  {}", p.attempts, local_time(p.last_time),
                                   p.program ? output::safe(*p.program) : "unknown program"));
    }
  }
  if (!stats.top_remotes.empty()) {
    lines.emplace_back();
    lines.emplace_back("TOP REMOTE ADDRESSES");
    for (const RemoteStat& r : stats.top_remotes) {
      lines.push_back(text::format("{:>7}  {}  {} program(s)", r.attempts,
                                   pad_to(output::safe(r.address), 40), r.programs));
    }
  }
  return lines;
}

// The headers must stay in the order of the cells in fill_blocked_rows. The static lives until the
// program ends, so the returned reference stays valid.
const std::vector<std::string>& blocked_headers() {
  static const std::vector<std::string> kHeaders = {"TIME",   "N",   "DIR",  "PROTO",
                                                    "REMOTE", "PID", "NOTE", "PROGRAM"};
  return kHeaders;
}

// Each item gives a row, even one that is no object, so the number of rows matches the number of
// items counted in show_list.
std::vector<std::vector<std::string>> fill_blocked_rows(const std::vector<json::Value>& items) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const json::Value& item : items) {
    rows.push_back({output::time_field(item, "time"), output::field_text(item, "count"),
                    output::field_text(item, "direction"), output::field_text(item, "protocol"),
                    remote_cell(item), output::field_text(item, "pid"), blocked_source_text(item),
                    output::field_text(item, "program")});
  }
  return rows;
}

CliResult<json::Value> list_params(const Blocked& args, core::time::Timestamp now) {
  std::optional<core::time::Timestamp> since;
  if (args.since) {
    // A period counts back from now, so "2h" at 12:00 means 10:00. One longer than the service
    // keeps its records is refused here, before any call.
    auto t = parse_time_arg("--since", *args.since, false, now, api::kBlockedKeptSecs);
    if (!t) return std::unexpected(std::move(t.error()));
    since = *t;
  }
  params::Params p = params::empty();
  params::put_opt_u64(p, "limit", args.limit);
  // An empty program given on the command line is still sent as "", unlike an option left out,
  // which adds no key.
  if (args.program) params::put_text(p, "program", *args.program);
  params::put_opt_time(p, "since", since);
  return p;
}

json::Value stats_params(const Blocked& args) {
  params::Params p = params::empty();
  params::put_opt_u32(p, "hours", args.hours);
  params::put_opt_u64(p, "top", args.top);
  return p;
}

CliStatus run(const CliContext& ctx, const Blocked& args, const lists::Caller& call,
              const TimeText& local_time, const Clock& now) {
  if (args.stats) return show_stats(ctx, args, call, local_time);
  return show_list(ctx, args, call, now);
}

CliStatus run(const CliContext& ctx, const args::Matches& blocked) {
  auto args = Blocked::from_matches(blocked);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  // The first lambda holds ctx by reference, which is enough because the inner run finishes before
  // this function returns.
  return run(
      ctx, *args,
      [&ctx](std::string_view method, const json::Value& p) { return call(ctx, method, p); },
      [](core::time::Timestamp t) { return core::time::local_time_string_with_zone(t); },
      core::time::Timestamp::now);
}

}  // namespace kesp::cli::commands::insights
