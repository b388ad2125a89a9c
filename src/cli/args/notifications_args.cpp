/*
 * Declares the words and options below the `notifications` command and turns the parser's matches
 * for them into typed records. The two halves meet only in strings: an argument id or subcommand
 * name must be spelled the same in the declaration and in the reader, or the value is not found.
 * Reading goes level by level, each one looking at its own chosen subcommand and handing the
 * nested matches down. A level without a subcommand yields an empty record, not an error, and read
 * errors travel up unchanged.
 */
#include "cli/args/notifications_args.hpp"

#include <limits>
#include <utility>

#include "core/api/method_params.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

namespace {

constexpr std::string_view kNotificationIdHelp = "Notification id (its UUID or first 8 hex digits)";

// Takes one or more words, each kept as its own element. The parser refuses a line that gives
// none, so the lists read from these arguments are not empty after a successful parse.
args::Arg texts_positional(std::string id, std::string help) {
  return args::Arg::positional_arg(std::move(id), args::Kind::Text, std::move(help))
      .list()
      .required_arg();
}

NotificationsArgs with(NotificationsCommand::Learn learn) {
  return NotificationsArgs{NotificationsCommand{std::move(learn)}};
}

NotificationsArgs with(NotificationsCommand::Exceptions exceptions) {
  return NotificationsArgs{NotificationsCommand{std::move(exceptions)}};
}

std::expected<LearnArgs, args::ReadError> read_learn(const args::Matches& learn) {
  const std::string* name = learn.subcommand_name();
  if (name == nullptr || learn.subcommand() == nullptr) return LearnArgs{};
  const args::Matches& m = *learn.subcommand();
  if (*name == "on") {
    // The limit is the uint32_t maximum so that the cast below cannot lose bits; the narrower
    // range is enforced earlier, by the check declared on the option. The result has two layers:
    // the expected fails on unreadable text, while the optional inside it is empty when --hours
    // was not typed, and on.hours then stays empty too.
    auto hours = m.optional_unsigned("hours", std::numeric_limits<std::uint32_t>::max());
    if (!hours) return std::unexpected(std::move(hours.error()));
    LearnCommand::On on;
    if (*hours) on.hours = static_cast<std::uint32_t>(**hours);
    return LearnArgs{LearnCommand{on}};
  }
  if (*name == "off") return LearnArgs{LearnCommand{LearnCommand::Off{}}};
  if (*name == "include")
    return LearnArgs{LearnCommand{LearnCommand::Include{m.values("programs")}}};
  // The parser refuses undeclared words, so a name gets here only if add_subcommands declares it
  // and no branch above handles it. A new subcommand needs both, or it would be read as a plain
  // `learn`.
  return LearnArgs{};
}

NotifyExceptionsArgs read_exceptions(const args::Matches& exceptions) {
  const std::string* name = exceptions.subcommand_name();
  if (name == nullptr || exceptions.subcommand() == nullptr) return NotifyExceptionsArgs{};
  const args::Matches& m = *exceptions.subcommand();
  using C = NotifyExceptionsCommand;
  if (*name == "add") return NotifyExceptionsArgs{C{C::Add{m.values("entries")}}};
  if (*name == "remove") return NotifyExceptionsArgs{C{C::Remove{m.values("entries")}}};
  return NotifyExceptionsArgs{};
}

}  // namespace

args::Command& DecideArgs::add_args(args::Command& cmd) {
  cmd.arg(args::Arg::positional_arg("id", args::Kind::Text, std::string(kNotificationIdHelp))
              .required_arg());
  // The id stays "duration" although the user types --for, so from_matches and the conflict lists
  // use the id, and messages show `--for <DURATION>`.
  cmd.arg(args::Arg::option("duration", args::Kind::Text, "Temporary: `5m` or `1h`")
              .with_long("for")
              .one_of({"5m", "1h"})
              .conflicts({"until_restart"}));
  cmd.arg(args::Arg::flag("until_restart", "Until the next restart of the machine")
              .conflicts({"duration"}));
  cmd.arg(args::Arg::option("service", args::Kind::Text, "Service of a shared service host"));
  return cmd;
}

std::expected<DecideArgs, args::ReadError> DecideArgs::from_matches(const args::Matches& m) {
  DecideArgs out;
  auto id = m.required("id");
  if (!id) return std::unexpected(std::move(id.error()));
  out.id = std::move(*id);
  out.duration = m.value("duration");
  // The parser stores each declared flag, as false when it was not typed. An error here therefore
  // means that the flag was not declared on this command, not that the user left it out.
  auto until_restart = m.required_flag("until_restart");
  if (!until_restart) return std::unexpected(std::move(until_restart.error()));
  out.until_restart = *until_restart;
  out.service = m.value("service");
  return out;
}

args::Command& NotificationsCommand::add_subcommands(args::Command& notifications) {
  notifications.sub(args::Command("on", "Turn notifications on"));
  notifications.sub(args::Command("off", "Turn notifications off"));
  {
    args::Command allow("allow", "Allow the program of a notification");
    // add_args returns a reference to the local command, so the move takes from `allow` itself,
    // which must not be used afterwards.
    notifications.sub(std::move(DecideArgs::add_args(allow)));
  }
  {
    args::Command block("block", "Block the program of a notification");
    notifications.sub(std::move(DecideArgs::add_args(block)));
  }
  {
    args::Command ignore("ignore",
                         "Ignore the program: no rule, and no notification about it for 10 "
                         "minutes (a restart of the service forgets it)");
    // Declared here and not through add_args, so --for, --until-restart and --service are refused
    // after `ignore`.
    ignore.arg(args::Arg::positional_arg("id", args::Kind::Text, std::string(kNotificationIdHelp))
                   .required_arg());
    notifications.sub(std::move(ignore));
  }
  {
    args::Command learn("learn",
                        "Learning mode: allow signed programs automatically (profile Medium)");
    args::Command on("on",
                     "Signed programs get an allow rule without asking; only unsigned ones notify");
    // The help text and the check take the upper bound from the same constant, so they change
    // together. Zero is refused as well as anything above the bound.
    on.arg(args::Arg::option(
               "hours", args::Kind::U32,
               core::text::format("Turn learning off again after this many hours (1\u2013{})",
                                  core::api::kMaxLearningHours))
               .checked(args::whole_number_from(1, core::api::kMaxLearningHours)));
    learn.sub(std::move(on));
    learn.sub(args::Command("off", "Ask about every new program again (learned rules stay)"));
    args::Command include(
        "include",
        "Make excluded programs learnable again (a deleted learned rule excludes its program)");
    include.arg(
        texts_positional("programs", "Program paths, as 'kesp notifications learn' lists them"));
    learn.sub(std::move(include));
    notifications.sub(std::move(learn));
  }
  {
    args::Command exceptions(
        "exceptions",
        "Programs and folders that never notify (wildcard syntax, e.g. 'C:\\Games\\**')");
    args::Command add(
        "add",
        "Never notify for these programs or folders; their attempts stay blocked and logged");
    add.arg(texts_positional("entries", "Program paths or wildcard patterns"));
    exceptions.sub(std::move(add));
    args::Command remove("remove", "Notify again for these entries");
    remove.arg(
        texts_positional("entries", "Entries as 'kesp notifications exceptions' lists them"));
    exceptions.sub(std::move(remove));
    notifications.sub(std::move(exceptions));
  }
  return notifications;
}

std::expected<NotificationsArgs, args::ReadError> NotificationsArgs::from_matches(
    const args::Matches& notifications) {
  const std::string* name = notifications.subcommand_name();
  if (name == nullptr || notifications.subcommand() == nullptr) return NotificationsArgs{};
  const args::Matches& m = *notifications.subcommand();
  using C = NotificationsCommand;
  if (*name == "on") return NotificationsArgs{C{C::On{}}};
  if (*name == "off") return NotificationsArgs{C{C::Off{}}};
  // One read serves both words, and the name is compared again only to choose the alternative:
  // `allow n1 --for 5m` ends as Allow with id "n1", duration "5m" and no service.
  if (*name == "allow" || *name == "block") {
    auto decide = DecideArgs::from_matches(m);
    if (!decide) return std::unexpected(std::move(decide.error()));
    if (*name == "allow") return NotificationsArgs{C{C::Allow{std::move(*decide)}}};
    return NotificationsArgs{C{C::Block{std::move(*decide)}}};
  }
  if (*name == "ignore") {
    auto id = m.required("id");
    if (!id) return std::unexpected(std::move(id.error()));
    return NotificationsArgs{C{C::Ignore{std::move(*id)}}};
  }
  if (*name == "learn") {
    auto learn = read_learn(m);
    if (!learn) return std::unexpected(std::move(learn.error()));
    return with(C::Learn{std::move(*learn)});
  }
  if (*name == "exceptions") return with(C::Exceptions{read_exceptions(m)});
  // Any other word leaves the subcommand absent, as the list.
  return NotificationsArgs{};
}

}  // namespace kesp::cli
