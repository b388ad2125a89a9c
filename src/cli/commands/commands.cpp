/*
 * Runs the chosen command and gives the handlers their common way to talk to the service. run
 * picks the handler by TopCommand; a handler such as status sends its request through call, which
 * ends in call_with: check the pipe name, connect, say hello, send one request. A failure at any
 * of these steps comes back as a CliError, and a service's refusal of a field first passes through
 * in_option_words so that it names what the user typed. The remaining functions turn typed
 * durations and times into values and prepare params and replies.
 */
#include "cli/commands/commands.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "cli/commands/dev.hpp"
#include "cli/commands/guard.hpp"
#include "cli/commands/hashes.hpp"
#include "cli/commands/insights.hpp"
#include "cli/commands/lists.hpp"
#include "cli/commands/misc.hpp"
#include "cli/commands/monitor.hpp"
#include "cli/commands/notifications.hpp"
#include "cli/commands/profile.hpp"
#include "cli/commands/program.hpp"
#include "cli/commands/reset.hpp"
#include "cli/commands/rules.hpp"
#include "cli/commands/service.hpp"
#include "cli/commands/shared.hpp"
#include "cli/commands/wildcards.hpp"
#include "cli/output.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/time/time_arg.hpp"
#include "ipc/pipe_name.hpp"

namespace kesp::cli::commands {

namespace json = core::json;
namespace text = core::text;

namespace {

// Reports a command that parses but has no handler in run, as a local error that involves no
// service call.
CliStatus not_built(TopCommand command) {
  return std::unexpected(CliError::local(text::format(
      "the '{}' command is not part of this build of kesp yet", top_command_name(command))));
}

CliStatus status(const CliContext& ctx) {
  auto reply = call(ctx, "status", json::Value::object());
  if (!reply) return std::unexpected(std::move(reply.error()));
  // With --json the reply is printed as the service sent it; only the text form gets its times
  // rewritten, so scripts keep the raw values.
  output::print_json(ctx.json, ctx.json ? *reply : status_for_text(std::move(*reply)));
  return {};
}

}  // namespace

json::Value status_for_text(json::Value reply) {
  reply = output::with_time_texts(std::move(reply), {"last_reconcile", "learning_until"});
  // The time of the profile return sits one level deeper, so the nested object is converted on its
  // own. The test for the key comes first because at() needs one that exists.
  if (reply.is_object() && reply.contains("profile_return"))
    reply.at("profile_return") = output::with_time_texts(reply.at("profile_return"), {"at"});
  return reply;
}

// Expects the matches of the chosen command's own level, as read_cli stores them in Cli::matches,
// not those of the root.
CliStatus run(const CliContext& ctx, TopCommand command, const args::Matches& matches) {
  switch (command) {
    case TopCommand::Status:
      return status(ctx);
    case TopCommand::Rules:
      return rules::run(ctx, matches);
    case TopCommand::Wildcards:
      return wildcards::run(ctx, matches);
    case TopCommand::Profile:
      return profile::run(ctx, matches);
    case TopCommand::Guard:
      return guard::run(ctx, matches);
    case TopCommand::Notifications:
      return profile::run_notifications(ctx, matches);
    case TopCommand::Lists:
      return lists::run(ctx, matches);
    case TopCommand::Hashes:
      return hashes::run(ctx, matches);
    case TopCommand::Blocked:
      return insights::run(ctx, matches);
    case TopCommand::Program:
      return program::run(ctx, matches);
    case TopCommand::Traffic:
      return monitor::run_traffic(ctx, matches);
    case TopCommand::Connections:
      return monitor::run_connections(ctx, matches);
    case TopCommand::Monitor:
      return monitor::run_monitor(ctx, matches);
    case TopCommand::Dev:
      return dev::run(ctx, matches);
    case TopCommand::Alerts:
      return misc::run_alerts(ctx, matches);
    case TopCommand::Audit:
      return misc::run_audit(ctx, matches);
    case TopCommand::Settings:
      return misc::run_settings(ctx);
    case TopCommand::Mcp:
      return misc::run_mcp(ctx, matches);
    case TopCommand::Enable:
      return misc::run_enable(ctx);
    case TopCommand::Reset:
      return reset::run_command(ctx, matches);
    case TopCommand::Service:
      return service::run(ctx, matches);
    // Each current enumerator has a case above. One added without a case would still compile and
    // end here with the error of not_built.
    default:
      return not_built(command);
  }
}

// Takes the result by value so that an open client can be moved out to the caller.
CliResult<ipc::Client> unreachable_error(std::expected<ipc::Client, ipc::ConnectError> opened) {
  if (opened) return std::move(*opened);
  // Refers into `opened`, which lives until the function returns, so the texts built below may use
  // it.
  const std::string& pipe = opened.error().pipe;
  std::string message =
      text::format("kesp service is not reachable on pipe '{}': {}", pipe, opened.error().message);
  // A busy service runs: starting one would not help.
  if (opened.error().message == ipc::busy_error().message)
    return std::unexpected(CliError::unavailable(std::move(message)));
  // The installed service serves the default pipe; any other is one started by hand.
  std::string hint =
      pipe == core::api::kDefaultPipeName
          ? std::string("start it in an elevated shell: kesp service start")
          : text::format("start a service on this pipe: kesp-service run --console --pipe {}",
                         pipe);
  return std::unexpected(CliError::unavailable(std::move(message), std::move(hint)));
}

namespace {

// The calls whose fields the command line sets from options of the same name ("local_ports" from
// --local-ports), and the fields whose option is named otherwise.
constexpr std::array<std::string_view, 8> kOptionMethods = {
    "rules.create", "rules.update",    "wildcards.create",           "wildcards.update",
    "lists.add",    "lists.configure", "notifications.set_learning", "profile.set"};
struct NamedOtherwise {
  std::string_view method;  // empty: any of kOptionMethods
  std::string_view field;
  // Empty: no option stands for the field, and the error keeps its wire name.
  std::string_view option;
};
// The first row that fits wins. A row with a method applies to that method alone: "minutes" is
// --for in profile.set, but would become --minutes in rules.create.
constexpr std::array<NamedOtherwise, 6> kNamedOtherwise = {{
    {"", "expires_in_secs", "--for"},
    {"profile.set", "minutes", "--for"},
    {"", "interval_hours", "--interval"},
    {"wildcards.create", "pattern", "<PATTERN>"},
    {"lists.add", "url", "<URL>"},
    {"", "id", ""},  // a positional the user typed as such
}};

// Finds the option for a wire field, or nothing when the error should stay as it is. For example,
// "pattern" gives <PATTERN> in wildcards.create but --pattern in wildcards.update, which has no
// row in the table and takes the general rule below.
std::optional<std::string> option_of(std::string_view method, std::string_view field) {
  if (std::find(kOptionMethods.begin(), kOptionMethods.end(), method) == kOptionMethods.end())
    return std::nullopt;
  for (const NamedOtherwise& n : kNamedOtherwise) {
    if ((n.method.empty() || n.method == method) && n.field == field) {
      if (n.option.empty()) return std::nullopt;
      return std::string(n.option);
    }
  }
  // The general rule: two dashes in front, and underscores become dashes.
  std::string option = "--" + std::string(field);
  std::replace(option.begin(), option.end(), '_', '-');
  return option;
}

}  // namespace

core::api::KespError in_option_words(std::string_view method, core::api::KespError e) {
  const json::Value* field = member(e.details, "field");
  if (field == nullptr || !field->is_string()) return e;
  // A copy is needed, because `field` points into e.details, and adding "option" there below may
  // move its members.
  const std::string name = field->get<std::string>();
  auto option = option_of(method, name);
  if (!option) return e;
  // The space after the name makes sure that a whole word matches: the field "url" does not touch
  // a message that begins with "urls". For profile.set, "minutes is too large" becomes "--for is
  // too large".
  if (e.message.starts_with(name + " ")) e.message.replace(0, name.size(), *option);
  e.details["option"] = *option;
  return e;
}

CliResult<json::Value> call_with(const CliContext& ctx, std::string_view method,
                                 const json::Value& params, const ipc::PipeOpener& open,
                                 const ipc::Sleeper& sleep,
                                 std::optional<std::chrono::milliseconds> limit) {
  // A pipe name becomes part of a path; one that is no plain name is a wrong argument.
  if (auto st = ipc::validate_pipe_name(ctx.pipe); !st) {
    return std::unexpected(CliError::usage(st.error().message));
  }
  auto client = unreachable_error(ipc::Client::connect_with(ctx.pipe, open, sleep));
  if (!client) return std::unexpected(std::move(client.error()));
  // Set before the hello, so that the limit covers both exchanges. It applies to each one
  // separately and not to the connecting before it: with 2 s, the hello and the request may
  // together take almost 4 s.
  client->set_exchange_limit(limit);
  if (auto h = client->hello(core::model::ClientKind::Cli, ctx.client_name); !h) {
    // Turned away on every attempt: as a pipe that stayed busy while opening.
    if (ipc::is_busy_error(h.error())) {
      // Wrapped as a ConnectError to get the same wording as a failed opening. The hint is left
      // out only if the message equals that of busy_error, since unreachable_error compares the
      // texts.
      return std::unexpected(
          unreachable_error(std::unexpected(ipc::ConnectError{ctx.pipe, h.error().message}))
              .error());
    }
    return std::unexpected(CliError::service(std::move(h.error())));
  }
  // Sent only after an accepted hello. The client is local to this function, so each call needs a
  // new connection.
  auto reply = client->call(method, params);
  if (!reply)
    return std::unexpected(CliError::service(in_option_words(method, std::move(reply.error()))));
  return std::move(*reply);
}

CliResult<json::Value> call(const CliContext& ctx, std::string_view method,
                            const json::Value& params) {
  // Uses the real pipe and a real sleep, and passes no limit for the exchanges.
  return call_with(ctx, method, params, ipc::open_pipe_once,
                   [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

CliResult<json::Value> call_within(const CliContext& ctx, std::string_view method,
                                   const json::Value& params, std::chrono::milliseconds limit) {
  return call_with(
      ctx, method, params, ipc::open_pipe_once,
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, limit);
}

json::Value with_reason(json::Value params, const CliContext& ctx) {
  // Without --reason the key is absent rather than null. A "reason" already in the params is
  // overwritten, and params that are no object come back unchanged.
  if (params.is_object() && ctx.reason) params["reason"] = *ctx.reason;
  return params;
}

CliError unexpected_response(const json::Error& error) {
  return CliError::local(text::format("unexpected response: {}", error.message));
}

// The examples affect only the error text, not which durations are accepted; a caller with a
// tighter range must check it itself.
CliResult<std::uint64_t> parse_duration(std::string_view raw, std::string_view examples) {
  if (auto seconds = core::time::parse_period(raw)) return *seconds;
  return std::unexpected(CliError::usage(text::format("invalid duration '{}' (use e.g. {})",
                                                      output::safe(text::trim(raw)), examples)));
}

CliResult<core::time::Timestamp> parse_time_arg(std::string_view option, std::string_view t,
                                                bool end_of_day, core::time::Timestamp now,
                                                std::optional<std::int64_t> kept_secs) {
  // Used in the error texts only; the reader below gets the text as typed.
  const std::string shown = output::safe(text::trim(t));
  auto read = core::time::read_time_arg(t, end_of_day, now);
  // Tested before the general failure, which would otherwise report a readable but too long period
  // as an invalid time.
  if (!read && read.error() == core::time::TimeArgFault::BeforeYearZero) {
    return std::unexpected(
        CliError::usage(text::format("{} '{}' reaches back before the year 0000", option, shown)));
  }
  if (!read) {
    return std::unexpected(CliError::usage(text::format("invalid time '{}' for {} (use {})", shown,
                                                        option, core::time::kTimeArgForms)));
  }
  // Only a period is held to the limit; a date or a full time passes whatever its age. With 604800
  // kept seconds, "7d" is equal and passes, while "8d" is 691200 and is refused with "at most 7d".
  // kept_secs must not be negative: the cast would make it a huge number and the check would never
  // apply.
  if (kept_secs && read->period && *read->period > static_cast<std::uint64_t>(*kept_secs)) {
    return std::unexpected(CliError::usage(
        text::format("{} must be at most {}d (got '{}')", option, *kept_secs / 86'400, shown)));
  }
  return read->at;
}

}  // namespace kesp::cli::commands
