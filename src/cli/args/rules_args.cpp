/*
 * Declares the rules subcommands with their options and turns a parsed line into one RulesCommand
 * value. add_subcommands() builds the declarations, attaching checks that refuse a bad word during
 * parsing; from_matches() then picks a branch by subcommand name and reads the values back by id.
 * The direction, action and protocol words go through the same parse functions in both steps, so a
 * word that passed the check also converts. Command names and argument ids are plain strings on
 * both sides and have to be changed together.
 */
#include "cli/args/rules_args.hpp"

#include <array>
#include <utility>

#include "core/api/rule_params.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

namespace model = core::model;
namespace text = core::text;

// The word is lowered first, so IN and Inbound both give Direction::In. The error quotes the
// lowered form: SIDEWAYS is reported as 'sideways'.
std::expected<model::Direction, std::string> parse_direction_arg(std::string_view t) {
  const std::string lowered = text::ascii_lower(t);
  if (lowered == "in" || lowered == "inbound") return model::Direction::In;
  if (lowered == "out" || lowered == "outbound") return model::Direction::Out;
  return std::unexpected(text::format("invalid direction '{}' (expected in|out)", lowered));
}

std::expected<model::Action, std::string> parse_action_arg(std::string_view t) {
  const std::string lowered = text::ascii_lower(t);
  if (lowered == "allow") return model::Action::Allow;
  if (lowered == "block") return model::Action::Block;
  return std::unexpected(text::format("invalid action '{}' (expected allow|block)", lowered));
}

namespace {

// Turns a parse function into a check by dropping its value: success gives nullopt, meaning
// accepted, and failure gives the error text. The reader is captured by copy because the check
// runs after this function has returned. The reader's error type has to convert to std::string.
template <class Reader>
args::ValueCheck check_by(Reader reader) {
  return [reader](std::string_view v) -> std::optional<std::string> {
    auto r = reader(v);
    if (r) return std::nullopt;
    return std::move(r.error());
  };
}

// Uses the same sentence as Matches::required(), so a missing direction reads like a missing name.
args::ReadError missing(std::string_view id) {
  return args::ReadError{text::format("the following required argument was not provided: {}", id)};
}

std::expected<std::string, args::ReadError> read_id(const args::Matches& m) {
  return m.required("id");
}

}  // namespace

args::ValueCheck direction_check() { return check_by(parse_direction_arg); }
args::ValueCheck action_check() { return check_by(parse_action_arg); }
args::ValueCheck protocol_check() { return check_by(model::Protocol::parse); }

args::Arg text_option(std::string id, std::string help) {
  return args::Arg::option(std::move(id), args::Kind::Text, std::move(help));
}

args::Arg id_positional(std::string help) {
  return args::Arg::positional_arg("id", args::Kind::Text, std::move(help)).required_arg();
}

namespace {

args::Arg rule_id_positional() {
  return id_positional(
      "Rule id: its UUID, the 8 hex digits in the bracket of its firewall name, or a foreign: "
      "or unmanaged: id");
}

}  // namespace

// Optional by itself; add appends required_arg(), while list and set use it as it is.
args::Arg direction_option() {
  return text_option("direction", "in or out (inbound, outbound)").checked(direction_check());
}

args::Arg action_option() {
  return text_option("action", "allow or block").checked(action_check());
}

// Only the protocol gets a check at parse time. Ports, addresses and the description are kept as
// typed, and the limits named in their help texts are not applied here.
void add_match_options(args::Command& cmd) {
  cmd.arg(text_option("protocol", "any, tcp, udp, icmpv4, icmpv6 or a protocol number 0-255")
              .checked(protocol_check()));
  cmd.arg(text_option("local_ports",
                      "Local ports, e.g. 443 or 80,443,8000-8080 (needs --protocol tcp or udp)"));
  cmd.arg(text_option("remote_ports",
                      "Remote ports, e.g. 443 or 80,443,8000-8080 (needs --protocol tcp or udp)"));
  cmd.arg(text_option("remote_addresses",
                      "Remote addresses, blocks or ranges, e.g. 192.0.2.1,10.0.0.0/8"));
  cmd.arg(text_option("description", "Free text, at most 500 characters, without '|'"));
}

// change only selects the help text of program: add and set get the same options, so one
// from_matches() serves both.
void RuleFields::add_args(args::Command& cmd, bool change) {
  cmd.arg(text_option("program", change ? "Absolute path of the program, e.g. "
                                          "C:\\Tools\\app.exe; an empty one makes the rule one "
                                          "for every program"
                                        : "Absolute path of the program, e.g. "
                                          "C:\\Tools\\app.exe; without it the rule is for "
                                          "every program"));
  cmd.arg(text_option("service", "Name of a Windows service"));
  add_match_options(cmd);
}

// Options that were not typed stay empty, which lets set tell an untouched field from a given one.
// A protocol that does not parse would be left out without an error, but protocol_check() on the
// option refuses such a word during parsing.
RuleFields RuleFields::from_matches(const args::Matches& m) {
  RuleFields f;
  f.program = m.value("program");
  f.service = m.value("service");
  if (auto p = m.value("protocol")) {
    if (auto parsed = model::Protocol::parse(*p)) f.protocol = *parsed;
  }
  f.local_ports = m.value("local_ports");
  f.remote_ports = m.value("remote_ports");
  f.remote_addresses = m.value("remote_addresses");
  f.description = m.value("description");
  return f;
}

void RulesCommand::add_subcommands(args::Command& rules) {
  {
    args::Command list("list", "");
    list.arg(text_option("owner", "Whose rules: kesp's, those of other programs, or all")
                 .one_of({"all", "kesp", "foreign"}));
    list.arg(text_option("program",
                         "Only rules whose program path contains this text (letter case ignored)"));
    list.arg(text_option("text",
                         "Only rules whose name, description, group, program or service contains "
                         "this text (letter case ignored)"));
    list.arg(direction_option());
    list.arg(action_option());
    list.arg(
        text_option("enabled", "Only enabled (yes) or disabled (no) rules").one_of({"yes", "no"}));
    list.arg(text_option("origin", "Only rules of this origin")
                 .one_of({"manual", "wildcard", "notification", "learning", "filter_list", "hash",
                          "profile"}));
    // A number outside 1 to kRulesListMaxLimit is refused during parsing. The default is only
    // named in the help; from_matches() fills in no value when --limit is absent.
    list.arg(args::Arg::option("limit", args::Kind::Usize,
                               core::text::format("Most rules to show (1\u2013{}, default {})",
                                                  core::api::kRulesListMaxLimit,
                                                  core::api::kRulesListDefaultLimit))
                 .checked(args::whole_number_from(1, core::api::kRulesListMaxLimit)));
    // With --limit 10, --offset 10 skips matches 1 to 10 and starts at the 11th.
    list.arg(args::Arg::option("offset", args::Kind::Usize,
                               "Matching rules to skip before the first shown (default 0): "
                               "with --limit, the next page"));
    list.about = "List rules";
    rules.sub(std::move(list));
  }
  {
    args::Command show("show", "");
    show.arg(rule_id_positional());
    show.about = "Show one rule";
    rules.sub(std::move(show));
  }
  {
    args::Command add("add", "");
    add.arg(text_option("name", "Name of the rule, shown in the firewall").required_arg());
    add.arg(direction_option().required_arg());
    add.arg(action_option().required_arg());
    RuleFields::add_args(add, false);
    add.arg(args::Arg::flag("disabled", "Create the rule disabled"));
    // The id is expires although the user types --for, and from_matches() reads it by that id. A
    // rule can have a time limit or last until the restart, not both.
    add.arg(text_option("expires",
                        "Temporary rule: remove it after this time (`90s`, `5m`, `1h`, `2d`)")
                .with_long("for")
                .with_value_name("DURATION")
                .conflicts({"until_restart"}));
    add.arg(args::Arg::flag("until_restart",
                            "Temporary rule: remove it after the next restart of the machine"));
    add.about = "Create a rule in the kesp group";
    rules.sub(std::move(add));
  }
  {
    args::Command set("set", "");
    set.arg(rule_id_positional());
    set.arg(text_option("name", "New name of the rule"));
    set.arg(direction_option());
    set.arg(action_option());
    RuleFields::add_args(set, true);
    set.arg(
        args::Arg::option("revision", args::Kind::U64, "Expected revision (optimistic locking)"));
    set.about = "Change a kesp rule";
    rules.sub(std::move(set));
  }
  // These three take nothing but a rule id, so one loop declares them. from_matches() compares the
  // same names; a row added here alone would parse and then end in its "wasn't recognized" error.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kById = {{
      {"enable", "Enable a kesp rule"},
      {"disable", "Disable a kesp rule"},
      {"rm", "Delete a kesp rule"},
  }};
  for (const auto& [name, about] : kById) {
    args::Command c{std::string(name), ""};
    c.arg(rule_id_positional());
    c.about = std::string(about);
    rules.sub(std::move(c));
  }
  {
    args::Command orphans("orphans", "");
    orphans.arg(args::Arg::flag("cleanup", "Delete the orphaned kesp rules"));
    orphans.about = "Rules whose program no longer exists";
    rules.sub(std::move(orphans));
  }
}

std::expected<RulesCommand, args::ReadError> RulesCommand::from_matches(
    const args::Matches& rules) {
  const std::string* name = rules.subcommand_name();
  // Parsing already refuses rules without a subcommand, but this reader dereferences both pointers
  // and so checks them itself.
  if (name == nullptr || rules.subcommand() == nullptr) {
    return std::unexpected(args::ReadError{"a subcommand is required but one was not provided"});
  }
  const args::Matches& m = *rules.subcommand();

  if (*name == "list") {
    RulesListArgs a;
    a.owner = m.value("owner");
    a.program = m.value("program");
    a.text = m.value("text");
    // The result has two layers: the outer one fails if the word does not parse, the inner
    // optional is empty if the option was not typed. A list without --direction therefore passes
    // with no direction set.
    auto d = read_with<model::Direction>(m, "direction", parse_direction_arg);
    if (!d) return std::unexpected(d.error());
    a.direction = *d;
    auto act = read_with<model::Action>(m, "action", parse_action_arg);
    if (!act) return std::unexpected(act.error());
    a.action = *act;
    a.origin = m.value("origin");
    a.limit = m.u64("limit");
    // one_of() admits just yes and no, so a word other than yes means no here. An absent option
    // leaves the field untouched.
    if (auto enabled = m.value("enabled")) a.enabled = *enabled == "yes";
    a.offset = m.u64("offset");
    return RulesCommand{a};
  }
  if (*name == "show" || *name == "enable" || *name == "disable" || *name == "rm") {
    auto id = read_id(m);
    if (!id) return std::unexpected(id.error());
    if (*name == "show") return RulesCommand{Show{std::move(*id)}};
    if (*name == "enable") return RulesCommand{Enable{std::move(*id)}};
    if (*name == "disable") return RulesCommand{Disable{std::move(*id)}};
    return RulesCommand{Rm{std::move(*id)}};
  }
  if (*name == "add") {
    RuleAddArgs a;
    auto n = m.required("name");
    if (!n) return std::unexpected(n.error());
    a.name = std::move(*n);
    auto d = read_with<model::Direction>(m, "direction", parse_direction_arg);
    if (!d) return std::unexpected(d.error());
    // The outer layer has succeeded, so an empty inner one means the option is absent. add needs a
    // direction, and **d below is valid only after both checks.
    if (!*d) return std::unexpected(missing("direction"));
    a.direction = **d;
    auto act = read_with<model::Action>(m, "action", parse_action_arg);
    if (!act) return std::unexpected(act.error());
    if (!*act) return std::unexpected(missing("action"));
    a.action = **act;
    a.fields = RuleFields::from_matches(m);
    a.disabled = m.flag("disabled");
    a.expires = m.value("expires");
    a.until_restart = m.flag("until_restart");
    return RulesCommand{std::move(a)};
  }
  if (*name == "set") {
    RuleSetArgs a;
    auto id = read_id(m);
    if (!id) return std::unexpected(id.error());
    a.id = std::move(*id);
    a.name = m.value("name");
    auto d = read_with<model::Direction>(m, "direction", parse_direction_arg);
    if (!d) return std::unexpected(d.error());
    // One star here, unlike in add: the optional itself is kept, so a direction that was not typed
    // stays distinguishable from a chosen one.
    a.direction = *d;
    auto act = read_with<model::Action>(m, "action", parse_action_arg);
    if (!act) return std::unexpected(act.error());
    a.action = *act;
    a.fields = RuleFields::from_matches(m);
    a.revision = m.u64("revision");
    return RulesCommand{std::move(a)};
  }
  if (*name == "orphans") return RulesCommand{Orphans{m.flag("cleanup")}};
  return std::unexpected(
      args::ReadError{text::format("the subcommand '{}' wasn't recognized", *name)});
}

}  // namespace kesp::cli
