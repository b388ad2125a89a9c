/*
 * Turns MCP tool calls into requests to the kesp service, and builds the catalogue that pairs each
 * tool's name, description, kind and input schema with the function that runs it. A body reads the
 * arguments into a typed record, checks them, swaps a short id for the full one where it has one,
 * then builds the params. Reads go out through call_service, writes through call_write with the
 * reason beside the params. Arguments that do not fit their record end as an McpError; an error
 * from the service is an ordinary ToolResult. Program details are the exception, read in this
 * process.
 */
#include "mcp/tools/catalogue.hpp"

#include <utility>

#include "core/api/rule_params.hpp"
#include "core/api/short_id.hpp"
#include "core/json/codec.hpp"
#include "core/text/format.hpp"
#include "core/time/timestamp.hpp"
#include "mcp/tools/params.hpp"
#include "mcp/tools/reading.hpp"
#include "windows/details/details.hpp"

namespace kesp::mcp::tools {

namespace json = core::json;

namespace {

// Absent or null arguments read as an empty object.
template <class T>
std::expected<T, McpError> read_arguments(const ToolContext& ctx) {
  // Static, so that args below can refer to it for the whole call without copying anything; it is
  // const and shared by the calls for the same T.
  static const json::Value kEmpty = json::Value::object();
  const json::Value& args =
      ctx.arguments != nullptr && !ctx.arguments->is_null() ? *ctx.arguments : kEmpty;
  // An empty object is not accepted or refused here: read_record<T> decides whether T can do
  // without its fields, so a tool with required arguments and one without share this path.
  auto record = read_record<T>(args);
  // The failure leaves as an McpError, which the bodies pass on as the unexpected side of
  // ToolOutcome. That keeps it apart from an error ToolResult, which is a normal return value.
  if (!record) return std::unexpected(deserialize_error(record.error().message));
  return std::move(*record);
}

// What the agent left out is sent as null, not left out.
template <class T>
json::Value or_null(const std::optional<T>& v) {
  // Tests whether a value is present, not what it is: an optional holding 0 or false is sent as 0
  // or false, and just the empty one becomes null. With expires_in_secs = 3600 the key holds 3600.
  return v ? json::Value(*v) : json::Value();
}

using core::api::IdKind;

// The arguments of the tools that hold ids, with the tool that lists each kind's ids. Those of
// wildcards in update_wildcard and delete_wildcard are left out: a wildcard is also known by name.
constexpr IdArgument kRuleId{"id", IdKind::Rule, "list_rules"};
constexpr IdArgument kWildcardFilter{"wildcard_id", IdKind::Wildcard, "list_wildcards"};
constexpr IdArgument kWildcardId{"id", IdKind::Wildcard, "list_wildcards"};
constexpr IdArgument kAlertId{"id", IdKind::Alert, "list_alerts"};
constexpr IdArgument kNotificationId{"id", IdKind::Notification, "list_notifications"};

// Puts the id to send in place of an id as the agent gave it: the service knows full ids only,
// so a short id (core/api/short_id) becomes the one full id it stands for; none is E_NOT_FOUND,
// as for a full id, and several are named. The failure is the tool's result.
std::optional<ToolResult> resolve_id(const ToolContext& ctx, const IdArgument& arg,
                                     std::string& id) {
  // The lookup gets two callbacks: one fetches a listing through the same link and peer as the
  // tool call itself, the other turns the lookup's own errors into a tool result. Note the sense
  // of the return value: nullopt means the id is ready to send, a value means the tool must stop
  // and return it.
  auto full = core::api::resolve_id(
      arg.kind, id, arg.listed_by,
      [&ctx](std::string_view method,
             const json::Value& p) -> std::expected<json::Value, ToolResult> {
        ToolResult r = ctx.link.call_service(ctx.peer, method, p);
        // A listing that fails is handed on whole, so the agent sees the service's own error and
        // not a misleading "not found".
        if (r.is_error) return std::unexpected(std::move(r));
        return std::move(r.payload);
      },
      [](const core::api::KespError& e) { return service_error_result(e); });
  if (!full) return std::move(full.error());
  // Written on success only; after a failure the caller's id is still what the agent gave.
  id = std::move(*full);
  return std::nullopt;
}

// For ids that may be absent: no id means no lookup and no failure. The dereferenced id is a plain
// std::string, so the call picks the overload above and does not recurse.
std::optional<ToolResult> resolve_id(const ToolContext& ctx, const IdArgument& arg, Text& id) {
  return id ? resolve_id(ctx, arg, *id) : std::nullopt;
}

// ---- bodies of the tools without arguments: the method with {} ----

template <const std::string_view& Method>
ToolOutcome no_args(const ToolContext& ctx) {
  // ctx.arguments is not read at all, so whatever an agent passes to these tools has no effect on
  // the request.
  return ctx.link.call_service(ctx.peer, Method, json::Value::object());
}

// The method names are named constants because the templates take them by reference: such a
// template argument must be an object with static storage, and a string literal cannot be passed
// directly. delete_tool also relies on their addresses.
constexpr std::string_view kStatus = "status";
constexpr std::string_view kOrphans = "rules.orphans";
constexpr std::string_view kWildcardsList = "wildcards.list";
constexpr std::string_view kProfileGet = "profile.get";
constexpr std::string_view kSettingsGet = "settings.get";
constexpr std::string_view kNotificationsList = "notifications.list";
constexpr std::string_view kGuardList = "guard.list";
constexpr std::string_view kListsList = "lists.list";
constexpr std::string_view kHashesList = "hashes.list";

// ---- read tools: the record's writer gives the params ----

template <class T, const std::string_view& Method>
ToolOutcome read_tool(const ToolContext& ctx) {
  // The agent's JSON is not forwarded as it came. It is read into T and written out again, so the
  // service receives the form that T's writer gives it.
  auto p = read_arguments<T>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  return ctx.link.call_service(ctx.peer, Method, to_value(*p));
}

// The read tools with time arguments: the times are read here, into the one form the service
// takes, so that a refusal names the argument and the forms it takes.
template <class T, const std::string_view& Method>
ToolOutcome timed_read_tool(const ToolContext& ctx) {
  auto p = read_arguments<T>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  // Must come before to_value, since it changes the record in place and the params are written
  // from it. The clock is read once per call, so all times of one call are judged against the same
  // moment.
  if (auto e = resolve_times(*p, core::time::Timestamp::now())) return refused(std::move(*e));
  return ctx.link.call_service(ctx.peer, Method, to_value(*p));
}

constexpr std::string_view kRulesList = "rules.list";
constexpr std::string_view kPreview = "wildcards.preview";
constexpr std::string_view kListsCheck = "lists.check";
constexpr std::string_view kBlockedList = "blocked.list";
constexpr std::string_view kBlockedStats = "blocked.stats";
constexpr std::string_view kTrafficStats = "traffic.stats";
constexpr std::string_view kConnectionsList = "connections.list";
constexpr std::string_view kAlertsList = "alerts.list";
constexpr std::string_view kAuditList = "audit.list";

// Not a read_tool, because wildcard_id may be a short id and has to be replaced in the record
// before the record is written out as params.
ToolOutcome list_rules(const ToolContext& ctx) {
  auto p = read_arguments<ListRulesParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  if (auto failed = resolve_id(ctx, kWildcardFilter, p->wildcard_id)) return std::move(*failed);
  return ctx.link.call_service(ctx.peer, kRulesList, to_value(*p));
}

// A short id can cost a listing call before rules.get. The rule may disappear between the two, so
// the answer to rules.get still decides whether it exists.
ToolOutcome get_rule(const ToolContext& ctx) {
  auto p = read_arguments<IdParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  if (auto failed = resolve_id(ctx, kRuleId, p->id)) return std::move(*failed);
  return ctx.link.call_service(ctx.peer, "rules.get", to_value(*p));
}

// ---- write tools: the reason last; key by key where the service's record would leave out the
// nulls these send ----

// A call that would change nothing is refused before the service, as the command line refuses
// it: the service would still count a revision and log a change.
ToolResult nothing_to_change(std::string_view what, json::Value details) {
  // This is an error result and not an McpError: the arguments were well formed, they just ask for
  // nothing. An empty patch reads "nothing to change: the patch sets no field".
  return error_result("E_INVALID_ARGUMENT", core::text::format("nothing to change: {}", what),
                      std::move(details));
}

// Gives {"field": "patch"}, the same shape get_program_info uses for its path, so an agent can
// find the argument at fault without parsing the message.
json::Value patch_field() {
  json::Value details = json::Value::object();
  details["field"] = "patch";
  return details;
}

// A rule that names neither a program nor a service applies to every program, which an agent
// may not have meant: its result (the rule as the service holds it) says so.
ToolResult with_scope_note(ToolResult r) {
  // Errors and payloads of another shape pass through unchanged; the presence of firewall_name is
  // what marks a payload as a rule.
  if (r.is_error || !r.payload.is_object() || !r.payload.contains("firewall_name")) return r;
  const auto names = [&r](std::string_view key) {
    // A missing key, a null and an empty string all count as naming nothing. So {"program": "",
    // "service": null} gets the note, while a rule with an empty program and a service "Dnscache"
    // does not.
    const auto it = r.payload.find(key);
    return it != r.payload.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
  };
  // Has to run before the payload is moved out below, because the lambda looks into r by
  // reference.
  if (names("program") || names("service")) return r;
  json::Value payload = std::move(r.payload);
  payload["note"] = "the rule names no program or service, so it applies to every program";
  // The result is built again from the extended payload, so whatever success_result makes of a
  // payload takes in the note as well.
  return success_result(std::move(payload));
}

// The note is added to the service's reply, after the rule exists: it informs the agent and does
// not hold back a rule for every program. The reason is no key of params; call_write takes it as
// an argument of its own, here and in the other write tools.
ToolOutcome create_rule(const ToolContext& ctx) {
  auto p = read_arguments<CreateRuleParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  json::Value params = json::Value::object();
  params["spec"] = to_value(p->spec);
  params["expires_in_secs"] = or_null(p->expires_in_secs);
  params["until_restart"] = p->until_restart;
  return with_scope_note(
      ctx.link.call_write(ctx.peer, "rules.create", std::move(params), p->reason));
}

ToolOutcome update_rule(const ToolContext& ctx) {
  auto p = read_arguments<UpdateRuleParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  // The patch's writer decides which keys exist, and an object without keys means the agent set
  // nothing. Checking this before resolve_id refuses the call without asking the service anything.
  json::Value patch = to_value(p->patch);
  if (patch.empty()) return nothing_to_change("the patch sets no field", patch_field());
  if (auto failed = resolve_id(ctx, kRuleId, p->id)) return std::move(*failed);
  // Taken before the patch is moved into params, after which it could no longer be asked. The test
  // is for the key and not its value, so a patch that clears the program counts too. A patch that
  // touches neither key returns without the note, even if the rule applies to every program.
  const bool scope_changed = patch.contains("program") || patch.contains("service");
  json::Value params = json::Value::object();
  params["id"] = p->id;
  params["patch"] = std::move(patch);
  // Sent as null when the agent names no revision, so the service sees the key in both cases.
  params["expected_revision"] = or_null(p->expected_revision);
  ToolResult r = ctx.link.call_write(ctx.peer, "rules.update", std::move(params), p->reason);
  return scope_changed ? with_scope_note(std::move(r)) : r;
}

constexpr std::string_view kRulesDelete = "rules.delete";
constexpr std::string_view kWildcardsDelete = "wildcards.delete";

// One body for rules, wildcards and own filter lists. Rule and wildcard ids go through resolve_id
// first; the id of a filter list is sent exactly as given.
template <const std::string_view& Method>
ToolOutcome delete_tool(const ToolContext& ctx) {
  auto p = read_arguments<DeleteParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  // Compares addresses, not text, so the choice is made at compile time. It holds only for these
  // very constants: a second constant that also spells "rules.delete" would compile and skip the
  // lookup. A new delete method with short ids needs its own place in this condition and in the
  // choice of IdArgument below.
  if constexpr (&Method == &kRulesDelete || &Method == &kWildcardsDelete) {
    if (auto failed = resolve_id(ctx, &Method == &kRulesDelete ? kRuleId : kWildcardId, p->id))
      return std::move(*failed);
  }
  // Two types share this name. The tool's record read above also carries the reason, while the
  // service's record built here is given the id and an empty second member.
  return ctx.link.call_write(
      ctx.peer, Method, json::to_value(core::api::DeleteParams{p->id, std::nullopt}), p->reason);
}

constexpr std::string_view kListsRemove = "lists.remove";

// For writes that offer no choice: the method is sent with {} and the record is read for the
// reason alone.
template <const std::string_view& Method>
ToolOutcome reason_tool(const ToolContext& ctx) {
  auto p = read_arguments<ReasonParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  return ctx.link.call_write(ctx.peer, Method, json::Value::object(), p->reason);
}

constexpr std::string_view kCleanup = "rules.cleanup_orphans";
constexpr std::string_view kProfileRelease = "profile.release";
constexpr std::string_view kMonitorClear = "monitor.clear";

template <const std::string_view& Method>
ToolOutcome flag_tool(const ToolContext& ctx) {
  auto p = read_arguments<SetFlagParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  // Sends the wanted state and not a toggle, so repeating the call asks for the same thing again.
  json::Value params = json::Value::object();
  params["enabled"] = p->enabled;
  return ctx.link.call_write(ctx.peer, Method, std::move(params), p->reason);
}

constexpr std::string_view kSetMonitor = "settings.set_monitor";
constexpr std::string_view kSetNotifications = "settings.set_notifications";

// The whole new list, never one entry.
template <class T, const std::string_view& Method>
ToolOutcome exceptions_tool(const ToolContext& ctx) {
  auto p = read_arguments<T>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  json::Value params = json::Value::object();
  params["exceptions"] = json::to_value(p->exceptions);
  return ctx.link.call_write(ctx.peer, Method, std::move(params), p->reason);
}

constexpr std::string_view kListExceptions = "lists.set_exceptions";
constexpr std::string_view kNotifyExceptions = "notifications.set_exceptions";

// Both keys always: the service tells what an id, all=true, both or neither mean.
ToolOutcome ack_alerts(const ToolContext& ctx) {
  auto p = read_arguments<AckParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  // Runs whatever the value of all, so an id that cannot be resolved ends the call even with
  // all=true. Without an id the lookup is skipped and {"id": null, "all": true} is sent.
  if (auto failed = resolve_id(ctx, kAlertId, p->id)) return std::move(*failed);
  json::Value params = json::Value::object();
  params["id"] = or_null(p->id);
  params["all"] = p->all;
  return ctx.link.call_write(ctx.peer, "alerts.ack", std::move(params), p->reason);
}

ToolOutcome decide_notification(const ToolContext& ctx) {
  auto p = read_arguments<DecideParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  // Comes before any params are built: if the id stands for no notification or for several, the
  // call ends here and no decision is sent.
  if (auto failed = resolve_id(ctx, kNotificationId, p->id)) return std::move(*failed);
  json::Value params = json::Value::object();
  params["id"] = p->id;
  params["decision"] = to_value(p->decision);
  params["duration"] = to_value(p->duration);
  params["service"] = or_null(p->service);
  return ctx.link.call_write(ctx.peer, "notifications.decide", std::move(params), p->reason);
}

// The service's advice names the wire field; a tool is confirmed by its argument.
ToolResult with_argument_advice(ToolResult r) {
  // Only one error is reworded, the one for an unconfirmed broad pattern; successes and other
  // errors go back as they came.
  if (!r.is_error || !r.payload.is_object()) return r;
  const auto code = r.payload.find("code");
  const auto message = r.payload.find("message");
  // Taken from the error code table, so the comparison and the rebuilt result use the same text as
  // the service's code.
  const std::string_view broad =
      core::api::error_code_text(core::api::ErrorCode::BroadPatternUnconfirmed);
  // The order of the tests matters: the iterators may be dereferenced only once they are known not
  // to be end, and get<std::string> throws on a value that is not a string.
  if (code == r.payload.end() || message == r.payload.end() || !code->is_string() ||
      !message->is_string() || code->get<std::string>() != broad)
    return r;
  // The error is rebuilt as a KespError because with_confirm_advice works on that type; the code
  // tells it which error it has, the message is the service's own.
  core::api::KespError e(core::api::ErrorCode::BroadPatternUnconfirmed,
                         message->get<std::string>());
  e = core::api::with_confirm_advice(std::move(e), "the argument confirm_broad: true");
  // On a non-const object, operator[] adds a missing key as null, so an error without details
  // yields null details and no exception.
  return error_result(broad, e.message, r.payload["details"]);
}

ToolOutcome create_wildcard(const ToolContext& ctx) {
  auto p = read_arguments<CreateWildcardParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  json::Value params = json::Value::object();
  params["spec"] = to_value(p->spec);
  // Goes beside the spec and not into it: it confirms this one request and is no property of the
  // wildcard.
  params["confirm_broad"] = p->confirm_broad;
  return with_argument_advice(
      ctx.link.call_write(ctx.peer, "wildcards.create", std::move(params), p->reason));
}

ToolOutcome update_wildcard(const ToolContext& ctx) {
  auto p = read_arguments<UpdateWildcardParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  json::Value patch = to_value(p->patch);
  // confirm_broad does not count as a change: with confirm_broad true and an empty patch the call
  // is still refused here, before any lookup.
  if (patch.empty()) return nothing_to_change("the patch sets no field", patch_field());
  if (auto failed = resolve_id(ctx, kWildcardId, p->id)) return std::move(*failed);
  json::Value params = json::Value::object();
  params["id"] = p->id;
  params["patch"] = std::move(patch);
  params["expected_revision"] = or_null(p->expected_revision);
  params["confirm_broad"] = p->confirm_broad;
  return with_argument_advice(
      ctx.link.call_write(ctx.peer, "wildcards.update", std::move(params), p->reason));
}

ToolOutcome set_profile(const ToolContext& ctx) {
  auto p = read_arguments<SetProfileParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  json::Value params = json::Value::object();
  params["profile"] = to_value(p->profile);
  // For a switch without a time limit null is sent; with minutes = 30 the key holds 30.
  params["minutes"] = or_null(p->minutes);
  return ctx.link.call_write(ctx.peer, "profile.set", std::move(params), p->reason);
}

ToolOutcome set_filter_list_enabled(const ToolContext& ctx) {
  auto p = read_arguments<ListEnabledParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  json::Value params = json::Value::object();
  // Ids of filter lists have no IdKind here, so they are sent as given and a wrong one is left to
  // the service to report. The same goes for the other filter list tools.
  params["id"] = p->id;
  params["enabled"] = p->enabled;
  return ctx.link.call_write(ctx.peer, "lists.set_enabled", std::move(params), p->reason);
}

ToolOutcome update_filter_lists(const ToolContext& ctx) {
  auto p = read_arguments<ListUpdateParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  json::Value params = json::Value::object();
  // Null when the agent names no list, which is the "all enabled filter lists" case of the tool's
  // description.
  params["id"] = or_null(p->id);
  return ctx.link.call_write(ctx.peer, "lists.update", std::move(params), p->reason);
}

// The one body that fills in a value: a list is added enabled unless the agent says otherwise.
ToolOutcome add_filter_list(const ToolContext& ctx) {
  auto p = read_arguments<ListAddParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  json::Value params = json::Value::object();
  params["name"] = p->name;
  params["url"] = p->url;
  // Everything but Hash is sent as "ip", so a further ListKindArg value would need its own text
  // here.
  params["kind"] = p->kind == ListKindArg::Hash ? "hash" : "ip";
  params["interval_hours"] = or_null(p->interval_hours);
  params["keep_days"] = or_null(p->keep_days);
  params["enabled"] = p->enabled.value_or(true);
  return ctx.link.call_write(ctx.peer, "lists.add", std::move(params), p->reason);
}

ToolOutcome configure_filter_list(const ToolContext& ctx) {
  auto p = read_arguments<ListConfigureParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  // Asks whether a value was given, not whether it is sensible: interval_hours = 0 passes and is
  // left to the service. With keep_days = 5 alone the params hold interval_hours null and
  // keep_days 5, so the service can tell which of the two to change.
  if (!p->interval_hours && !p->keep_days)
    return nothing_to_change("give interval_hours, keep_days or both", json::Value());
  json::Value params = json::Value::object();
  params["id"] = p->id;
  params["interval_hours"] = or_null(p->interval_hours);
  params["keep_days"] = or_null(p->keep_days);
  return ctx.link.call_write(ctx.peer, "lists.configure", std::move(params), p->reason);
}

ToolOutcome disallow_hash(const ToolContext& ctx) {
  auto p = read_arguments<HashReasonParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  json::Value params = json::Value::object();
  params["sha256"] = p->sha256;
  return ctx.link.call_write(ctx.peer, "hashes.disallow", std::move(params), p->reason);
}

// The one tool without the service: the details are read in this process, on the tool call's
// own worker thread, with the rights of the user that runs kesp-mcp.
ToolOutcome get_program_info(const ToolContext& ctx) {
  auto p = read_arguments<ProgramInfoParams>(ctx);
  if (!p) return std::unexpected(std::move(p.error()));
  // Builds the refusal for both path checks, with {"field": "path"} as details.
  const auto path_error = [](std::string_view message) {
    json::Value details = json::Value::object();
    details["field"] = "path";
    return error_result("E_INVALID_ARGUMENT", message, std::move(details));
  };
  // A relative path would be resolved against the current directory of this process, which the
  // agent does not know, so it could describe the wrong file. This check comes first so that such
  // a path gets the more exact message.
  if (!windows::details::is_windows_absolute(p->path)) return path_error("path must be absolute");
  // A share would be opened with the user's credentials, a device or pipe could block.
  if (!windows::details::is_local_file_path(p->path))
    return path_error("path must be a local file path");
  // A failure while reading the file or writing out its details becomes an E_INTERNAL result with
  // the exception's text instead of leaving the body as an exception.
  try {
    const windows::details::SharedDetails d = windows::details::read_program_details(p->path);
    return success_result(d->to_value());
  } catch (const std::exception& e) {
    return error_result("E_INTERNAL", e.what(), json::Value());
  }
}

}  // namespace

// Maps a kind to the hints an MCP client sees. Hints describe the tool to the client and enforce
// nothing. There is no default case: a new ToolKind without a case of its own would give an empty
// object.
json::Value annotations(ToolKind kind) {
  json::Value a = json::Value::object();
  switch (kind) {
    case ToolKind::ReadOnly:
      // destructiveHint is left out because MCP gives it a meaning only for tools that are not
      // read-only.
      a["readOnlyHint"] = true;
      break;
    case ToolKind::AdditiveWrite:
      a["readOnlyHint"] = false;
      a["destructiveHint"] = false;
      break;
    case ToolKind::DestructiveWrite:
      a["readOnlyHint"] = false;
      a["destructiveHint"] = true;
      break;
    case ToolKind::PlainWrite:
      // Without destructiveHint the client falls back on the protocol's default, which is to
      // assume that the tool may be destructive.
      a["readOnlyHint"] = false;
      break;
  }
  return a;
}

// The entry a client gets when it lists the tools. The function to run and the id arguments are
// not part of it. input_schema is dereferenced without a test, so each route must have a schema,
// which is why tools without arguments get an empty one and not null.
json::Value Route::descriptor() const {
  json::Value d = json::Value::object();
  d["name"] = std::string(name);
  d["description"] = std::string(description);
  d["inputSchema"] = *input_schema;
  d["annotations"] = annotations(kind);
  return d;
}

// Builds a fresh catalogue at each call. In the code here the kind feeds nothing but the
// annotations: a tool writes because its body uses call_write, so a change of kind alone alters
// what clients are told and not what the tool does.
Catalogue tool_router() {
  Catalogue c;
  auto add = [&c](std::string_view name, std::string_view description, ToolKind kind,
                  SharedSchema schema, Entry entry, const IdArgument* id = nullptr) {
    // The span points at the caller's IdArgument and copies nothing, so that object must outlive
    // the catalogue; the constants at the top do. A tool without one gets an empty span.
    const auto ids = id != nullptr ? std::span(id, 1) : std::span<const IdArgument>();
    // Names are the keys: adding a name twice raises no error, the later route simply replaces the
    // earlier one.
    c.insert_or_assign(name, Route{name, description, kind, std::move(schema), entry, ids});
  };
  // One schema value serves all the tools that take no arguments.
  const auto none = empty_input_schema();
  add("status",
      "Service status: enabled flag, MCP write access, rule counts, watcher and "
      "block-event availability, open alerts.",
      ToolKind::ReadOnly, none, no_args<kStatus>);
  // The id argument of this tool is the filter wildcard_id, not the id of a rule.
  add("list_rules",
      "List Windows Firewall rules (kesp-managed and foreign) with filters and "
      "paging. Returns {total, items}.",
      ToolKind::ReadOnly, input_schema_for<ListRulesParams>(), list_rules, &kWildcardFilter);
  add("get_rule", "Get one rule by id.", ToolKind::ReadOnly, input_schema_for<IdParams>(), get_rule,
      &kRuleId);
  add("create_rule", "Create a firewall rule in the kesp group. Needs MCP write access.",
      ToolKind::AdditiveWrite, input_schema_for<CreateRuleParams>(), create_rule);
  add("update_rule",
      "Change fields of a kesp rule (foreign rules are read-only). Needs MCP "
      "write access.",
      ToolKind::DestructiveWrite, input_schema_for<UpdateRuleParams>(), update_rule, &kRuleId);
  add("delete_rule",
      "Delete a kesp rule. Rules derived from a wildcard are removed by changing "
      "the wildcard instead. Needs MCP write access.",
      ToolKind::DestructiveWrite, input_schema_for<DeleteParams>(), delete_tool<kRulesDelete>,
      &kRuleId);
  add("list_orphaned_rules", "Rules whose program file no longer exists.", ToolKind::ReadOnly, none,
      no_args<kOrphans>);
  add("cleanup_orphaned_rules",
      "Delete orphaned kesp rules (program missing). Needs MCP write "
      "access.",
      ToolKind::DestructiveWrite, input_schema_for<ReasonParams>(), reason_tool<kCleanup>);
  add("list_wildcards", "List wildcard program-path rules with the number of derived rules.",
      ToolKind::ReadOnly, none, no_args<kWildcardsList>);
  // The record type is named twice, once for the schema the client sees and once for the body that
  // reads the arguments. Nothing ties the two together, so they must be changed together, here and
  // in the other routes.
  add("preview_wildcard",
      "Show which existing programs a wildcard pattern matches, without "
      "changing anything. Also reports whether the pattern counts as broad.",
      ToolKind::ReadOnly, input_schema_for<PreviewParams>(), read_tool<PreviewParams, kPreview>);
  // Neither additive nor destructive is claimed: the one call can lead to many firewall rules, now
  // and later, so destructiveHint is left out.
  add("create_wildcard",
      "Create a wildcard rule; kesp creates one firewall rule per matching "
      "program now and for programs that appear later. Needs MCP write access.",
      ToolKind::PlainWrite, input_schema_for<CreateWildcardParams>(), create_wildcard);
  add("update_wildcard",
      "Change a wildcard rule; its derived rules are updated. Needs MCP write "
      "access.",
      ToolKind::DestructiveWrite, input_schema_for<UpdateWildcardParams>(), update_wildcard);
  add("delete_wildcard",
      "Delete a wildcard rule and all rules derived from it. Needs MCP write "
      "access.",
      ToolKind::DestructiveWrite, input_schema_for<DeleteParams>(), delete_tool<kWildcardsDelete>);
  // Uses timed_read_tool because its record has time arguments; the statistics below count back a
  // number of hours and need no times resolved.
  add("list_blocked_connections",
      "Recently blocked connections (Security log event 5157), newest first. `available=false` "
      "means the audit policy is off.",
      ToolKind::ReadOnly, input_schema_for<BlockedParams>(),
      timed_read_tool<BlockedParams, kBlockedList>);
  add("get_blocked_stats",
      "Statistics of blocked connections over the last hours (default 7 days): total attempts, "
      "distinct programs, attempts per hour (UTC buckets, oldest first), top programs and top "
      "remote addresses.",
      ToolKind::ReadOnly, input_schema_for<BlockedStatsParams>(),
      read_tool<BlockedStatsParams, kBlockedStats>);
  add("get_traffic_stats",
      "Network monitor: bytes received and sent and connections per program over the last hours "
      "(default 24, up to 30 days), busiest first; buckets per hour (up to 48 hours) or day; "
      "programs that used the network for the first time in the last 24 hours are marked new.",
      ToolKind::ReadOnly, input_schema_for<TrafficStatsParams>(),
      read_tool<TrafficStatsParams, kTrafficStats>);
  add("list_connections",
      "Network monitor: the connection log, newest first. One entry per day, program, protocol, "
      "remote address and port (remote port for outbound, local port for inbound) with host name "
      "(from this machine's own DNS lookups), direction, first and last time, bytes and "
      "connection count.",
      ToolKind::ReadOnly, input_schema_for<ConnectionsParams>(),
      timed_read_tool<ConnectionsParams, kConnectionsList>);
  add("set_monitor",
      "Turn the network monitor on or off. Off stops recording; the history stays until it "
      "expires. Needs MCP write access.",
      ToolKind::AdditiveWrite, input_schema_for<SetFlagParams>(), flag_tool<kSetMonitor>);
  add("clear_monitor_history",
      "Delete everything the network monitor recorded (traffic statistics, connection log, first "
      "sightings). Needs MCP write access.",
      ToolKind::DestructiveWrite, input_schema_for<ReasonParams>(), reason_tool<kMonitorClear>);
  add("get_program_info",
      "What a program file says about itself: version resource (description, company, product, "
      "versions, original name, copyright), signature (embedded, Windows catalog or none) and "
      "signer, PE header (architecture, GUI/console, build time), size, dates and SHA-256 (files "
      "up to 256 MB). Read locally with the rights of the MCP server's user; needs no service.",
      ToolKind::ReadOnly, input_schema_for<ProgramInfoParams>(), get_program_info);
  add("list_alerts", "Alerts: adopted or restored drift, conflicts, failures.", ToolKind::ReadOnly,
      input_schema_for<AlertsParams>(), read_tool<AlertsParams, kAlertsList>);
  add("ack_alerts",
      "Acknowledge one alert (id) or all open alerts (all=true). Acknowledging a conflict lets "
      "kesp restore the rule again. Needs MCP write access.",
      ToolKind::AdditiveWrite, input_schema_for<AckParams>(), ack_alerts, &kAlertId);
  add("list_audit", "Change log: who changed what, when and why (kept 90 days).",
      ToolKind::ReadOnly, input_schema_for<AuditParams>(),
      timed_read_tool<AuditParams, kAuditList>);
  add("get_settings", "Current settings, including whether MCP write access is enabled.",
      ToolKind::ReadOnly, none, no_args<kSettingsGet>);
  add("get_profile",
      "Filter profile: managed profile (null = not managed), whether it is applied, the current "
      "firewall policy per network profile and the saved original state.",
      ToolKind::ReadOnly, none, no_args<kProfileGet>);
  add("set_profile",
      "Switch the filter profile (high, medium, low, off), optionally for a number of minutes "
      "after which kesp returns to the previous profile. The first switch saves the original "
      "firewall state. Changes system-wide settings: only on the user's request. Needs MCP write "
      "access.",
      ToolKind::DestructiveWrite, input_schema_for<SetProfileParams>(), set_profile);
  add("release_profile",
      "Restore the original firewall state and stop managing the profile. Needs MCP write access.",
      ToolKind::DestructiveWrite, input_schema_for<ReasonParams>(), reason_tool<kProfileRelease>);
  add("list_notifications",
      "Open notifications: programs blocked in profile medium that have no rule (program, "
      "publisher, services, destination, attempts), and the notification exceptions (programs and "
      "folders that never notify).",
      ToolKind::ReadOnly, none, no_args<kNotificationsList>);
  add("decide_notification",
      "Decide a notification: allow or block the program (permanent, 5m, 1h or until_restart) or "
      "ignore it. Needs MCP write access.",
      ToolKind::AdditiveWrite, input_schema_for<DecideParams>(), decide_notification,
      &kNotificationId);
  add("set_notifications",
      "Turn notifications about blocked programs on or off. Needs MCP write access.",
      ToolKind::AdditiveWrite, input_schema_for<SetFlagParams>(), flag_tool<kSetNotifications>);
  // Shares its body with set_list_exceptions but not its kind: these entries affect notifications
  // alone and the programs stay blocked, while the other list decides which addresses the filter
  // lists may block.
  add("set_notification_exceptions",
      "Replace the notification exceptions: programs and folders (wildcard syntax) that never open "
      "a notification and are never learned. They stay blocked; nothing is allowed. Needs MCP "
      "write access.",
      ToolKind::AdditiveWrite, input_schema_for<NotifyExceptionsParams>(),
      exceptions_tool<NotifyExceptionsParams, kNotifyExceptions>);
  // Read-only on purpose of the rule in its description: a human decides the reviews, and the
  // catalogue accordingly has no tool that does.
  add("list_rule_reviews",
      "Rule guard: new or changed firewall rules of other programs waiting for the user's review "
      "(id, rule, count, since), rules the guard disabled, trusted groups. Only a human decides "
      "(kesp CLI or kesp-ui).",
      ToolKind::ReadOnly, none, no_args<kGuardList>);
  add("list_filter_lists",
      "Filter lists (Spamhaus DROP, FireHOL Level 1, abuse.ch Feodo Tracker, MalwareBazaar, own "
      "sources): enabled, state, entries, rules, last update, next update, last error; plus the "
      "exception list and the protected ranges.",
      ToolKind::ReadOnly, none, no_args<kListsList>);
  add("check_filter_lists",
      "Which enabled filter lists contain an IP address or a SHA-256, and whether the address is "
      "protected or excepted (i.e. not blocked).",
      ToolKind::ReadOnly, input_schema_for<ListCheckParams>(),
      read_tool<ListCheckParams, kListsCheck>);
  add("list_hash_matches",
      "Programs blocked because their SHA-256 is on a malware hash list, the hash exceptions, and "
      "how many files were checked.",
      ToolKind::ReadOnly, none, no_args<kHashesList>);
  add("set_filter_list_enabled",
      "Enable or disable a filter list. Enabling downloads the list and writes block rules for all "
      "programs; only on the user's request. Needs MCP write access.",
      ToolKind::DestructiveWrite, input_schema_for<ListEnabledParams>(), set_filter_list_enabled);
  add("update_filter_lists",
      "Download one or all enabled filter lists now (the service also updates them automatically, "
      "default every 24 hours). Needs MCP write access.",
      ToolKind::AdditiveWrite, input_schema_for<ListUpdateParams>(), update_filter_lists);
  add("add_filter_list",
      "Add an own filter list source (https only). An enabled IP list blocks its addresses for all "
      "programs. Needs MCP write access.",
      ToolKind::DestructiveWrite, input_schema_for<ListAddParams>(), add_filter_list);
  // No IdArgument is passed, in line with delete_tool, which does not resolve the ids of filter
  // lists.
  add("remove_filter_list",
      "Remove an own filter list source and its rules (built-in lists can only be disabled). Needs "
      "MCP write access.",
      ToolKind::DestructiveWrite, input_schema_for<DeleteParams>(), delete_tool<kListsRemove>);
  add("configure_filter_list",
      "Change the update interval (hours, at least 1) or the retention of a hash list. Needs MCP "
      "write access.",
      ToolKind::AdditiveWrite, input_schema_for<ListConfigureParams>(), configure_filter_list);
  add("set_list_exceptions",
      "Replace the exception list: addresses, CIDR blocks or ranges that filter lists never block. "
      "Needs MCP write access.",
      ToolKind::DestructiveWrite, input_schema_for<ListExceptionsParams>(),
      exceptions_tool<ListExceptionsParams, kListExceptions>);
  // Works in one direction only: the catalogue has no tool that adds a hash exception, so an agent
  // can take an exception back but cannot grant one.
  add("disallow_hash",
      "Remove a hash exception: the program is blocked again if its hash is still listed. (Adding "
      "a hash exception is reserved to the user: kesp CLI or kesp-ui.) Needs MCP write access.",
      ToolKind::AdditiveWrite, input_schema_for<HashReasonParams>(), disallow_hash);
  return c;
}

}  // namespace kesp::mcp::tools
