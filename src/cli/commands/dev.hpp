// `kesp dev …`: made-up events for a service on its in-memory backend (a blocked attempt, a
// traffic sample, a list's content, a rule of another program). None of them carries a reason.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "cli/args/dev_args.hpp"
#include "cli/commands/commands.hpp"
#include "cli/commands/lists.hpp"
#include "cli/commands/shared.hpp"
#include "core/json/value.hpp"
#include "core/model/rule.hpp"

namespace kesp::cli::commands::dev {

// The whole content of a local file, or the system's reason it could not be read.
using FileReader =
    std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>;
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// One service request of a dev form; Usage before any call for an invalid --ago or an
// unreadable or non-UTF-8 file.
struct Request {
  std::string method;
  core::json::Value params;
};
[[nodiscard]] CliResult<Request> build_request(const DevCommand& command, core::time::Timestamp now,
                                               const FileReader& read);

// The rule `dev foreign-rule` adds.
[[nodiscard]] core::model::FwRule foreign_rule(const DevCommand::ForeignRule& args);

CliStatus run(const CliContext& ctx, const DevCommand& command, const lists::Caller& call,
              const Clock& now, const FileReader& read);
// Reads the `dev` level of the parse and runs it against the service.
CliStatus run(const CliContext& ctx, const args::Matches& dev);

}  // namespace kesp::cli::commands::dev
