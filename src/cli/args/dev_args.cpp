/*
 * Declares the four forms under the dev command and turns the matches of the one that was typed
 * into a DevCommand. add_subcommands describes the arguments to the parser; after parsing,
 * from_matches picks a reader by the subcommand's name. Declarations and readers are tied together
 * only by the argument ids, which are plain strings and must be changed on both sides. A reader
 * stops at the first field that fails and returns its error, so a half-filled record is not handed
 * out.
 */
#include "cli/args/dev_args.hpp"

#include <limits>
#include <utility>

#include "cli/args/rules_args.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

namespace model = core::model;

namespace {

// Upper bounds handed to the unsigned reads. Each equals the largest value of the field it is read
// into, which the narrowing casts in take and take_optional rely on.
constexpr auto kU16 = std::numeric_limits<std::uint16_t>::max();
constexpr auto kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();

args::Arg text_positional(std::string id, std::string help) {
  return args::Arg::positional_arg(std::move(id), args::Kind::Text, std::move(help)).required_arg();
}

// The program, the remote address and the remote port that inject and traffic both begin with.
void add_endpoint(args::Command& cmd) {
  // Positionals take the words in the order they are added here: "p a 443" gives program p,
  // address a and port 443.
  cmd.arg(text_positional("program", "Path of the program, e.g. C:\\Tools\\app.exe"));
  cmd.arg(text_positional("remote_address", "IP address of the other end"));
  cmd.arg(args::Arg::positional_arg("remote_port", args::Kind::U16, "Port of the other end")
              .required_arg());
}

// Unwraps one read value into `out`, or leaves the error in `error` for the caller to return.
template <class T, class V>
bool take(std::expected<V, args::ReadError> r, T& out, std::optional<args::ReadError>& error) {
  // On failure `out` keeps its value and `error` is set, so a caller that gets false may
  // dereference it. Callers chain the calls with ||, which ends at the first failure, so a later
  // read can't replace the error.
  if (!r) {
    error = std::move(r.error());
    return false;
  }
  // The cast does no range check of its own; a number must already have been read with a bound
  // that fits T.
  out = static_cast<T>(std::move(*r));
  return true;
}

template <class T>
bool take_optional(std::expected<std::optional<std::uint64_t>, args::ReadError> r,
                   std::optional<T>& out, std::optional<args::ReadError>& error) {
  // An absent value counts as success and leaves `out` as it was; false means a read error only.
  if (!r) {
    error = std::move(r.error());
    return false;
  }
  // *r is the optional and **r the number. The test is for presence, so a typed 0 is stored like
  // any other value.
  if (*r) out = static_cast<T>(**r);
  return true;
}

// Fields that can fail are read in the order of the struct, so the first one missing is the one
// reported: with just program and remote_address present, the error names remote_port.
std::expected<DevCommand, args::ReadError> read_inject(const args::Matches& m) {
  DevCommand::Inject v;
  std::optional<args::ReadError> e;
  if (!take(m.required("program"), v.program, e) ||
      !take(m.required("remote_address"), v.remote_address, e) ||
      !take(m.required_unsigned("remote_port", kU16), v.remote_port, e)) {
    return std::unexpected(std::move(*e));
  }
  // There are two layers here: the outer one fails on a text that can't be read, the inner one is
  // empty when the value is absent. The declaration defaults to tcp, so the empty case concerns
  // matches that were not filled from it.
  auto protocol = read_with<model::Protocol>(m, "protocol", model::Protocol::parse);
  if (!protocol) return std::unexpected(std::move(protocol.error()));
  if (!*protocol) {
    return std::unexpected(
        args::ReadError{"the following required argument was not provided: protocol"});
  }
  v.protocol = **protocol;
  // Taken over unread; even "nonsense" passes here.
  v.ago = m.value("ago");
  if (!take_optional(m.optional_unsigned("pid", kU32), v.pid, e) ||
      !take(m.required_unsigned("count", kU32), v.count, e)) {
    return std::unexpected(std::move(*e));
  }
  return DevCommand{std::move(v)};
}

// Unwraps both values by hand instead of through take, since the file text must first become a
// path. The file itself is neither opened nor looked up.
std::expected<DevCommand, args::ReadError> read_list_content(const args::Matches& m) {
  auto id = m.required("id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto file = m.required("file");
  if (!file) return std::unexpected(std::move(file.error()));
  // The typed text is UTF-8 on every system; the path is made from it as such.
  std::filesystem::path path(std::u8string(file->begin(), file->end()));
  return DevCommand{DevCommand::ListContent{std::move(*id), std::move(path)}};
}

std::expected<DevCommand, args::ReadError> read_foreign_rule(const args::Matches& m) {
  DevCommand::ForeignRule v;
  std::optional<args::ReadError> e;
  if (!take(m.required("name"), v.name, e)) return std::unexpected(std::move(*e));
  // Has no default, so absence survives into the record and means every program. The group and
  // ports default to an empty text and are therefore read as required.
  v.program = m.value("program");
  if (!take(m.required("group"), v.group, e) || !take(m.required("ports"), v.ports, e) ||
      !take(m.required_flag("outbound"), v.outbound, e) ||
      !take(m.required_flag("block"), v.block, e) ||
      !take(m.required_flag("disabled"), v.disabled, e) ||
      !take(m.required_flag("remove"), v.remove, e)) {
    return std::unexpected(std::move(*e));
  }
  return DevCommand{std::move(v)};
}

// The byte counts use the full 64-bit range, so 18446744073709551615 is accepted. A switch missing
// from the matches is an error, not false.
std::expected<DevCommand, args::ReadError> read_traffic(const args::Matches& m) {
  DevCommand::Traffic v;
  std::optional<args::ReadError> e;
  if (!take(m.required("program"), v.program, e) ||
      !take(m.required("remote_address"), v.remote_address, e) ||
      !take(m.required_unsigned("remote_port", kU16), v.remote_port, e) ||
      !take(m.required_unsigned("sent", kU64), v.sent, e) ||
      !take(m.required_unsigned("received", kU64), v.received, e) ||
      !take(m.required_flag("udp"), v.udp, e) || !take(m.required_flag("inbound"), v.inbound, e)) {
    return std::unexpected(std::move(*e));
  }
  v.host = m.value("host");
  return DevCommand{std::move(v)};
}

}  // namespace

// The order of the dev.sub calls is the order of the help. Each command is moved into dev, so its
// arguments have to be added before that call.
void DevCommand::add_subcommands(args::Command& dev) {
  {
    args::Command inject("inject", "Feed a blocked outbound connection to a development service");
    add_endpoint(inject);
    // Kept as text because names and numbers are both allowed. The check refuses a value such as
    // 300 during parsing, before read_inject runs.
    inject.arg(args::Arg::option("protocol", args::Kind::Text,
                                 "any, tcp, udp, icmpv4, icmpv6 or a protocol number 0-255")
                   .checked(protocol_check())
                   .defaults_to("tcp"));
    inject.arg(
        args::Arg::option("pid", args::Kind::U32, "Process id of the attempt (none: unknown)"));
    inject.arg(args::Arg::option(
        "ago", args::Kind::Text,
        "Time of the attempt in the past (e.g. 3h, 2d), for history and statistics"));
    inject.arg(
        args::Arg::option("count", args::Kind::U32, "Number of merged attempts").defaults_to("1"));
    dev.sub(std::move(inject));
  }
  {
    args::Command content("list-content",
                          "Apply local content to a list instead of downloading it");
    content.arg(text_positional("id", "List id, as 'kesp lists' shows it"));
    content.arg(text_positional("file", "Local file holding the list's content"));
    dev.sub(std::move(content));
  }
  {
    args::Command rule(
        "foreign-rule",
        "Add (or with --remove delete) a rule of \"another program\" (rule guard tests)");
    rule.arg(text_positional("name", "Name of the firewall rule"));
    rule.arg(args::Arg::option("program", args::Kind::Text,
                               "Path of the program (none: every program)"));
    rule.arg(args::Arg::option("group", args::Kind::Text, "Group of the rule (empty: none)")
                 .defaults_to(""));
    rule.arg(args::Arg::option("ports", args::Kind::Text,
                               "Local ports (TCP); empty means any protocol and port")
                 .defaults_to(""));
    rule.arg(args::Arg::flag("outbound", "Outbound instead of inbound"));
    rule.arg(args::Arg::flag("block", "Block instead of allow"));
    rule.arg(args::Arg::flag("disabled", "Add the rule disabled"));
    // Only typed options conflict, not defaults: "foreign-rule r --remove" passes although group
    // and ports default to an empty text, while a typed --group "" is refused.
    rule.arg(args::Arg::flag("remove", "Remove the rule(s) with this name instead")
                 .conflicts({"program", "group", "ports", "outbound", "block", "disabled"}));
    dev.sub(std::move(rule));
  }
  {
    args::Command traffic("traffic", "Feed network traffic of a program to the network monitor");
    add_endpoint(traffic);
    traffic.arg(args::Arg::option("sent", args::Kind::U64, "Bytes sent").defaults_to("0"));
    traffic.arg(args::Arg::option("received", args::Kind::U64, "Bytes received").defaults_to("0"));
    traffic.arg(args::Arg::flag("udp", "A UDP exchange instead of a TCP connection"));
    traffic.arg(args::Arg::flag(
        "inbound", "A connection this machine accepted (remote_port is then the local port)"));
    traffic.arg(
        args::Arg::option("host", args::Kind::Text, "Also report a DNS answer naming the address"));
    dev.sub(std::move(traffic));
  }
}

std::expected<DevCommand, args::ReadError> DevCommand::from_matches(const args::Matches& dev) {
  const std::string* name = dev.subcommand_name();
  // Both pointers are dereferenced below, so both are tested first. Unlike guard, dev has no
  // meaning without a subcommand.
  if (name == nullptr || dev.subcommand() == nullptr) {
    return std::unexpected(args::ReadError{"a subcommand is required but one was not provided"});
  }
  const args::Matches& m = *dev.subcommand();
  if (*name == "inject") return read_inject(m);
  if (*name == "list-content") return read_list_content(m);
  if (*name == "foreign-rule") return read_foreign_rule(m);
  if (*name == "traffic") return read_traffic(m);
  // Reached by a name that add_subcommands doesn't declare, for example "replay" in matches built
  // by hand.
  return std::unexpected(
      args::ReadError{core::text::format("the subcommand '{}' wasn't recognized", *name)});
}

}  // namespace kesp::cli
