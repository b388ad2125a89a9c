// `kesp guard …`: the guard report, on and off, the decisions on reviews and the trusted groups.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/args/guard_args.hpp"
#include "cli/commands/commands.hpp"
#include "core/json/value.hpp"

namespace kesp::cli::commands::guard {

// guard.set with the params (and the reason); prints nothing.
CliResult<core::json::Value> set(const CliContext& ctx, core::json::Value params);
// guard.decide and its outcome line.
CliStatus decide(const CliContext& ctx, const std::vector<std::string>& ids, bool all,
                 std::string_view decision);
// The text elements of guard.list's `trusted_groups`.
CliResult<std::vector<std::string>> trusted_groups(const CliContext& ctx);

// The review table: its headers, and one eleven-cell row per review entry.
[[nodiscard]] const std::vector<std::string>& review_headers();
[[nodiscard]] std::vector<std::vector<std::string>> fill_review_rows(
    const std::vector<core::json::Value>& entries);

// The report of `kesp guard` for a guard.list reply, as text.
void print_report(const core::json::Value& view);

CliStatus run(const CliContext& ctx, const GuardArgs& args);
// Reads the `guard` level of the parse and runs it.
CliStatus run(const CliContext& ctx, const args::Matches& guard);

}  // namespace kesp::cli::commands::guard
