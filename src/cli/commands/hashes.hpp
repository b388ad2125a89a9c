// `kesp hashes …`: the programs blocked because their file is on a malware hash list, and the
// hash exceptions that release exactly one file content.
#pragma once

#include <string>
#include <vector>

#include "cli/args/hashes_args.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/lists.hpp"
#include "core/json/value.hpp"

namespace kesp::cli::commands::hashes {

// The text of a `hashes.list` reply: the counts, the blocked programs, the exceptions.
[[nodiscard]] std::vector<std::string> report_lines(const core::json::Value& view);

CliStatus run(const CliContext& ctx, const HashesArgs& args, const lists::Caller& call,
              const lists::Sha256Resolver& resolve);
// Reads the `hashes` level of the parse and runs it against the service.
CliStatus run(const CliContext& ctx, const args::Matches& hashes);

}  // namespace kesp::cli::commands::hashes
