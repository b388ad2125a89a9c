/*
 * Declares the arguments of the alerts, audit and mcp commands and turns the matches of a finished
 * parse into typed records. The two halves of each record meet only through the argument names as
 * strings, so a name changed in a declaration must change in its from_matches as well. Word sets,
 * number ranges and conflicts are enforced by the declarations; the readers check presence and
 * subcommand names, and return the first ReadError they meet. A value that wasn't given stays
 * absent in the record, so that the handler can tell it from a typed one.
 */
#include "cli/args/admin_args.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

namespace {

// Reached when the matches carry a subcommand that no branch of the reader handles, for example
// one added to the tree but not to from_matches.
args::ReadError unrecognized(const std::string& name) {
  return args::ReadError{core::text::format("the subcommand '{}' wasn't recognized", name)};
}

// The word is optional unless the caller chains required_arg, as `setup` does.
args::Arg word_positional(std::string id, std::string help, std::vector<std::string> words) {
  return args::Arg::positional_arg(std::move(id), args::Kind::Text, std::move(help))
      .one_of(std::move(words));
}

}  // namespace

void AlertsArgs::add_subcommands(args::Command& alerts) {
  alerts.arg(args::Arg::flag("all", "Include acknowledged alerts"));
  args::Command ack("ack", "Acknowledge one alert or all open alerts");
  ack.arg(args::Arg::positional_arg("id", args::Kind::Text,
                                    "Alert id (its UUID or first 8 hex digits)"));
  // The conflict rules out `ack ID --all`, but `ack` with neither is accepted here and left to the
  // handler.
  ack.arg(args::Arg::flag("all", "Every open alert").conflicts({"id"}));
  alerts.sub(std::move(ack));
}

std::expected<AlertsArgs, args::ReadError> AlertsArgs::from_matches(const args::Matches& alerts) {
  AlertsArgs out;
  // An unset flag reads as false; the error is for matches that hold no entry for the flag at all.
  auto all = alerts.required_flag("all");
  if (!all) return std::unexpected(std::move(all.error()));
  out.all = *all;
  const std::string* name = alerts.subcommand_name();
  // No subcommand means the list was asked for, so command stays absent.
  if (name == nullptr || alerts.subcommand() == nullptr) return out;
  if (*name != "ack") return std::unexpected(unrecognized(*name));
  const args::Matches& m = *alerts.subcommand();
  // Read from the matches of `ack`, not of `alerts`: `alerts --all ack` gives out.all true and
  // Ack::all false.
  auto ack_all = m.required_flag("all");
  if (!ack_all) return std::unexpected(std::move(ack_all.error()));
  out.command = AlertsCommand::Ack{m.value("id"), *ack_all};
  return out;
}

void AuditArgs::add_args(args::Command& audit) {
  using core::text::format;
  // Seconds to whole days for the help, so 7'776'000 / 86'400 shows as 90d. The text only informs;
  // an older date isn't refused here.
  audit.arg(args::time_option("since", "Only entries since this time",
                              format("at most {}d back", core::audit::kRetentionSecs / 86'400)));
  audit.arg(args::time_option("until", "Only entries up to this time",
                              "a date up to the end of that day"));
  // Help and check use the same constants, so the range shown is the range enforced.
  audit.arg(args::Arg::option("limit", args::Kind::Usize,
                              format("Most entries to show, newest first (1\u2013{}, default {})",
                                     core::audit::kMaxLimit, core::audit::kDefaultLimit))
                .checked(args::whole_number_from(1, core::audit::kMaxLimit)));
  audit.arg(args::Arg::option("action", args::Kind::Text, "Filter by action, e.g. `rule.create`"));
  audit.arg(args::Arg::option("client", args::Kind::Text, "Filter by client kind")
                .one_of({"cli", "mcp", "gui", "service", "test"}));
}

std::expected<AuditArgs, args::ReadError> AuditArgs::from_matches(const args::Matches& audit) {
  AuditArgs out;
  out.since = audit.value("since");
  out.until = audit.value("until");
  // The range was already checked by the declaration, so the bound here is just the widest the
  // field can hold. The result is nested: the outer level carries an error, the inner one is empty
  // when the option is absent.
  auto limit = audit.optional_unsigned("limit", std::numeric_limits<std::uint64_t>::max());
  if (!limit) return std::unexpected(std::move(limit.error()));
  out.limit = *limit;
  out.action = audit.value("action");
  out.client = audit.value("client");
  return out;
}

// The order of the sub calls is the order in the help, which the tests check.
void McpCommand::add_subcommands(args::Command& mcp) {
  {
    args::Command write("write", "Allow or forbid write tools for MCP clients (administrator)");
    write.arg(word_positional("state",
                              "Allow (on) or forbid (off) the write tools; without it the current "
                              "setting is shown",
                              {"on", "off"}));
    mcp.sub(std::move(write));
  }
  {
    args::Command access("access",
                         "MCP access: off (kesp refuses its MCP server kesp-mcp), read (read-only, "
                         "the default) or write (administrator)");
    access.arg(word_positional("level",
                               "What MCP clients may do; without it the current level is shown",
                               {"off", "read", "write"}));
    mcp.sub(std::move(access));
  }
  {
    args::Command setup("setup",
                        "Register kesp-mcp with an AI client of this user, or show where it is "
                        "registered (no administrator rights)");
    setup.arg(word_positional("client", "The AI client to register with, or status",
                              {"status", "claude-code", "claude-desktop"})
                  .required_arg());
    setup.arg(args::Arg::flag("remove", "Remove the registration instead"));
    mcp.sub(std::move(setup));
  }
}

std::expected<McpCommand, args::ReadError> McpCommand::from_matches(const args::Matches& mcp) {
  const std::string* name = mcp.subcommand_name();
  // Both are tested because the name and the nested matches are dereferenced below.
  if (name == nullptr || mcp.subcommand() == nullptr) {
    return std::unexpected(args::ReadError{"a subcommand is required but one was not provided"});
  }
  const args::Matches& m = *mcp.subcommand();
  // A missing word passes through as an empty optional, which asks for the current setting instead
  // of a change.
  if (*name == "write") return McpCommand{Write{m.value("state")}};
  if (*name == "access") return McpCommand{Access{m.value("level")}};
  if (*name == "setup") {
    // Client comes before remove, so when both are missing the error names client.
    auto client = m.required("client");
    if (!client) return std::unexpected(std::move(client.error()));
    auto remove = m.required_flag("remove");
    if (!remove) return std::unexpected(std::move(remove.error()));
    return McpCommand{Setup{std::move(*client), *remove}};
  }
  return std::unexpected(unrecognized(*name));
}

}  // namespace kesp::cli
