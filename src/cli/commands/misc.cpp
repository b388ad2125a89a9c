/*
 * Carries out the alerts, audit, settings, mcp and enable commands of the command line. The run_
 * functions turn parsed matches into typed arguments and pass them on with a caller bound to the
 * context; the functions behind them build parameters, call the service by method name and print
 * the reply. An error from a call is returned at once, before anything is printed for it. Requests
 * that change a setting or acknowledge alerts go through with_reason(), while plain reads do not.
 * The mcp setup branch is the exception: it never uses the caller and works on the local client
 * programs through a Host.
 */
#include "cli/commands/misc.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/commands/ids.hpp"
#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/audit/audit_log.hpp"
#include "core/text/format.hpp"
#include "core/time/time_arg.hpp"

namespace kesp::cli::commands::misc {

namespace json = core::json;
namespace text = core::text;
namespace ms = windows::mcp_setup;

namespace {

// Used both when no path is known and when the path to register is not a regular file.
constexpr std::string_view kCannotLocateServer = "cannot locate kesp-mcp.exe";

// An error wins over everything: a state that cannot be read is not "not installed".
std::string status_text(const ms::McpClientStatus& s) {
  if (s.error) return text::format("unknown ({})", output::safe(*s.error));
  if (!s.available) return "not installed";
  return s.registered ? "registered" : "not registered";
}

// The colon is always written: kind "a" and name "b" give "a:b".
std::string client_cell(const json::Value& entry) {
  const json::Value& client = member_or_null(entry, "client");
  return output::field_text(client, "kind") + ":" + output::field_text(client, "name");
}

// Unlike client_cell(), the colon appears only together with an id: type "rule" with id "7" gives
// "rule:7", without an id just "rule".
std::string object_cell(const json::Value& entry) {
  const json::Value& object = member_or_null(entry, "object");
  std::string cell = output::field_text(object, "type");
  if (const std::string* id = text_member(object, "id")) cell += ":" + *id;
  return cell;
}

// The service methods that flip one switch here all take it under the same key, "enabled", so the
// method name alone decides which switch is meant.
json::Value flag_params(bool enabled) {
  params::Params p = params::empty();
  params::put_bool(p, "enabled", enabled);
  return p;
}

// The line states the new condition as a fact, so it is printed only once the service has replied
// without an error.
CliStatus set_flag(const CliContext& ctx, const lists::Caller& call, std::string_view method,
                   bool enabled, std::string_view line) {
  auto reply = call(method, with_reason(flag_params(enabled), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  output::print_message(ctx.json, *reply, line);
  return {};
}

// The switches (MCP enabled, MCP write enabled) a level stands for; the parser admits only the
// three words.
std::pair<bool, bool> level_switches(const std::string& level) {
  // The second value is not acted on for "off": access() leaves the write switch alone when MCP is
  // to be off.
  if (level == "off") return {false, false};
  if (level == "read") return {true, false};
  return {true, true};
}

std::string_view level_line(const std::string& level) {
  if (level == "off") return "MCP access is off: kesp refuses its MCP server kesp-mcp";
  if (level == "read") return "MCP access is read-only";
  return "MCP access is read and write";
}

// The two switches as the service reports them. Anything but an explicit false counts as on. The
// write switch is read as stored, also while MCP is off: turning MCP on again brings a stored
// write switch back with it.
struct McpSwitches {
  bool enabled = true;
  bool write = false;

  // The two tests lean in opposite directions. A missing mcp_enabled counts as on, but write needs
  // an explicit true, so a reply with neither member reads as level "read".
  explicit McpSwitches(const json::Value& reply)
      : enabled(!is_false(member(reply, "mcp_enabled"))),
        write(is_true(member(reply, "mcp_write_enabled"))) {}

  // Enabled is tested first, so a stored write switch does not show while MCP is off: enabled
  // false with write true is "off". to_value() still reports both switches.
  [[nodiscard]] std::string level() const {
    if (!enabled) return "off";
    return write ? "write" : "read";
  }
  [[nodiscard]] json::Value to_value() const {
    json::Value v = json::Value::object();
    v["mcp_enabled"] = enabled;
    v["mcp_write_enabled"] = write;
    return v;
  }
};

// Starts with a semicolon because it is appended to a finished message about the write switch.
constexpr std::string_view kWhileOff =
    "; MCP access is off, so kesp refuses kesp-mcp all the same ('kesp mcp access write' turns "
    "both on)";

CliResult<McpSwitches> read_switches(const lists::Caller& call) {
  auto status = call("status", params::empty());
  if (!status) return std::unexpected(std::move(status.error()));
  return McpSwitches(*status);
}

// Without a state this only reads and reports. With one it sets the write switch alone and never
// turns MCP itself on, which is why both paths may add kWhileOff.
CliStatus mcp_write(const CliContext& ctx, const std::optional<std::string>& state,
                    const lists::Caller& call) {
  if (!state) {
    auto now = read_switches(call);
    if (!now) return std::unexpected(std::move(now.error()));
    std::string line = now->write ? "MCP write access is allowed" : "MCP write access is forbidden";
    if (now->write && !now->enabled) line += kWhileOff;
    output::print_message(ctx.json, now->to_value(), line);
    return {};
  }
  // Any word other than "on" means off here, so this relies on the parser to have refused others.
  const bool on = *state == "on";
  auto reply = call("settings.set_mcp_write", with_reason(flag_params(on), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  std::string line = on ? "MCP write access is now allowed" : "MCP write access is now forbidden";
  // Judged from the reply to the change itself, which saves a second status call.
  if (on && !McpSwitches(*reply).enabled) line += kWhileOff;
  output::print_message(ctx.json, *reply, line);
  return {};
}

// Reads the current switches first and sends only what differs from the wanted level. With enabled
// false and write true stored, "read" first turns MCP on; if the reply still says write is true, a
// second call turns write off. If the first reply already says write is false, the second call is
// skipped.
CliStatus access(const CliContext& ctx, const std::optional<std::string>& wanted,
                 const lists::Caller& call) {
  auto now = read_switches(call);
  if (!now) return std::unexpected(std::move(now.error()));
  if (!wanted) {
    output::print_message(ctx.json, now->to_value(), level_line(now->level()));
    return {};
  }
  const std::string& level = *wanted;
  const auto [want_enabled, want_write] = level_switches(level);
  const bool enabled = now->enabled;
  bool write = now->write;
  // Starts as the state just read, so JSON output has both switches even when no call follows.
  // Each change replaces it with its own reply, and the last one is printed.
  json::Value outcome = now->to_value();
  bool changed = false;
  if (enabled != want_enabled) {
    auto reply = call("settings.set_mcp_enabled", with_reason(flag_params(want_enabled), ctx));
    if (!reply) return std::unexpected(std::move(reply.error()));
    // The service may change the write switch with it; what it says now is what counts.
    write = is_true(member(*reply, "mcp_write_enabled"));
    outcome = std::move(*reply);
    changed = true;
  }
  // Skipped for "off", so a stored write switch survives and counts again once MCP is turned back
  // on. "off" while MCP is already off is therefore unchanged, whatever the write switch says.
  if (want_enabled && write != want_write) {
    auto reply = call("settings.set_mcp_write", with_reason(flag_params(want_write), ctx));
    if (!reply) return std::unexpected(std::move(reply.error()));
    outcome = std::move(*reply);
    changed = true;
  }
  const std::string_view line = level_line(level);
  output::print_message(ctx.json, outcome,
                        changed ? std::string(line) : text::format("{} (unchanged)", line));
  return {};
}

// The returned function holds a reference to ctx and must not outlive it. The run_ functions keep
// to this by using it only within their own call.
lists::Caller service_caller(const CliContext& ctx) {
  return [&ctx](std::string_view method, const json::Value& p) { return call(ctx, method, p); };
}

}  // namespace

// The order must match the cells pushed in fill_alert_rows(), since nothing but position ties a
// cell to its heading. The list is built once and lives until the program ends, so the returned
// reference stays valid.
const std::vector<std::string>& alert_headers() {
  static const std::vector<std::string> kHeaders = {"ID", "TIME", "KIND", "STATE", "MESSAGE"};
  return kHeaders;
}

std::vector<std::vector<std::string>> fill_alert_rows(const std::vector<json::Value>& items) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const json::Value& a : items) {
    rows.push_back({output::field_text(a, "id"), output::time_field(a, "time"),
                    output::field_text(a, "kind"), output::field_text(a, "state"),
                    output::field_text(a, "message")});
  }
  return rows;
}

const std::vector<std::string>& audit_headers() {
  static const std::vector<std::string> kHeaders = {"TIME", "CLIENT", "ACTION", "OBJECT", "REASON"};
  return kHeaders;
}

// Gives five cells per entry in the order of audit_headers(); CLIENT and OBJECT are each joined
// from a nested object.
std::vector<std::vector<std::string>> fill_audit_rows(const std::vector<json::Value>& items) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const json::Value& e : items) {
    rows.push_back({output::time_field(e, "time"), client_cell(e), output::field_text(e, "action"),
                    object_cell(e), output::field_text(e, "reason")});
  }
  return rows;
}

// Turns the arguments into the request without calling the service, so a bad time ends the command
// early. Both bounds are resolved against the same now; reading the clock twice could shift
// relative times against each other.
CliResult<json::Value> audit_params(const AuditArgs& args, core::time::Timestamp now) {
  std::optional<core::time::Timestamp> since;
  std::optional<core::time::Timestamp> until;
  if (args.since) {
    // Only the lower bound is given the retention period; --until passes nullopt in that place.
    auto t = parse_time_arg("--since", *args.since, false, now, core::audit::kRetentionSecs);
    if (!t) return std::unexpected(std::move(t.error()));
    since = *t;
  }
  if (args.until) {
    auto t = parse_time_arg("--until", *args.until, true, now, std::nullopt);
    if (!t) return std::unexpected(std::move(t.error()));
    until = *t;
  }
  // The order can be checked only when both bounds are given; one alone leaves the range open on
  // the other side.
  if (since && until) {
    if (auto refusal = core::time::since_after_until({"--since", *args.since, *since},
                                                     {"--until", *args.until, *until})) {
      return std::unexpected(CliError::usage(output::safe(*refusal)));
    }
  }
  params::Params p = params::empty();
  params::put_opt_time(p, "since", since);
  params::put_opt_time(p, "until", until);
  params::put_opt_u64(p, "limit", args.limit);
  if (args.action) params::put_text(p, "action", *args.action);
  // The option is called client, but the request field is client_kind: it concerns the part before
  // the colon in the CLIENT column.
  if (args.client) params::put_text(p, "client_kind", *args.client);
  return p;
}

// Without a subcommand this lists alerts, only open ones unless --all is given. With one it
// acknowledges a single alert or all of them.
CliStatus alerts(const CliContext& ctx, const AlertsArgs& args, const lists::Caller& call) {
  if (!args.command) {
    params::Params p = params::empty();
    params::put_text(p, "state", args.all ? "all" : "open");
    auto reply = call("alerts.list", p);
    if (!reply) return std::unexpected(std::move(reply.error()));
    output::print_list(ctx.json, *reply, alert_headers(),
                       fill_alert_rows(output::reply_items(*reply)));
    return {};
  }
  const AlertsCommand::Ack& ack = *args.command;
  // Refused before any call, so acknowledging everything always takes an explicit --all.
  if (!ack.id && !ack.all) return std::unexpected(CliError::usage("give an alert id or --all"));
  // The service reads the id as a UUID and would answer with its parser's words.
  params::Params p = params::empty();
  if (ack.id) {
    // The request carries the resolved id rather than the typed one, and a failure here ends the
    // command before anything is acknowledged.
    auto id = resolve_id(IdKind::Alert, *ack.id, call);
    if (!id) return std::unexpected(std::move(id.error()));
    params::put_text(p, "id", *id);
  }
  params::put_bool(p, "all", ack.all);
  auto reply = call("alerts.ack", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The number comes from the reply, not from the request, so with --all it tells how many alerts
  // the service reports as acknowledged.
  output::print_message(
      ctx.json, *reply,
      text::format("acknowledged {} alert(s)", output::field_text(*reply, "acknowledged")));
  return {};
}

// The clock comes in as a function, so a test can fix the time that relative bounds are measured
// from.
CliStatus audit(const CliContext& ctx, const AuditArgs& args, const lists::Caller& call,
                const Clock& now) {
  auto p = audit_params(args, now());
  if (!p) return std::unexpected(std::move(p.error()));
  auto reply = call("audit.list", *p);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Kept as a vector of its own, because the reply is moved away when the list is printed while
  // the row count and the rows still need the items.
  const std::vector<json::Value> items = output::reply_items(*reply);
  // The default limit stands in when none was given, so the number of items can be compared with a
  // real limit. The parameters are moved into the listing, so p must not be used after this; the
  // audit.list call above has to come first.
  const ListedCount all =
      count_listed(items.size(), args.limit.value_or(core::audit::kDefaultLimit),
                   core::audit::kMaxLimit, Listing{"audit.list", std::move(*p)}, call);
  print_counted_list(
      ctx.json, std::move(*reply), audit_headers(), fill_audit_rows(items), all,
      MoreHint{"--limit", core::audit::kMaxLimit, "--since and --until narrow the time"});
  return {};
}

CliStatus settings(const CliContext& ctx, const lists::Caller& call) {
  auto reply = call("settings.get", params::empty());
  if (!reply) return std::unexpected(std::move(reply.error()));
  // JSON output passes the reply on untouched for programs to read; only the plain form has
  // learning_until put through with_time_texts().
  output::print_json(ctx.json,
                     ctx.json ? *reply : output::with_time_texts(*reply, {"learning_until"}));
  return {};
}

CliStatus mcp(const CliContext& ctx, const McpCommand& command, const lists::Caller& call) {
  if (const auto* w = std::get_if<McpCommand::Write>(&command.value)) {
    return mcp_write(ctx, w->state, call);
  }
  if (const auto* a = std::get_if<McpCommand::Access>(&command.value)) {
    return access(ctx, a->level, call);
  }
  // Setup is what remains after the two checks above. Another alternative in the variant needs its
  // own branch before this line, or std::get throws.
  return mcp_setup(ctx, std::get<McpCommand::Setup>(command.value));
}

// Supplies the real server path and a default Host; the tests call mcp_setup_with() with their
// own.
CliStatus mcp_setup(const CliContext& ctx, const McpCommand::Setup& setup) {
  return mcp_setup_with(ctx, setup, ms::mcp_server_path(), ms::Host{});
}

// The order of the checks sets the rules: a missing path refuses every request, even status;
// status then answers without looking at the file; and only registering demands that the file
// exists, so an entry can still be removed after the program is gone.
CliStatus mcp_setup_with(const CliContext& ctx, const McpCommand::Setup& setup,
                         const std::optional<std::string>& server_path, const ms::Host& host) {
  if (!server_path) return std::unexpected(CliError::local(std::string(kCannotLocateServer)));
  if (setup.client == "status") {
    // Both clients are queried before anything is printed, and a client that cannot be read shows
    // up in its own entry instead of failing the command.
    const ms::McpClientStatus code = ms::claude_code_status(host);
    const ms::McpClientStatus desktop = ms::claude_desktop_status(host);
    if (ctx.json) {
      json::Value v = json::Value::object();
      v["kesp_mcp"] = *server_path;
      v["claude_code"] = ms::to_value(code);
      v["claude_desktop"] = ms::to_value(desktop);
      output::print_json(true, v);
      return {};
    }
    // The values line up in one column: "Claude Desktop:" is exactly 15 characters, plus one space
    // makes 16, and "kesp-mcp:" has 9 followed by 7 spaces. A longer label means changing all
    // three lines.
    output::out() << "kesp-mcp:       " << output::safe(*server_path) << "\n"
                  << text::format("{:<15} {}", "Claude Code:", status_text(code)) << "\n"
                  << text::format("{:<15} {}", "Claude Desktop:", status_text(desktop)) << "\n";
    return {};
  }
  // Registering hands the path to a client that starts it later: it must name the program.
  if (!setup.remove && !ms::is_regular_file(*server_path))
    return std::unexpected(CliError::local(std::string(kCannotLocateServer)));
  if (setup.client == "claude-code") {
    auto done = setup.remove ? ms::claude_code_unregister(host)
                             : ms::claude_code_register(*server_path, host);
    if (!done) return std::unexpected(CliError::local(std::move(done.error())));
    json::Value v = json::Value::object();
    // What the claude program printed is passed on as the message, in both output forms.
    v["output"] = *done;
    output::print_message(ctx.json, v, *done);
    return {};
  }
  // Every client word other than "status" and "claude-code" ends up here as Claude Desktop, so a
  // new client needs its branch above this point.
  if (setup.remove) {
    // The result has two layers: an error means the removal failed, while a plain false means
    // there was no entry, which still counts as success.
    auto removed = ms::claude_desktop_unregister(host);
    if (!removed) return std::unexpected(CliError::local(std::move(removed.error())));
    json::Value v = json::Value::object();
    v["removed"] = *removed;
    output::print_message(ctx.json, v,
                          *removed ? "removed kesp from Claude Desktop; restart Claude Desktop"
                                   : "kesp was not registered in Claude Desktop");
    return {};
  }
  // On success this yields the path of the configuration file that was changed, which the message
  // and the JSON both name.
  auto file = ms::claude_desktop_register(*server_path, host);
  if (!file) return std::unexpected(CliError::local(std::move(file.error())));
  json::Value v = json::Value::object();
  v["file"] = *file;
  output::print_message(ctx.json, v,
                        text::format("added kesp to {}; restart Claude Desktop to use it", *file));
  return {};
}

CliStatus enable(const CliContext& ctx, const lists::Caller& call) {
  return set_flag(ctx, call, "service.set_enabled", true,
                  "kesp is enabled; rules are re-applied and programs re-scanned");
}

CliStatus run_alerts(const CliContext& ctx, const args::Matches& m) {
  auto args = AlertsArgs::from_matches(m);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  return alerts(ctx, *args, service_caller(ctx));
}

CliStatus run_audit(const CliContext& ctx, const args::Matches& m) {
  auto args = AuditArgs::from_matches(m);
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  // Passes the clock function itself, not a time; audit() calls it once when it builds the
  // request.
  return audit(ctx, *args, service_caller(ctx), core::time::Timestamp::now);
}

CliStatus run_settings(const CliContext& ctx) { return settings(ctx, service_caller(ctx)); }

// Builds the service caller for setup as well, although that branch does not use it; creating it
// makes no call.
CliStatus run_mcp(const CliContext& ctx, const args::Matches& m) {
  auto command = McpCommand::from_matches(m);
  if (!command) return std::unexpected(CliError::usage(command.error().message));
  return mcp(ctx, *command, service_caller(ctx));
}

CliStatus run_enable(const CliContext& ctx) { return enable(ctx, service_caller(ctx)); }

}  // namespace kesp::cli::commands::misc
