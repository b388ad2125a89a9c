/*
 * Declares the `kesp wildcards` subcommands on the command tree and turns a finished parse back
 * into a WildcardsCommand. The two halves are tied by plain strings: an argument id or subcommand
 * name declared in `add_subcommands` or `WildcardFields::add_args` is looked up under the same
 * string in the matching `from_matches`, so both sides must change together. `add` and `set` share
 * the firewall options through WildcardFields, read from the same level as their own arguments.
 * The readers stop at the first error and return it.
 */
#include "cli/args/wildcards_args.hpp"

#include <array>
#include <limits>
#include <utility>

#include "cli/args/rules_args.hpp"
#include "core/api/rule_params.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

namespace model = core::model;
namespace text = core::text;

namespace {

constexpr std::string_view kPatternHelp =
    "Program path pattern: * within one name, ** any number of folders, e.g. "
    "C:\\Games\\**\\*.exe";
constexpr std::string_view kWildcardIdHelp =
    "Wildcard id (its UUID or first 8 hex digits) or name, as 'kesp wildcards list' shows them";

// Shared by `preview` and `add`. `set` has the id as its positional, so there the pattern is a
// `--pattern` option instead.
args::Arg pattern_positional() {
  return args::Arg::positional_arg("pattern", args::Kind::Text, std::string(kPatternHelp))
      .required_arg();
}

args::Arg wildcard_id() { return id_positional(std::string(kWildcardIdHelp)); }

// No `--priority` is a success that holds an empty optional, not an error. A value that is there
// but out of range gives an error that quotes the typed text.
std::expected<std::optional<std::int32_t>, args::ReadError> read_priority(const args::Matches& m) {
  if (!m.value("priority")) return std::optional<std::int32_t>{};
  auto v = m.i64("priority");
  // The 64-bit value is compared with the 32-bit bounds before the cast, which would otherwise
  // wrap: 2147483648 is one above the maximum and would become -2147483648.
  if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
      *v > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(args::ReadError{
        text::format("invalid value '{}' for '--priority'", m.value("priority").value_or(""))});
  }
  return std::optional<std::int32_t>{static_cast<std::int32_t>(*v)};
}

}  // namespace

// The order of the calls is the order of the options in the help of both `add` and `set`, and the
// tests check it.
void WildcardFields::add_args(args::Command& cmd) {
  cmd.arg(direction_option());
  cmd.arg(action_option());
  cmd.arg(args::Arg::option("priority", args::Kind::I32,
                            "When several wildcards match one program, the higher priority wins"));
  add_match_options(cmd);
  cmd.arg(args::Arg::flag(
      "confirm_broad", "Confirm a broad pattern (base close to the drive root or a user profile)"));
}

std::expected<WildcardFields, args::ReadError> WildcardFields::from_matches(
    const args::Matches& m) {
  // Starts with everything absent, so an option that was not typed stays empty and can be told
  // from a given one. Direction, action, priority and protocol can fail, in that order; ports,
  // addresses and description are taken as text without a check here.
  WildcardFields f;
  auto d = read_with<model::Direction>(m, "direction", parse_direction_arg);
  if (!d) return std::unexpected(d.error());
  f.direction = *d;
  auto a = read_with<model::Action>(m, "action", parse_action_arg);
  if (!a) return std::unexpected(a.error());
  f.action = *a;
  auto prio = read_priority(m);
  if (!prio) return std::unexpected(prio.error());
  f.priority = *prio;
  auto proto = read_with<model::Protocol>(m, "protocol", model::Protocol::parse);
  if (!proto) return std::unexpected(proto.error());
  f.protocol = *proto;
  f.local_ports = m.value("local_ports");
  f.remote_ports = m.value("remote_ports");
  f.remote_addresses = m.value("remote_addresses");
  f.description = m.value("description");
  f.confirm_broad = m.flag("confirm_broad");
  return f;
}

void WildcardsCommand::add_subcommands(args::Command& wildcards) {
  {
    args::Command list("list", "");
    list.about = "List wildcard rules";
    wildcards.sub(std::move(list));
  }
  {
    args::Command show("show", "");
    show.arg(wildcard_id());
    show.about = "Show one wildcard rule (id or name)";
    wildcards.sub(std::move(show));
  }
  {
    args::Command preview("preview", "");
    preview.arg(pattern_positional());
    // `checked` changes the kind from Usize to Custom, so the range check decides: 1 and
    // `kPreviewMaxLimit` pass, 0 and one above the maximum do not. The default is only named in
    // the help; no `defaults_to` is set, so an omitted limit stays absent in the record.
    preview.arg(args::Arg::option("limit", args::Kind::Usize,
                                  core::text::format("Most matches to show (1\u2013{}, default {})",
                                                     core::api::kPreviewMaxLimit,
                                                     core::api::kPreviewDefaultLimit))
                    .checked(args::whole_number_from(1, core::api::kPreviewMaxLimit)));
    preview.about = "Show which existing programs a pattern matches";
    wildcards.sub(std::move(preview));
  }
  {
    args::Command add("add", "");
    add.arg(text_option("name", "Name of the wildcard; its derived rules carry it").required_arg());
    add.arg(pattern_positional());
    WildcardFields::add_args(add);
    add.arg(args::Arg::flag("disabled", "Create the wildcard disabled"));
    add.about = "Create a wildcard rule, e.g. `C:\\Users\\me\\code\\**\\target\\*\\*.exe`";
    wildcards.sub(std::move(add));
  }
  {
    args::Command set("set", "");
    set.arg(wildcard_id());
    // Neither option is required, unlike the name and pattern of `add`: `kesp wildcards set x`
    // alone parses, with nothing but the id filled.
    set.arg(text_option("name", "New name of the wildcard"));
    set.arg(text_option("pattern", "New program path pattern, as 'kesp wildcards add' takes it"));
    WildcardFields::add_args(set);
    set.arg(
        args::Arg::option("revision", args::Kind::U64, "Expected revision (optimistic locking)"));
    set.about = "Change a wildcard rule";
    wildcards.sub(std::move(set));
  }
  // These three take just an id, so one loop declares them. They come last because the order of
  // the `sub` calls is the help order.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kById = {{
      {"enable", "Enable a wildcard rule"},
      {"disable", "Disable a wildcard rule (removes its derived rules)"},
      {"rm", "Delete a wildcard rule and its derived rules"},
  }};
  for (const auto& [name, about] : kById) {
    args::Command c{std::string(name), ""};
    c.arg(wildcard_id());
    c.about = std::string(about);
    wildcards.sub(std::move(c));
  }
}

std::expected<WildcardsCommand, args::ReadError> WildcardsCommand::from_matches(
    const args::Matches& wildcards) {
  const std::string* name = wildcards.subcommand_name();
  if (name == nullptr || wildcards.subcommand() == nullptr) {
    return std::unexpected(args::ReadError{"a subcommand is required but one was not provided"});
  }
  const args::Matches& m = *wildcards.subcommand();

  if (*name == "list") return WildcardsCommand{List{}};
  // The four subcommands that need only an id share its read and its error. Each branch returns,
  // so the id is moved from once.
  if (*name == "show" || *name == "enable" || *name == "disable" || *name == "rm") {
    auto id = m.required("id");
    if (!id) return std::unexpected(id.error());
    if (*name == "show") return WildcardsCommand{Show{std::move(*id)}};
    if (*name == "enable") return WildcardsCommand{Enable{std::move(*id)}};
    if (*name == "disable") return WildcardsCommand{Disable{std::move(*id)}};
    return WildcardsCommand{Rm{std::move(*id)}};
  }
  if (*name == "preview") {
    auto pattern = m.required("pattern");
    if (!pattern) return std::unexpected(pattern.error());
    return WildcardsCommand{Preview{std::move(*pattern), m.u64("limit")}};
  }
  if (*name == "add") {
    WildcardAddArgs a;
    auto n = m.required("name");
    if (!n) return std::unexpected(n.error());
    a.name = std::move(*n);
    auto pattern = m.required("pattern");
    if (!pattern) return std::unexpected(pattern.error());
    a.pattern = std::move(*pattern);
    auto fields = WildcardFields::from_matches(m);
    if (!fields) return std::unexpected(fields.error());
    a.fields = std::move(*fields);
    a.disabled = m.flag("disabled");
    return WildcardsCommand{std::move(a)};
  }
  if (*name == "set") {
    WildcardSetArgs a;
    auto id = m.required("id");
    if (!id) return std::unexpected(id.error());
    a.id = std::move(*id);
    a.name = m.value("name");
    a.pattern = m.value("pattern");
    auto fields = WildcardFields::from_matches(m);
    if (!fields) return std::unexpected(fields.error());
    a.fields = std::move(*fields);
    a.revision = m.u64("revision");
    return WildcardsCommand{std::move(a)};
  }
  // A subcommand declared in `add_subcommands` without a branch above would end here, parsed but
  // refused.
  return std::unexpected(
      args::ReadError{text::format("the subcommand '{}' wasn't recognized", *name)});
}

}  // namespace kesp::cli
