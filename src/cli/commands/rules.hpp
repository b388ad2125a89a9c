// `kesp rules …`: the params each subcommand sends, the call, and the text or JSON it prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/rules_args.hpp"
#include "cli/commands/commands.hpp"
#include "core/api/rule_bodies.hpp"
#include "core/json/value.hpp"

namespace kesp::cli::commands::rules {

// One service request of a rules subcommand; writes already carry the reason.
struct Request {
  std::string method;
  core::json::Value params;
};

// What the subcommand sends, or the usage error that stops it before any call ("nothing to
// change", an invalid --for duration).
[[nodiscard]] CliResult<Request> build_request(const CliContext& ctx, const RulesCommand& cmd);

// The request of rules set, enable and disable: {id, patch, expected_revision?} and the reason.
[[nodiscard]] Request update_request(const CliContext& ctx, std::string_view id,
                                     core::api::RulePatch patch,
                                     std::optional<std::uint64_t> expected_revision);

// Prints the reply of a subcommand as text or, with --json, as the reply alone.
void print_reply(const CliContext& ctx, const RulesCommand& cmd, const core::json::Value& reply);

// The nine cells of the rule table for each item.
[[nodiscard]] const std::vector<std::string>& rule_headers();
[[nodiscard]] std::vector<std::vector<std::string>> rule_rows(
    const std::vector<core::json::Value>& items);

CliStatus run(const CliContext& ctx, const RulesCommand& cmd);
// Reads the `rules` level of the parse and runs the subcommand.
CliStatus run(const CliContext& ctx, const args::Matches& rules);

}  // namespace kesp::cli::commands::rules
