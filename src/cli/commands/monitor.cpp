/*
 * Turns parsed command lines into service calls and prints the replies, as tables and short lines
 * of text or as JSON. The overloads that take Matches read typed arguments, bind a caller to the
 * context and hand both to the overloads that do the work, so the tests can run those with a
 * caller of their own. There the params are built first, then the call is made, and an error from
 * either step goes back before anything is printed. Cells are read leniently: a malformed entry
 * still fills a whole row.
 */
#include "cli/commands/monitor.hpp"

#include <utility>

#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/api/monitor_records.hpp"
#include "core/text/format.hpp"

namespace kesp::cli::commands::monitor {

namespace json = core::json;
namespace text = core::text;

namespace {

// A field that is missing, negative, fractional or text reads as 0, so -5 shows as "0 B" while
// 1536 shows as "1.5 KB".
std::string bytes_cell(const json::Value& object, std::string_view key) {
  return size_text(u64_field(object, key));
}

// The label is used only when `program` is no text, such as null or a number; with neither, the
// cell is "-".
std::string program_or_label(const json::Value& entry) {
  if (const std::string* program = text_member(entry, "program")) return *program;
  return output::field_text(entry, "label");
}

std::string direction_cell(const json::Value& entry) {
  const std::string* d = text_member(entry, "direction");
  if (d != nullptr && (*d == "in" || *d == "out")) return *d;
  return "-";
}

// The address decides: without one as text the cell is "-", even if a host is there. "*" is tested
// before the host, so an entry with "*" and a host still reads "(other destinations)".
std::string remote_cell(const json::Value& entry) {
  const std::string* address = text_member(entry, "remote_address");
  if (address == nullptr) return "-";
  if (*address == "*") return "(other destinations)";
  const std::string* host = text_member(entry, "host");
  if (host != nullptr && !host->empty()) return *host + " (" + *address + ")";
  return *address;
}

// Shared end of the commands that change something: adds the reason from the context to the
// params, makes the call, then prints `line`, or the reply itself in JSON mode.
CliStatus done(const CliContext& ctx, const lists::Caller& call, std::string_view method,
               json::Value params, std::string_view line) {
  auto reply = call(method, with_reason(std::move(params), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  output::print_message(ctx.json, *reply, line);
  return {};
}

// A plain read, so it sends no reason even if the context has one. JSON mode prints just the
// `monitor` member, or null when the reply has none.
CliStatus show_state(const CliContext& ctx, const lists::Caller& call) {
  auto reply = call("status", params::empty());
  if (!reply) return std::unexpected(std::move(reply.error()));
  const json::Value& monitor = member_or_null(*reply, "monitor");
  if (ctx.json) {
    output::print_json(true, monitor);
    return {};
  }
  std::string state;
  // Only a JSON true counts, so "true" as text or a missing `monitor` reads as off. `enabled` goes
  // first: a monitor that is off is reported as off, whatever `available` says.
  if (!is_true(member(monitor, "enabled"))) {
    state = "off ('kesp monitor on')";
  } else if (!is_true(member(monitor, "available"))) {
    state = "on, but not available: " + output::field_text(monitor, "reason");
  } else {
    state = "on: traffic is recorded ('kesp traffic', 'kesp connections')";
  }
  output::print_message(false, json::Value(), "network monitor: " + state);
  return {};
}

// The returned caller keeps a reference to ctx and must not outlive it. The overloads below pass
// it as a temporary that is gone once the run returns.
lists::Caller service_caller(const CliContext& ctx) {
  return [&ctx](std::string_view method, const json::Value& p) { return call(ctx, method, p); };
}

}  // namespace

// The order must match the cells in fill_traffic_rows, since headers and cells are paired by
// position alone.
const std::vector<std::string>& traffic_headers() {
  static const std::vector<std::string> kHeaders = {"RECEIVED", "SENT", "CONN", "NOTE", "PROGRAM"};
  return kHeaders;
}

// A value that is no array gives no rows. An element that is no object still gives a row, of "0
// B", "-" and an empty note.
std::vector<std::vector<std::string>> fill_traffic_rows(const json::Value& programs) {
  return array_rows(programs, [](const json::Value& p) {
    return std::vector<std::string>{bytes_cell(p, "received"), bytes_cell(p, "sent"),
                                    output::field_text(p, "connections"),
                                    is_true(member(p, "new")) ? "new" : "", program_or_label(p)};
  });
}

const std::vector<std::string>& connection_headers() {
  static const std::vector<std::string> kHeaders = {"LAST",     "DIR",  "PROTO", "REMOTE", "PORT",
                                                    "RECEIVED", "SENT", "CONN",  "PROGRAM"};
  return kHeaders;
}

// No item is skipped, so the table has as many rows as the count line of run_connections says are
// shown.
std::vector<std::vector<std::string>> fill_connection_rows(const std::vector<json::Value>& items) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const json::Value& c : items) {
    rows.push_back({output::time_field(c, "last"), direction_cell(c),
                    output::field_text(c, "protocol"), remote_cell(c),
                    output::field_text(c, "port"), bytes_cell(c, "received"), bytes_cell(c, "sent"),
                    output::field_text(c, "connections"), program_or_label(c)});
  }
  return rows;
}

// An empty host is still a host and gives an answer with the name ""; only an absent one gives [].
json::Value dns_answers(const std::optional<std::string>& host, const std::string& address) {
  json::Value answers = json::Value::array();
  if (!host) return answers;
  params::Params answer = params::empty();
  params::put_text(answer, "name", *host);
  params::put_text_list(answer, "addresses", {address});
  answers.push_back(std::move(answer));
  return answers;
}

json::Value traffic_params(const Traffic& args) {
  params::Params p = params::empty();
  params::put_u64(p, "hours", args.hours);
  params::put_u64(p, "top", args.top);
  return p;
}

// `now` is passed in, so a period such as 2h is counted back from a time the caller chooses.
CliResult<json::Value> connections_params(const Connections& args, core::time::Timestamp now) {
  std::optional<core::time::Timestamp> since;
  if (args.since) {
    auto t =
        parse_time_arg("--since", *args.since, false, now, core::api::kConnectionsMaxWindowSecs);
    if (!t) return std::unexpected(std::move(t.error()));
    since = *t;
  }
  params::Params p = params::empty();
  // Tests whether the option was given, not whether it holds text: --program "" is sent as "",
  // while an option left out sends no key.
  if (args.program) params::put_text(p, "program", *args.program);
  params::put_opt_time(p, "since", since);
  if (args.text) params::put_text(p, "text", *args.text);
  params::put_bool(p, "internet_only", args.internet);
  params::put_u64(p, "limit", args.limit);
  return p;
}

CliStatus run_traffic(const CliContext& ctx, const Traffic& args, const lists::Caller& call) {
  auto reply = call("traffic.stats", traffic_params(args));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!ctx.json) {
    ctx.monitor_note(*reply);
    output::print_message(
        false, json::Value(),
        text::format("last {} hour(s): {} received, {} sent", output::field_text(*reply, "hours"),
                     bytes_cell(*reply, "received"), bytes_cell(*reply, "sent")));
  }
  const auto rows = fill_traffic_rows(member_or_null(*reply, "programs"));
  output::print_list(ctx.json, *reply, traffic_headers(), rows);
  if (ctx.json) return {};
  // The reply has no total, so a full list is counted by asking again for the most programs. With
  // 20 rows for a top of 20, a second call with top 200 that returns 120 gives "showing 20 of
  // 120"; a list shorter than `top` needs no second call.
  const ListedCount all =
      count_listed(rows.size(), args.top, kTrafficMaxTop,
                   Listing{"traffic.stats", traffic_params(args), "top", "programs"}, call);
  if (auto line = shown_of_text(rows.size(), 0, all,
                                MoreHint{"--top", kTrafficMaxTop, "--hours narrows the period"})) {
    output::print_message(false, json::Value(), *line);
  }
  return {};
}

CliStatus run_connections(const CliContext& ctx, const Connections& args, const lists::Caller& call,
                          const Clock& now) {
  auto params = connections_params(args, now());
  if (!params) return std::unexpected(std::move(params.error()));
  auto reply = call("connections.list", *params);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Called without a check of ctx.json, as the note stays silent in JSON mode.
  ctx.monitor_note(*reply);
  const std::vector<json::Value> items = output::reply_items(*reply);
  output::print_list(ctx.json, *reply, connection_headers(), fill_connection_rows(items));
  if (ctx.json) return {};
  const MoreHint hint{"--limit", core::api::kConnectionsMaxLimit,
                      "--since, --program and --text narrow them"};
  // This reply carries its own total, so no second call is made. A total that is missing or no
  // number reads as 0 and gives no line.
  if (auto line =
          shown_of_text(items.size(), 0, ListedCount{u64_field(*reply, "total"), false}, hint)) {
    output::print_message(false, json::Value(), *line);
  }
  return {};
}

CliStatus run_monitor(const CliContext& ctx, const MonitorArgs& args, const lists::Caller& call) {
  if (!args.command) return show_state(ctx, call);
  switch (*args.command) {
    case MonitorCommand::On:
    case MonitorCommand::Off: {
      // On and off are one method that differs in the flag sent.
      const bool on = *args.command == MonitorCommand::On;
      params::Params p = params::empty();
      params::put_bool(p, "enabled", on);
      return done(
          ctx, call, "settings.set_monitor", std::move(p),
          on ? "network monitor on" : "network monitor off; the history stays until it expires");
    }
    case MonitorCommand::Clear:
      return done(ctx, call, "monitor.clear", params::empty(), "network monitor history deleted");
  }
  return {};
}

CliStatus run_traffic(const CliContext& ctx, const args::Matches& traffic) {
  auto args = Traffic::from_matches(traffic);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  return run_traffic(ctx, *args, service_caller(ctx));
}

CliStatus run_connections(const CliContext& ctx, const args::Matches& connections) {
  auto args = Connections::from_matches(connections);
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  // The clock goes along as a function and is read when the params are built.
  return run_connections(ctx, *args, service_caller(ctx), core::time::Timestamp::now);
}

CliStatus run_monitor(const CliContext& ctx, const args::Matches& monitor) {
  auto args = MonitorArgs::from_matches(monitor);
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  return run_monitor(ctx, *args, service_caller(ctx));
}

}  // namespace kesp::cli::commands::monitor
