/*
 * Decides whether a caller may use a method, from the method's name, the kind of client, its
 * elevation and the current settings. Fixed name lists sort a method into its class, and the write
 * check turns that class into a refusal or into nothing. No state is kept here, so a changed
 * setting counts from the next call. The write check does not test whether the name is a write at
 * all; dispatch asks is_write_method first and skips the check for reads.
 */
#include "core/dispatch/access.hpp"

#include <algorithm>

#include "core/text/format.hpp"

namespace kesp::core::dispatch {

namespace {

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view method) {
  return std::find(names.begin(), names.end(), method) != names.end();
}

}  // namespace

bool is_write_method(std::string_view method) { return listed(kWriteMethods, method); }
bool is_elevated_only(std::string_view method) { return listed(kElevatedOnlyMethods, method); }
bool is_human_only(std::string_view method) { return listed(kHumanOnlyMethods, method); }

api::KespError mcp_access_refused() {
  json::Value details = json::Value::object();
  details["hint"] = "kesp mcp access read";
  return api::KespError(api::ErrorCode::McpOff,
                        "the user turned MCP access to kesp off. Ask the user to turn it on in "
                        "kesp (System page) or to run `kesp mcp access read` in an elevated "
                        "shell.",
                        std::move(details));
}

std::optional<api::KespError> check_write(std::string_view method, const model::ClientRef& client,
                                          bool admin, const model::Settings& settings) {
  using api::ErrorCode;
  using api::KespError;
  const bool mcp = client.kind == model::ClientKind::Mcp;
  if (is_elevated_only(method)) {
    // Tested before admin, so an MCP client is refused even when its connection is elevated.
    if (mcp)
      return KespError(
          ErrorCode::AdminRequired,
          text::format("'{}' is only available to a human via the kesp CLI in an elevated shell",
                       method));
    if (!admin)
      return KespError(ErrorCode::AdminRequired,
                       text::format("'{}' requires an elevated (administrator) caller", method));
    // An administrator must be able to turn kesp back on, so the disabled check is skipped.
    return std::nullopt;
  }
  // Stands before the disabled check: while kesp is disabled, guard.set from an agent gets
  // AdminRequired, but from a human it gets Disabled.
  if (mcp && is_human_only(method))
    return KespError(
        ErrorCode::AdminRequired,
        text::format("'{}' must be done by a human (kesp CLI or kesp-ui), not by an agent",
                     method));
  // profile.release gets past this line while kesp is disabled, yet an MCP caller still has to
  // pass the write switch below.
  if (!settings.enabled && method != "profile.release")
    return KespError(ErrorCode::Disabled,
                     "kesp is disabled (after a reset); run 'kesp enable' in an elevated shell");
  if (mcp && !settings.mcp_write_enabled) {
    json::Value details = json::Value::object();
    details["hint"] = "kesp mcp write on";
    return KespError(ErrorCode::ReadOnly,
                     "write access for MCP clients is disabled. Ask the user to run `kesp mcp "
                     "write on` in an elevated shell.",
                     std::move(details));
  }
  return std::nullopt;
}

}  // namespace kesp::core::dispatch
