/*
 * Turns one constant table into the command tree of kesp and reads a finished parse back into a
 * Cli record. build_command makes the root with its global options and passes it to
 * add_subcommands, which creates one command per table row and lets declare_command add that
 * command's own arguments. After the parse, read_cli fetches the global values by the same option
 * names and looks up the chosen word in the same table. That table is the only data these
 * functions share, and it is constant, so the tree can be built more than once.
 */
#include "cli/cli.hpp"

#include "cli/args/admin_args.hpp"
#include "cli/args/blocked_args.hpp"
#include "cli/args/dev_args.hpp"
#include "cli/args/guard_args.hpp"
#include "cli/args/hashes_args.hpp"
#include "cli/args/lists_args.hpp"
#include "cli/args/monitor_args.hpp"
#include "cli/args/notifications_args.hpp"
#include "cli/args/profile_args.hpp"
#include "cli/args/reset_args.hpp"
#include "cli/args/rules_args.hpp"
#include "cli/args/service_args.hpp"
#include "cli/args/wildcards_args.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

namespace {

// One row of the command table. The views point at string literals, so they stay valid for the
// whole run; add_subcommands copies them into strings for the tree.
struct TopEntry {
  TopCommand command;
  std::string_view name;
  std::string_view about;
  bool subcommand_required;
  // Dev is the one row that sets this.
  bool hidden;
};

// The row order must equal the order of TopCommand, because top_command_name uses the enum value
// as the index: Blocked has the value 3 and is the fourth row. A row too many does not compile,
// but a missing one does: the last element is then zero-filled, with an empty name and the command
// Status.
constexpr std::array<TopEntry, kTopCommandCount> kTop = {{
    {TopCommand::Status, "status", "Service status", false, false},
    {TopCommand::Rules, "rules", "Firewall rules (kesp and foreign)", true, false},
    {TopCommand::Wildcards, "wildcards", "Wildcard program-path rules", true, false},
    // The history keeps 7 days, and --since reaches back no further.
    {TopCommand::Blocked, "blocked", "Blocked connections of the last 7 days", false, false},
    {TopCommand::Program, "program",
     "What a program file says about itself: version resource, signature, PE header, SHA-256. "
     "Read locally with your rights; works without the service",
     false, false},
    {TopCommand::Profile, "profile", "Filter profile: show it, switch it or give the firewall back",
     false, false},
    {TopCommand::Lists, "lists",
     "IP and hash filter lists (Spamhaus, FireHOL, abuse.ch): status, enable, update, own "
     "sources, exceptions",
     false, false},
    {TopCommand::Hashes, "hashes",
     "Programs blocked because of a malware hash, and hash exceptions", false, false},
    {TopCommand::Notifications, "notifications", "Notifications about blocked programs", false,
     false},
    {TopCommand::Guard, "guard",
     "Rule guard: new or changed rules of other programs to review (accept, disable, enable)",
     false, false},
    {TopCommand::Traffic, "traffic",
     "Network monitor: traffic per program in a period, busiest first", false, false},
    {TopCommand::Connections, "connections",
     "Network monitor: recent connections (program, host, port, bytes), newest first", false,
     false},
    {TopCommand::Monitor, "monitor",
     "Network monitor: state, turn it on or off, delete its history", false, false},
    {TopCommand::Dev, "dev", "Development helpers (memory backend only)", true, true},
    {TopCommand::Alerts, "alerts", "Alerts (drift, conflicts, failures)", false, false},
    {TopCommand::Audit, "audit", "Change log", false, false},
    {TopCommand::Settings, "settings", "Current settings", false, false},
    {TopCommand::Mcp, "mcp", "MCP access (administrator) and registration with AI clients", true,
     false},
    {TopCommand::Enable, "enable", "Re-enable kesp after a reset (administrator)", false, false},
    {TopCommand::Reset, "reset",
     "Remove all kesp rules and disable kesp; works without the service (administrator)", false,
     false},
    {TopCommand::Service, "service", "Install and control the Windows service (administrator)",
     true, false},
}};

// The arguments and subcommands each command declares for itself. Families whose declarations
// are not part of this build declare nothing yet; their word still parses.
void declare_command(TopCommand c, args::Command& cmd) {
  switch (c) {
    case TopCommand::Rules:
      RulesCommand::add_subcommands(cmd);
      break;
    case TopCommand::Wildcards:
      WildcardsCommand::add_subcommands(cmd);
      break;
    case TopCommand::Guard:
      GuardArgs::add_subcommands(cmd);
      break;
    case TopCommand::Notifications:
      NotificationsCommand::add_subcommands(cmd);
      break;
    case TopCommand::Program:
      Program::add_args(cmd);
      break;
    case TopCommand::Profile:
      ProfileArgs::add_subcommands(cmd);
      break;
    case TopCommand::Lists:
      ListsCommand::add_subcommands(cmd);
      break;
    case TopCommand::Hashes:
      HashesArgs::add_subcommands(cmd);
      break;
    case TopCommand::Blocked:
      Blocked::add_args(cmd);
      break;
    case TopCommand::Traffic:
      Traffic::add_args(cmd);
      break;
    case TopCommand::Connections:
      Connections::add_args(cmd);
      break;
    case TopCommand::Monitor:
      MonitorArgs::add_subcommands(cmd);
      break;
    case TopCommand::Dev:
      DevCommand::add_subcommands(cmd);
      break;
    case TopCommand::Alerts:
      AlertsArgs::add_subcommands(cmd);
      break;
    case TopCommand::Audit:
      AuditArgs::add_args(cmd);
      break;
    case TopCommand::Mcp:
      McpCommand::add_subcommands(cmd);
      break;
    case TopCommand::Reset:
      ResetArgs::add_args(cmd);
      break;
    case TopCommand::Service:
      ServiceCommand::add_subcommands(cmd);
      break;
    // Status, Settings and Enable end here: they take no arguments of their own, and commands::run
    // calls their handlers without the matches. An enumerator added without a case declares
    // nothing either, and this default keeps the switch valid.
    default:
      break;
  }
}

}  // namespace

// The value becomes an index without a range check, so c must be a declared enumerator; a number
// of kTopCommandCount or more would read past the table.
std::string_view top_command_name(TopCommand c) { return kTop[static_cast<std::size_t>(c)].name; }

void add_subcommands(args::Command& root) {
  for (const TopEntry& e : kTop) {
    args::Command cmd(std::string(e.name), "");
    declare_command(e.command, cmd);
    // These fields are assigned after declare_command has run, so the table decides them whatever
    // the family's function wrote there.
    cmd.subcommand_required = e.subcommand_required;
    cmd.hidden = e.hidden;
    cmd.about = std::string(e.about);
    root.sub(std::move(cmd));
  }
}

args::Command build_command() {
  args::Command root("kesp", "");
  root.arg(args::Arg::flag("json", "Machine-readable output").everywhere());
  // With this default a parse without --pipe still yields a value, which is what lets read_cli ask
  // for it as required.
  root.arg(args::Arg::option("pipe", args::Kind::Text, "Pipe name of the service")
               .defaults_to(std::string(core::api::kDefaultPipeName))
               .everywhere());
  root.arg(args::Arg::option("reason", args::Kind::Text,
                             "Reason recorded in the change log for write commands")
               .everywhere());
  root.arg(args::Arg::option("result_pipe", args::Kind::Text,
                             "Pipe of kesp-ui that receives the outcome (kesp-ui runs the CLI "
                             "elevated)")
               .hide()
               .everywhere());
  add_subcommands(root);
  // A bare "kesp" names nothing to run. The parser is told so here, and read_cli checks for it
  // again.
  root.subcommand_required = true;
  root.version = std::string(core::api::kServerVersion);
  root.about = "kesp firewall control";
  return root;
}

// Expects the matches of a tree from build_command, since the option names are repeated here as
// plain strings. On a failure the partly filled record is dropped and only the error is returned.
std::expected<Cli, args::ReadError> read_cli(const args::Matches& root) {
  Cli cli;
  cli.json = root.flag("json");
  auto pipe = root.required("pipe");
  if (!pipe) return std::unexpected(pipe.error());
  cli.pipe = std::move(*pipe);
  // Neither option has a default in build_command, so an empty optional means that it was not
  // given.
  cli.reason = root.value("reason");
  cli.result_pipe = root.value("result_pipe");
  const std::string* name = root.subcommand_name();
  // This check also covers the dereference of subcommand() below, which has none of its own.
  if (name == nullptr) {
    return std::unexpected(args::ReadError{"a subcommand is required but one was not provided"});
  }
  for (const TopEntry& e : kTop) {
    // Whole names are compared, so "rule" does not select "rules".
    if (e.name == *name) {
      cli.command = e.command;
      cli.matches = *root.subcommand();
      return cli;
    }
  }
  // Reached only when the parsed tree held a word that no row has; add_subcommands takes its words
  // from this same table.
  return std::unexpected(
      args::ReadError{core::text::format("the subcommand '{}' wasn't recognized", *name)});
}

}  // namespace kesp::cli
