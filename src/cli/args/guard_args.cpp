/*
 * Declares the guard subcommands and reads the typed one back into a GuardArgs. The rules on which
 * arguments must or must not appear together sit in add_subcommands; from_matches passes ids and
 * switches on without checking them again. No subcommand is a valid result here and yields an
 * empty command.
 */
#include "cli/args/guard_args.hpp"

#include <array>
#include <utility>

#include "core/text/format.hpp"

namespace kesp::cli {

namespace {

constexpr std::string_view kReviewIdsHelp = "Review ids (`review:\u2026`, from 'kesp guard')";

// Leaves open whether ids are required, because accept takes --all in their place while disable
// and enable do not.
args::Arg ids_positional() {
  return args::Arg::positional_arg("ids", args::Kind::Text, std::string(kReviewIdsHelp)).list();
}

args::Arg group_positional() {
  return args::Arg::positional_arg("group", args::Kind::Text,
                                   "Group of the rules, as the firewall names it")
      .required_arg();
}

}  // namespace

void GuardArgs::add_subcommands(args::Command& guard) {
  guard.sub(
      args::Command("on", "Turn the guard on; all current rules of other programs are accepted"));
  guard.sub(args::Command("off", "Turn the guard off; pending reviews are forgotten"));
  {
    args::Command accept("accept",
                         "Accept rules: they stay as they are and are no longer reported");
    // Together these demand exactly one of the two: "accept" alone is refused for missing ids, and
    // ids next to --all are refused as a conflict.
    accept.arg(ids_positional().required_unless_present("all").conflicts({"all"}));
    accept.arg(args::Arg::flag("all", "All pending rules"));
    guard.sub(std::move(accept));
  }
  {
    args::Command disable("disable",
                          "Disable rules of other programs (reversible with 'kesp guard enable')");
    disable.arg(ids_positional().required_arg());
    guard.sub(std::move(disable));
  }
  {
    args::Command enable("enable", "Enable rules the guard disabled");
    enable.arg(ids_positional().required_arg());
    guard.sub(std::move(enable));
  }
  {
    args::Command trust("trust", "Accept rules of this group automatically");
    trust.arg(group_positional());
    guard.sub(std::move(trust));
  }
  {
    args::Command untrust("untrust", "Remove a trusted group");
    untrust.arg(group_positional());
    guard.sub(std::move(untrust));
  }
}

std::expected<GuardArgs, args::ReadError> GuardArgs::from_matches(const args::Matches& guard) {
  const std::string* name = guard.subcommand_name();
  // Having no subcommand is no error, unlike in DevCommand::from_matches: the empty command stands
  // for the report.
  if (name == nullptr || guard.subcommand() == nullptr) return GuardArgs{};
  const args::Matches& m = *guard.subcommand();
  if (*name == "on") return GuardArgs{GuardCommand{GuardCommand::On{}}};
  if (*name == "off") return GuardArgs{GuardCommand{GuardCommand::Off{}}};
  if (*name == "accept")
    return GuardArgs{GuardCommand{GuardCommand::Accept{m.values("ids"), m.flag("all")}}};
  if (*name == "disable") return GuardArgs{GuardCommand{GuardCommand::Disable{m.values("ids")}}};
  if (*name == "enable") return GuardArgs{GuardCommand{GuardCommand::Enable{m.values("ids")}}};
  // Both forms need the group, and this is the only read here that can fail. The text is moved on
  // one of the two paths only.
  if (*name == "trust" || *name == "untrust") {
    auto group = m.required("group");
    if (!group) return std::unexpected(group.error());
    if (*name == "trust") return GuardArgs{GuardCommand{GuardCommand::Trust{std::move(*group)}}};
    return GuardArgs{GuardCommand{GuardCommand::Untrust{std::move(*group)}}};
  }
  // Any other word leaves the subcommand absent, as the report.
  return GuardArgs{};
}

}  // namespace kesp::cli
