// `kesp wildcards …`: the lookup by id or name, the params each subcommand sends, the calls, and
// the text or JSON it prints.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/wildcards_args.hpp"
#include "cli/commands/commands.hpp"
#include "core/json/value.hpp"

namespace kesp::cli::commands::wildcards {

// One service call; `commands::call` in the program, a script in tests.
using Caller =
    std::function<CliResult<core::json::Value>(std::string_view method, const core::json::Value&)>;

struct Found {
  std::string id;  // the id of the reply, whatever the user typed
  core::json::Value view;
};

// `wildcards.get` with {id} as typed; Local "wildcard without id" when the reply has no text id.
[[nodiscard]] CliResult<Found> get(const Caller& call, std::string_view id_or_name);

// Resolves the id, then `wildcards.update` with {id, patch, expected_revision?, confirm_broad}
// and the reason; prints the changed wildcard.
[[nodiscard]] CliStatus update(const CliContext& ctx, const Caller& call,
                               std::string_view id_or_name, core::json::Value patch,
                               std::optional<std::uint64_t> revision, bool confirm_broad);

// The params of wildcards add and the patch of wildcards set (empty when nothing was given).
[[nodiscard]] core::json::Value create_params(const CliContext& ctx, const WildcardAddArgs& a);
[[nodiscard]] core::json::Value set_patch(const WildcardSetArgs& a);

// The eight cells of the wildcard table for each item.
[[nodiscard]] const std::vector<std::string>& wildcard_headers();
[[nodiscard]] std::vector<std::vector<std::string>> wildcard_rows(
    const std::vector<core::json::Value>& items);

// The text form of a preview reply, line by line.
[[nodiscard]] std::vector<std::string> preview_lines(const core::json::Value& reply);

CliStatus run(const CliContext& ctx, const WildcardsCommand& cmd, const Caller& call);
// Reads the `wildcards` level of the parse and runs the subcommand against the service.
CliStatus run(const CliContext& ctx, const args::Matches& wildcards);

}  // namespace kesp::cli::commands::wildcards
