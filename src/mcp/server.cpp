/*
 * Answers the MCP requests of one connection. handle_request checks the shape of `params`, works
 * out which protocol revision the request speaks, and picks the answer by method name; tool calls
 * go on to call_tool, which looks the tool up in the catalogue and runs it. The revision comes
 * from the request's own `_meta` or else from the `initialize` record kept in peer_, and it
 * changes what some answers contain. A Reply is either a result or an McpError, and a tool's own
 * failure can travel as a result.
 */
#include "mcp/server.hpp"

#include <algorithm>
#include <utility>

#include "mcp/tools/catalogue.hpp"

namespace kesp::mcp {

namespace json = core::json;
using tools::McpError;

namespace {

// Sent to the host both by `initialize` and by `server/discover`. The compiler joins the pieces
// without a separator, so each one but the last has to end in its own blank.
constexpr std::string_view kInstructions =
    "kesp manages Windows Defender Firewall rules. "
    "Rules created by kesp live in the firewall group 'kesp' and have UUID ids; rules of other "
    "programs are 'foreign' (ids 'foreign:<16 hex>') and read-only. "
    "Wildcard rules such as C:\\Users\\me\\code\\**\\target\\*\\*.exe are resolved automatically "
    "into one derived rule per matching program. "
    "Write tools are disabled by default and fail with E_READ_ONLY: then ask the user to run "
    "`kesp mcp write on` in an elevated shell (or to pick 'Read and write' on the System page of "
    "kesp-ui). "
    "If every tool fails with E_MCP_OFF, the user turned MCP access off: say so and do not work "
    "around it. "
    "Every write tool needs a `reason`, which is stored in the change log. "
    "Reset, re-enabling kesp and service control are deliberately CLI-only. "
    "Filter profiles (high, medium, low, off) change system-wide firewall settings: switch them "
    "only when the user asks. "
    "In profile medium, blocked programs without a rule create notifications that can be decided "
    "with decide_notification; programs on the notification exception list stay blocked without "
    "asking. "
    "A profile switch can carry a time limit (minutes) after which kesp returns to the previous "
    "profile. "
    "Only a human can turn on the learning mode (kesp CLI or kesp-ui); while it is on, signed "
    "programs get allow rules with origin 'learning' instead of notifications (status shows it). "
    "The network monitor records allowed traffic per program and a connection log "
    "(get_traffic_stats, list_connections). "
    "With the rule guard on, new or changed rules of other programs wait for the user's review "
    "(list_rule_reviews); point the user to it, decisions are human-only. "
    "Errors are returned as {code, message, details}.";

bool is_known(std::string_view v) {
  return std::find(kKnownVersions.begin(), kKnownVersions.end(), v) != kKnownVersions.end();
}

McpError method_not_found(std::string_view method) {
  return McpError{core::api::kMethodNotFoundCode, std::string(method), std::nullopt};
}

McpError invalid_params(std::string_view why) {
  return McpError{tools::kInvalidParams, "invalid params: " + std::string(why), std::nullopt};
}

json::Value capabilities() {
  json::Value caps = json::Value::object();
  caps["tools"] = json::Value::object();
  return caps;
}

json::Value server_info() {
  json::Value info = json::Value::object();
  info["name"] = std::string(kServerName);
  info["version"] = std::string(core::api::kServerVersion);
  return info;
}

json::Value supported_versions() {
  json::Value v = json::Value::array();
  for (auto s : kKnownVersions) v.push_back(std::string(s));
  return v;
}

// Null when `obj` is no object or lacks the key; a key that is present with a JSON null gives a
// pointer to that null, so callers test for it apart. The pointer leads into `obj` and is good
// only while that lives unchanged.
const json::Value* member(const json::Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::string_view instructions() { return kInstructions; }

// Revisions are compared as text, so their spelling must sort by age. A known one below
// kMetaRevision is echoed; for any other the answer is the preferred version or, if that is not
// below kMetaRevision either, the greatest known one that is. The result is therefore never
// kMetaRevision, which a client can use only by naming it in `_meta`.
std::string negotiate_version(std::string_view requested) {
  if (requested < kMetaRevision && is_known(requested)) return std::string(requested);
  if (kPreferredVersion < kMetaRevision) return std::string(kPreferredVersion);
  std::string best;
  for (auto v : kKnownVersions)
    if (v < kMetaRevision && v > best) best = std::string(v);
  return best;
}

McpServer::McpServer(std::string pipe_name, tools::Connector connector)
    : link_(std::move(pipe_name), std::move(connector)) {}

json::Value McpServer::get_info() const {
  json::Value info = json::Value::object();
  info["protocolVersion"] = std::string(kPreferredVersion);
  info["capabilities"] = capabilities();
  info["serverInfo"] = server_info();
  info["instructions"] = std::string(kInstructions);
  return info;
}

// A request without a `_meta` version speaks the version negotiated at `initialize`.
std::string McpServer::session_revision() const {
  // Holding the shared pointer keeps the record alive while `v` points into it, even if another
  // `initialize` replaces it meanwhile. Without a record the result is empty, which matches no
  // revision, so such requests get the older form of the answers.
  auto record = peer_.initialize();
  if (record) {
    if (const json::Value* v = member(*record, "protocolVersion"); v && v->is_string())
      return negotiate_version(v->get<std::string>());
  }
  return {};
}

Reply McpServer::initialize(const json::Value& params) {
  const json::Value* requested = member(params, "protocolVersion");
  if (requested == nullptr || !requested->is_string())
    return std::unexpected(invalid_params("`protocolVersion` must be a string"));
  // Stored only after the check, so a refused `initialize` leaves the earlier record in force. The
  // params are kept as sent; session_revision negotiates from them again and comes to the same
  // version as the answer below.
  peer_.set_initialize(params);
  json::Value info = get_info();
  // Replaces the preferred version that get_info filled in.
  info["protocolVersion"] = negotiate_version(requested->get<std::string>());
  return info;
}

// Failures leave in two ways. A malformed call or an unknown tool is an McpError; arguments that
// the schema refuses, and failures the tool reports as its outcome, are ordinary results that
// carry the error.
Reply McpServer::call_tool(const json::Value& params) {
  const json::Value* name = member(params, "name");
  if (name == nullptr || !name->is_string())
    return std::unexpected(invalid_params("`name` must be a string"));
  const json::Value* args = member(params, "arguments");
  if (args != nullptr && !args->is_null() && !args->is_object())
    return std::unexpected(invalid_params("`arguments` must be an object"));
  // Kept in a local because `route` points into it until the tool has run.
  const tools::Catalogue catalogue = tools::tool_router();
  auto route = catalogue.find(name->get_ref<const std::string&>());
  if (route == catalogue.end())
    return std::unexpected(McpError{tools::kInvalidParams, "tool not found", std::nullopt});
  // What the published schema refuses is refused before the tool reads anything, as the tool's
  // error result; absent or null arguments are an empty object.
  static const json::Value kNoArguments = json::Value::object();
  const json::Value& given = args != nullptr && !args->is_null() ? *args : kNoArguments;
  if (auto fault = tools::check_arguments(*route->second.input_schema, given, route->second.ids))
    return tools::refused(std::move(*fault)).to_json();
  // The tool gets `args` as sent, possibly null or a JSON null; the empty object in `given` serves
  // the schema check only.
  tools::ToolContext ctx{link_, peer_, args};
  tools::ToolOutcome outcome = route->second.entry(ctx);
  if (outcome) return outcome->to_json();
  McpError& e = outcome.error();
  // An argument that passed the schema but could not be read by the tool becomes a tool result as
  // well, with the marker prefix cut off the message. Other errors, including invalid params
  // without that prefix, stay McpErrors.
  if (e.code == tools::kInvalidParams && e.message.starts_with(tools::kDeserializePrefix)) {
    return tools::error_result("E_INVALID_ARGUMENT",
                               std::string_view(e.message).substr(tools::kDeserializePrefix.size()),
                               json::Value())
        .to_json();
  }
  return std::unexpected(std::move(e));
}

Reply McpServer::handle_request(std::string_view method, const json::Value& params) {
  if (!params.is_null() && !params.is_object())
    return std::unexpected(invalid_params("`params` must be an object"));
  const json::Value* meta = member(params, "_meta");
  // member() gives null for a `_meta` that is no object, so no separate check is needed.
  const json::Value* meta_version = meta ? member(*meta, kMetaProtocolVersion) : nullptr;

  // Comes before the version check, so a version in `_meta` plays no part here; `initialize`
  // negotiates from its own params.
  if (method == "initialize") return initialize(params);

  std::string revision;
  // A version that is not a string counts as absent and the session's revision applies; only
  // `server/discover` refuses it, below.
  if (meta_version != nullptr && meta_version->is_string()) {
    revision = meta_version->get<std::string>();
    // Checked ahead of the method, so an unknown version is reported even when the method is
    // unknown too. The data lists what the client may pick instead.
    if (!is_known(revision)) {
      json::Value data = json::Value::object();
      data["requested"] = revision;
      data["supported"] = supported_versions();
      return std::unexpected(
          McpError{kUnsupportedVersion, "Unsupported protocol version", std::move(data)});
    }
  } else {
    revision = session_revision();
  }
  const bool meta_revision = revision == kMetaRevision;

  Reply reply;
  if (method == "ping") {
    if (meta_revision) return std::unexpected(method_not_found(method));
    reply = json::Value::object();
  } else if (method == "tools/list") {
    json::Value list = json::Value::array();
    for (const auto& [name, route] : tools::tool_router()) list.push_back(route.descriptor());
    json::Value r = json::Value::object();
    r["tools"] = std::move(list);
    if (meta_revision) r["cacheScope"] = "public";
    reply = std::move(r);
  } else if (method == "tools/call") {
    reply = call_tool(params);
  } else if (method == "server/discover") {
    // Gathers the faults so that one error names both fields when both are wrong, joined by ", ".
    // The version has to stand in this request's `_meta`; one negotiated earlier does not count.
    std::string failing;
    if (meta_version == nullptr || !meta_version->is_string())
      failing = std::string(kMetaProtocolVersion);
    const json::Value* caps = meta ? member(*meta, kMetaClientCapabilities) : nullptr;
    if (caps == nullptr || !caps->is_object()) {
      if (!failing.empty()) failing += ", ";
      failing += kMetaClientCapabilities;
    }
    if (!failing.empty())
      return std::unexpected(McpError{
          tools::kInvalidParams,
          "request _meta is missing or has malformed required fields: " + failing, std::nullopt});
    json::Value r = json::Value::object();
    r["supportedVersions"] = supported_versions();
    r["capabilities"] = capabilities();
    r["instructions"] = std::string(kInstructions);
    json::Value out_meta = json::Value::object();
    out_meta[std::string(kMetaServerInfo)] = server_info();
    r["_meta"] = std::move(out_meta);
    reply = std::move(r);
  } else if (method == "completion/complete") {
    // There is nothing to suggest, so the answer is an empty list and not an error.
    json::Value completion = json::Value::object();
    completion["values"] = json::Value::array();
    json::Value r = json::Value::object();
    r["completion"] = std::move(completion);
    reply = std::move(r);
  } else if (method == "prompts/list" || method == "resources/list" ||
             method == "resources/templates/list") {
    // The reply's key is not always the method's first word: "resources/templates/list" answers
    // with "resourceTemplates". Each list is empty, so a client that asks gets a normal result.
    const std::string_view key = method == "prompts/list"     ? "prompts"
                                 : method == "resources/list" ? "resources"
                                                              : "resourceTemplates";
    json::Value r = json::Value::object();
    r[std::string(key)] = json::Value::array();
    reply = std::move(r);
  } else {
    // Methods of the protocol that this server does not serve, and unknown ones alike.
    return std::unexpected(method_not_found(method));
  }
  // Added in one place for the branches that fall through to here, tool results that carry an
  // error included. Errors returned early, and `initialize`, do not pass this line.
  if (reply && meta_revision && reply->is_object()) (*reply)["resultType"] = "complete";
  return reply;
}

}  // namespace kesp::mcp
