#pragma once

// The caller checks every request passes before it is routed.

#include <array>
#include <optional>
#include <string_view>

#include "core/api/error.hpp"
#include "core/api/write_methods.hpp"
#include "core/dispatch/session.hpp"
#include "core/model/settings.hpp"

namespace kesp::core::dispatch {

using api::kWriteMethods;

// Writes that only an elevated human may make; they work while kesp is disabled.
inline constexpr std::array<std::string_view, 3> kElevatedOnlyMethods = {
    "service.set_enabled", "settings.set_mcp_enabled", "settings.set_mcp_write"};

// Writes that an agent may never make.
inline constexpr std::array<std::string_view, 4> kHumanOnlyMethods = {
    "guard.set", "guard.decide", "settings.set_learning", "hashes.allow"};

// Exact, case-sensitive matches.
[[nodiscard]] bool is_write_method(std::string_view method);
[[nodiscard]] bool is_elevated_only(std::string_view method);
[[nodiscard]] bool is_human_only(std::string_view method);

// The refusal for an MCP client while the user has MCP access off.
[[nodiscard]] api::KespError mcp_access_refused();

// The refusal of a write by this caller in this state, in the order the checks run; none when
// the write may go on. MCP access being off is checked before this, for reads too.
[[nodiscard]] std::optional<api::KespError> check_write(std::string_view method,
                                                        const model::ClientRef& client, bool admin,
                                                        const model::Settings& settings);

}  // namespace kesp::core::dispatch
