/*
 * Turns a parsed `kesp notifications` command into service calls and prints the outcome as text
 * or, in JSON mode, as data. One run_notifications overload reads the parse and binds the service
 * call, and the other picks the helper for the subcommand and passes the Caller on. A helper makes
 * its calls in order and hands back the error of a call it cannot do without. Requests that change
 * something pass through with_reason, while plain reads do not. Nothing is kept between commands,
 * so editing the exceptions starts by reading the current list.
 */
#include "cli/commands/notifications.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "cli/commands/ids.hpp"
#include "cli/commands/profile.hpp"
#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/text/format.hpp"

namespace kesp::cli::commands::profile {

namespace json = core::json;
namespace text = core::text;

namespace {

// Depends on the template argument, so a static_assert on it fires only when its branch is
// instantiated for some type, not when the template is merely parsed.
template <class>
[[maybe_unused]] inline constexpr bool kAlwaysFalse = false;

void print_line(std::string_view line) { output::print_message(false, json::Value(), line); }

std::string remote_cell(const json::Value& n) {
  std::string cell = output::field_text(n, "remote_address");
  const json::Value* port = member(n, "remote_port");
  // Testing for unsigned first means such a value is never read as int64, where a very large one
  // would not fit.
  if (port != nullptr && (port->is_number_unsigned() ||
                          (port->is_number_integer() && port->get<std::int64_t>() >= 0))) {
    cell += ":" + json::dump(*port);
  }
  return cell;
}

// Keeps only the strings: of ["C:\\A\\**",5,"c:\\b.exe"] two remain. A reply without the key gives
// an empty list.
std::vector<std::string> exception_list(const json::Value& reply) {
  return array_strings(member_or_null(reply, "exceptions"));
}

// Reads "notify_exceptions" from the reply to a write, not the "exceptions" key of the list reply.
// Missing or not an array counts as 0.
std::size_t stored_count(const json::Value& reply) {
  const json::Value* stored = member(reply, "notify_exceptions");
  return stored != nullptr && stored->is_array() ? stored->size() : 0;
}

// Prints the notes first and the table after them. A failed list call ends the command, while a
// failed settings call only drops the profile note; JSON mode does not ask for the settings.
CliStatus show(const CliContext& ctx, const Caller& call) {
  auto reply = call("notifications.list", params::empty());
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!ctx.json) {
    // Only an explicit false prints a note; a reply that lacks the key prints none.
    if (is_false(*reply, "enabled")) print_line("notifications are off ('kesp notifications on')");
    if (is_false(*reply, "available")) {
      print_line("note: blocked-connection events are not available");
    }
    // Only profile medium asks about programs; elsewhere an empty list is no all-clear. The note
    // is left out when the settings cannot be read: the list itself was read.
    if (auto settings = call("settings.get", params::empty()); settings) {
      // A null profile and a missing one both come back as a null pointer here and are worded as
      // "not managed".
      const std::string* profile = text_member(*settings, "profile");
      if (profile == nullptr || *profile != "medium") {
        print_line(text::format(
            "note: notifications arise only in profile medium, and the profile is {} ('kesp "
            "profile set medium')",
            profile == nullptr ? std::string("not managed") : output::safe(*profile)));
      }
    }
  }
  output::print_list(ctx.json, *reply, notification_headers(),
                     fill_notification_rows(output::reply_items(*reply)));
  return {};
}

// The text line follows the requested state, not a field of the reply; JSON mode shows the reply
// itself.
CliStatus switch_notifications(const CliContext& ctx, const Caller& call, bool on) {
  params::Params p = params::empty();
  params::put_bool(p, "enabled", on);
  auto reply = call("settings.set_notifications", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  output::print_message(ctx.json, *reply, on ? "notifications on" : "notifications off");
  return {};
}

// "10 minutes", "1 hour", "90 seconds": the largest unit that divides the period.
std::string period_text(std::uint64_t secs) {
  auto counted = [](std::uint64_t n, std::string_view unit) {
    return text::format("{} {}{}", n, unit, n == 1 ? "" : "s");
  };
  // 7200 gives "2 hours", 5400 is no whole number of hours and gives "90 minutes", and 90 stays
  // "90 seconds". Zero divides by everything, so the guard sends it on to "0 seconds" instead of
  // "0 hours".
  if (secs != 0 && secs % 3600 == 0) return counted(secs / 3600, "hour");
  if (secs != 0 && secs % 60 == 0) return counted(secs / 60, "minute");
  return counted(secs, "second");
}

// Kept apart from decide_notification because it sends no duration and has no rule to name. The
// decision goes out first, and the settings are read afterwards only to word the message.
CliStatus ignore(const CliContext& ctx, const Caller& call, const std::string& typed) {
  auto id = resolve_id(IdKind::Notification, typed, call);
  if (!id) return std::unexpected(std::move(id.error()));
  params::Params p = params::empty();
  params::put_text(p, "id", *id);
  params::put_text(p, "decision", "ignore");
  auto reply = call("notifications.decide", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Returning here also saves the settings call, since the period appears only in the text line.
  if (ctx.json) {
    output::print_json(true, *reply);
    return {};
  }
  // How long the quiet lasts is a setting; the decision stands even when it cannot be read.
  std::string period = "a while";
  // Both a failed call and a reply without "ignore_secs" leave the period at "a while".
  if (auto settings = call("settings.get", params::empty());
      settings && member(*settings, "ignore_secs") != nullptr) {
    period = period_text(u64_field(*settings, "ignore_secs"));
  }
  print_line(text::format(
      "ignored: no rule, and no notification about this program for {} (a restart of the "
      "service forgets it)",
      period));
  return {};
}

// Makes both calls before printing any text, so a failure of the second leaves no half report.
// JSON mode prints the settings alone and skips the rules.
CliStatus learning_report(const CliContext& ctx, const Caller& call) {
  auto settings = call("settings.get", params::empty());
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (ctx.json) {
    output::print_json(true, *settings);
    return {};
  }
  params::Params p = params::empty();
  params::put_text(p, "owner", "kesp");
  params::put_text(p, "origin", "learning");
  params::put_u64(p, "limit", 5000);
  auto rules = call("rules.list", p);
  if (!rules) return std::unexpected(std::move(rules.error()));
  describe_learning(*settings);
  // The number is the reply's own "total", not a count of the returned items; without one the line
  // starts with "-".
  print_line(text::format("{} learned rule(s) ('kesp rules list --origin learning')",
                          output::field_text(*rules, "total")));
  const json::Value* excluded = member(*settings, "learning_excluded");
  // Leaves before the heading, so it never stands without entries below it.
  if (excluded == nullptr || !excluded->is_array() || excluded->empty()) return {};
  print_line("never learned (their learned rule was deleted):");
  for (const json::Value& e : *excluded) {
    // Checks the type before get, which throws on a mismatch; an entry that is not a string
    // becomes a line of two spaces.
    print_line("  " + (e.is_string() ? e.get<std::string>() : std::string()));
  }
  return {};
}

// Sends only what the subcommand names: Include leaves "enabled" out, and On without hours leaves
// "hours" out. The reply is read like the settings, so describe_learning can word it.
CliStatus set_learning(const CliContext& ctx, const Caller& call, const LearnCommand& learn) {
  params::Params p = params::empty();
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, LearnCommand::On>) {
          params::put_bool(p, "enabled", true);
          params::put_opt_u32(p, "hours", c.hours);
        } else if constexpr (std::is_same_v<T, LearnCommand::Off>) {
          params::put_bool(p, "enabled", false);
        } else if constexpr (std::is_same_v<T, LearnCommand::Include>) {
          params::put_text_list(p, "include", c.programs);
        } else {
          static_assert(kAlwaysFalse<T>, "every learn subcommand sends its params");
        }
      },
      learn.value);
  auto reply = call("settings.set_learning", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (ctx.json) {
    output::print_json(true, *reply);
  } else {
    describe_learning(*reply);
  }
  return {};
}

CliStatus list_exceptions(const CliContext& ctx, const Caller& call) {
  auto reply = call("notifications.list", params::empty());
  if (!reply) return std::unexpected(std::move(reply.error()));
  const std::vector<std::string> current = exception_list(*reply);
  if (ctx.json) {
    // Builds a new object because the list reply carries more than the exceptions; the JSON holds
    // the same filtered strings as the text.
    params::Params shown = params::empty();
    params::put_text_list(shown, "exceptions", current);
    output::print_json(true, shown);
    return {};
  }
  if (current.empty()) {
    print_line(
        "no notification exceptions ('kesp notifications exceptions add <path or pattern>')");
    return {};
  }
  print_line("never notify (attempts stay blocked and logged):");
  for (const std::string& e : current) print_line("  " + e);
  return {};
}

// The write sends the complete list, so the current one must be read first; if that read fails,
// nothing is written.
CliStatus edit_exceptions(const CliContext& ctx, const Caller& call,
                          const std::vector<std::string>& entries, bool add) {
  auto view = call("notifications.list", params::empty());
  if (!view) return std::unexpected(std::move(view.error()));
  std::vector<std::string> current = exception_list(*view);
  const std::size_t before = current.size();
  if (add) {
    // As typed; the service checks, trims and de-duplicates.
    current.insert(current.end(), entries.begin(), entries.end());
  } else {
    // A stored entry goes when it equals any typed one, ignoring case and surrounding blanks. The
    // whole entry must match: "c:\\a" does not remove "C:\\A\\**".
    const auto dropped = std::erase_if(current, [&](const std::string& stored) {
      for (const std::string& typed : entries) {
        if (contains_ignore_case({stored}, typed)) return true;
      }
      return false;
    });
    // Fails only when nothing matched, and before the write. If at least one typed entry matched,
    // the others are passed over without a message.
    if (dropped == 0) {
      return std::unexpected(CliError::usage("none of these entries is an exception"));
    }
  }
  params::Params p = params::empty();
  params::put_text_list(p, "exceptions", current);
  auto reply = call("notifications.set_exceptions", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The service's stored list tells what changed, not what was sent.
  const std::size_t after = stored_count(*reply);
  // The sizes are unsigned, so each difference is taken only when positive. Adding a repeat to 2
  // entries that stay 2 reports 0 instead of wrapping round.
  output::print_message(
      ctx.json, *reply,
      add ? text::format("{} notification exception(s) added", after > before ? after - before : 0)
          : text::format("{} notification exception(s) removed",
                         before > after ? before - after : 0));
  return {};
}

}  // namespace

// Built on the first call and kept, so the returned reference stays valid. The order must match
// the cells in fill_notification_rows.
const std::vector<std::string>& notification_headers() {
  static const std::vector<std::string> kHeaders = {"ID",     "LAST",      "N",
                                                    "REMOTE", "PUBLISHER", "PROGRAM"};
  return kHeaders;
}

// Gives six cells for whatever the item holds; missing or null fields become "-".
std::vector<std::vector<std::string>> fill_notification_rows(
    const std::vector<json::Value>& items) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const json::Value& n : items) {
    rows.push_back({output::field_text(n, "id"), output::time_field(n, "last_time"),
                    output::field_text(n, "attempts"), remote_cell(n),
                    output::field_text(n, "publisher"), output::field_text(n, "program")});
  }
  return rows;
}

// Serves allow and block. An id that cannot be resolved ends the command before the decision is
// sent.
CliStatus decide_notification(const CliContext& ctx, const Caller& call, std::string_view typed,
                              std::string_view decision, const DecideArgs& args) {
  auto resolved = resolve_id(IdKind::Notification, typed, call);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const std::string& id = *resolved;
  // --until-restart wins over --for; the parser already refuses the two together.
  const std::string duration = args.until_restart ? std::string("until_restart")
                               : args.duration    ? *args.duration
                                                  : std::string("permanent");
  params::Params p = params::empty();
  params::put_text(p, "id", id);
  params::put_text(p, "decision", decision);
  params::put_text(p, "duration", duration);
  if (args.service) params::put_text(p, "service", *args.service);
  auto reply = call("notifications.decide", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  const json::Value* rule = member(*reply, "rule");
  // Stands in when the reply has no rule object, so the line reads "rule '-' (-)". It is a named
  // local because r may refer to it until the message is printed.
  const json::Value none;
  const json::Value& r = rule != nullptr && rule->is_object() ? *rule : none;
  output::print_message(ctx.json, *reply,
                        text::format("{}: rule '{}' ({})", decision, output::field_text(r, "name"),
                                     output::field_text(r, "id")));
  return {};
}

CliStatus run_notifications(const CliContext& ctx, const NotificationsArgs& args,
                            const Caller& call) {
  if (!args.command) return show(ctx, call);
  // The branch is chosen at compile time for each alternative, so a new subcommand without one
  // stops the build. The return type is spelled out because std::visit needs the same type from
  // each branch.
  return std::visit(
      [&](const auto& c) -> CliStatus {
        using T = std::decay_t<decltype(c)>;
        using C = NotificationsCommand;
        if constexpr (std::is_same_v<T, C::On>) {
          return switch_notifications(ctx, call, true);
        } else if constexpr (std::is_same_v<T, C::Off>) {
          return switch_notifications(ctx, call, false);
        } else if constexpr (std::is_same_v<T, C::Allow>) {
          return decide_notification(ctx, call, c.args.id, "allow", c.args);
        } else if constexpr (std::is_same_v<T, C::Block>) {
          return decide_notification(ctx, call, c.args.id, "block", c.args);
        } else if constexpr (std::is_same_v<T, C::Ignore>) {
          return ignore(ctx, call, c.id);
        } else if constexpr (std::is_same_v<T, C::Learn>) {
          if (!c.args.command) return learning_report(ctx, call);
          return set_learning(ctx, call, *c.args.command);
        } else if constexpr (std::is_same_v<T, C::Exceptions>) {
          if (!c.args.command) return list_exceptions(ctx, call);
          const auto& e = c.args.command->value;
          if (const auto* added = std::get_if<NotifyExceptionsCommand::Add>(&e)) {
            return edit_exceptions(ctx, call, added->entries, true);
          }
          // Unlike the visit, this is not checked at compile time: std::get throws if the variant
          // holds something other than Remove, so a third alternative needs its own test above.
          return edit_exceptions(ctx, call, std::get<NotifyExceptionsCommand::Remove>(e).entries,
                                 false);
        } else {
          static_assert(kAlwaysFalse<T>, "every notifications subcommand runs");
        }
      },
      args.command->value);
}

CliStatus run_notifications(const CliContext& ctx, const args::Matches& notifications) {
  auto args = NotificationsArgs::from_matches(notifications);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  // Capturing ctx by reference is enough, as the Caller is used only while this call runs.
  return run_notifications(ctx, *args, [&ctx](std::string_view method, const json::Value& p) {
    return call(ctx, method, p);
  });
}

}  // namespace kesp::cli::commands::profile
