/*
 * Declares the subcommands of `kesp lists` with their arguments and turns a finished parse into a
 * ListsArgs record. The two halves meet only through strings: a subcommand or argument id declared
 * in add_subcommands must be spelled the same in from_matches, and the compiler cannot check that.
 * Ranges, permitted words and conflicts are enforced while parsing, so the reader copies values
 * without judging them again. Small helpers build the arguments that several subcommands share.
 */
#include "cli/args/lists_args.hpp"

#include <utility>

namespace kesp::cli {

namespace {

constexpr std::string_view kListIdHelp = "List id, as 'kesp lists' shows it";

args::Arg id_arg() {
  return args::Arg::positional_arg("id", args::Kind::Text, std::string(kListIdHelp)).required_arg();
}

// Shared by except and unexcept. Being both a list and required, it takes one or more words, and
// each word becomes one item: `a,b` stays a single item, as nothing here splits at commas.
args::Arg items_arg() {
  return args::Arg::positional_arg("items", args::Kind::Text,
                                   "IP addresses, blocks or ranges, e.g. 192.0.2.1 10.0.0.0/8 "
                                   "192.0.2.10-192.0.2.20")
      .list()
      .required_arg();
}

// Shared by add and configure, so that both describe the option in the same words.
constexpr std::string_view kKeepDaysHelp =
    "Hash lists: keep hashes this many days after they were last listed (accumulate)";

// The command is returned by value, so a caller can go on adding options to it, as configure does.
args::Command with_id(std::string name, std::string about) {
  args::Command c(std::move(name), std::move(about));
  c.arg(id_arg());
  return c;
}

// The documented range of --interval; the service would clamp silently what lies outside.
constexpr std::uint64_t kMaxIntervalHours = 720;

// The check runs on top of the 32-bit parse: 1 and 720 pass, 0 and 721 are refused. No default is
// declared, so an omitted option stays absent in the record. The help text is a parameter because
// only add mentions a default of 24.
args::Arg interval_option(std::string help) {
  return args::Arg::option("interval", args::Kind::U32, std::move(help))
      .checked(args::whole_number_from(1, kMaxIntervalHours));
}

// Absent stays distinct from zero: `--keep-days 0` gives 0, no option gives nullopt. Use it only
// for ids declared as Kind::U32, since the cast would turn 4294967296 into 0.
std::optional<std::uint32_t> u32(const args::Matches& m, std::string_view id) {
  // The parser admitted only values of 32 bits.
  if (auto v = m.u64(id)) return static_cast<std::uint32_t>(*v);
  return std::nullopt;
}

}  // namespace

// The order of the sub calls is the order in the help, and it matches the alternatives of the
// variant in ListsCommand. A new subcommand needs a branch in from_matches too, or its line would
// be read as if no subcommand had been given.
void ListsCommand::add_subcommands(args::Command& lists) {
  lists.sub(with_id("enable",
                    "Enable a list: kesp downloads it and blocks its addresses (writes firewall "
                    "rules)"));
  lists.sub(with_id("disable", "Disable a list and remove its rules"));
  {
    // Not built with with_id, because here the id may be left out.
    args::Command update("update", "Download now (one list or all enabled lists)");
    update.arg(args::Arg::positional_arg("id", args::Kind::Text,
                                         "List id; without it every enabled list"));
    lists.sub(std::move(update));
  }
  {
    args::Command add("add", "Add an own source (HTTPS only)");
    add.arg(args::Arg::option("name", args::Kind::Text,
                              "Name of the source, shown in 'kesp lists'; its id is made from it")
                .required_arg());
    add.arg(args::Arg::positional_arg("url", args::Kind::Text, "HTTPS address of the list")
                .required_arg());
    // The default guarantees a value, which from_matches relies on when it reads kind as required.
    // Matching is exact, so `HASH` is refused.
    add.arg(args::Arg::option("kind", args::Kind::Text,
                              "What the list holds: IP addresses or SHA-256 hashes of programs")
                .one_of({"ip", "hash"})
                .defaults_to("ip"));
    add.arg(interval_option("Update interval in hours (1\u2013720, default 24)"));
    add.arg(args::Arg::option("keep_days", args::Kind::U32, std::string(kKeepDaysHelp)));
    // '-' keeps the key out of the process list and the shell history.
    add.arg(args::Arg::option("auth_key", args::Kind::Text,
                              "Sent as `Auth-Key` header (abuse.ch); '-' reads it from standard "
                              "input"));
    add.arg(args::Arg::flag("disabled", "Add the list disabled"));
    lists.sub(std::move(add));
  }
  lists.sub(with_id("remove",
                    "Remove an own source and its rules (built-in lists can only be disabled)"));
  {
    args::Command configure = with_id("configure", "Change interval, retention or key of a list");
    configure.arg(interval_option("Update interval in hours (1\u2013720)"));
    configure.arg(args::Arg::option("keep_days", args::Kind::U32, std::string(kKeepDaysHelp)));
    // Declared on one side only, yet the two options are refused together in either order.
    configure.arg(
        args::Arg::option("auth_key", args::Kind::Text, "'-' reads the key from standard input")
            .conflicts({"clear_auth_key"}));
    configure.arg(args::Arg::flag("clear_auth_key", "Remove the stored key"));
    lists.sub(std::move(configure));
  }
  lists.sub(args::Command("exceptions", "Show the exception list and the protected ranges"));
  {
    args::Command except("except", "Never block these addresses, blocks or ranges by lists");
    except.arg(items_arg());
    lists.sub(std::move(except));
  }
  {
    args::Command unexcept("unexcept", "Remove entries from the exception list");
    unexcept.arg(items_arg());
    lists.sub(std::move(unexcept));
  }
  {
    args::Command check("check", "Which lists contain an address, a SHA-256 or the hash of a file");
    check.arg(args::Arg::positional_arg("value", args::Kind::Text,
                                        "An IP address, a SHA-256, or the path of a file to hash")
                  .required_arg());
    lists.sub(std::move(check));
  }
}

std::expected<ListsArgs, args::ReadError> ListsArgs::from_matches(const args::Matches& lists) {
  using C = ListsCommand;
  const std::string* name = lists.subcommand_name();
  // Without a subcommand the record stays empty, which stands for the list table.
  if (name == nullptr || lists.subcommand() == nullptr) return ListsArgs{};
  const args::Matches& m = *lists.subcommand();
  if (*name == "update") return ListsArgs{C{C::Update{m.value("id")}}};
  if (*name == "exceptions") return ListsArgs{C{C::Exceptions{}}};
  // values has no error to pass on, so the rule of at least one item rests on items_arg.
  if (*name == "except") return ListsArgs{C{C::Except{m.values("items")}}};
  if (*name == "unexcept") return ListsArgs{C{C::Unexcept{m.values("items")}}};
  if (*name == "check") {
    auto value = m.required("value");
    if (!value) return std::unexpected(value.error());
    return ListsArgs{C{C::Check{std::move(*value)}}};
  }
  if (*name == "add") {
    auto list_name = m.required("name");
    if (!list_name) return std::unexpected(list_name.error());
    auto url = m.required("url");
    if (!url) return std::unexpected(url.error());
    auto kind = m.required("kind");
    if (!kind) return std::unexpected(kind.error());
    // The fields are filled by position, so this order must follow the declaration of Add. Name,
    // url and kind are all strings, and swapping them would still compile.
    return ListsArgs{
        C{C::Add{std::move(*list_name), std::move(*url), std::move(*kind), u32(m, "interval"),
                 u32(m, "keep_days"), m.value("auth_key"), m.flag("disabled")}}};
  }
  // These four share the required id, so it is read once before the branches part; configure is
  // what remains after the other three.
  if (*name == "enable" || *name == "disable" || *name == "remove" || *name == "configure") {
    auto id = m.required("id");
    if (!id) return std::unexpected(id.error());
    if (*name == "enable") return ListsArgs{C{C::Enable{std::move(*id)}}};
    if (*name == "disable") return ListsArgs{C{C::Disable{std::move(*id)}}};
    if (*name == "remove") return ListsArgs{C{C::Remove{std::move(*id)}}};
    return ListsArgs{C{C::Configure{std::move(*id), u32(m, "interval"), u32(m, "keep_days"),
                                    m.value("auth_key"), m.flag("clear_auth_key")}}};
  }
  // Any other word leaves the subcommand absent, as the table.
  return ListsArgs{};
}

}  // namespace kesp::cli
