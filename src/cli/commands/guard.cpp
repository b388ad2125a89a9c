/*
 * Turns each guard subcommand into calls of guard.list, guard.set or guard.decide and prints the
 * outcome as text, or as the reply's JSON when the context asks for it. The parsed arguments
 * choose the handler, and a bare `kesp guard` prints the report. No guard state is kept here: a
 * change to the trusted groups reads the current list and sends the changed list back whole, and a
 * disable reads the disabled rules before and after to learn their new ids. Missing or mistyped
 * reply members become empty lists or placeholder cells, while failed calls go back to the caller
 * as errors.
 */
#include "cli/commands/guard.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "cli/commands/ids.hpp"
#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::cli::commands::guard {

namespace json = core::json;
namespace text = core::text;

namespace {

// Depends on the template parameter, so the static_assert in `run` is judged only when its last
// branch is instantiated. While every subcommand has a branch of its own nothing uses this, hence
// maybe_unused.
template <class>
[[maybe_unused]] inline constexpr bool kAlwaysFalse = false;

// Copies the elements, so the result may outlive the object. A missing key and a value of another
// type both give an empty vector, which callers cannot tell from an empty array.
std::vector<json::Value> array_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (v == nullptr || !v->is_array()) return {};
  return std::vector<json::Value>(v->begin(), v->end());
}

// Elements that are not text are skipped, not converted: ["A",7,"B"] gives A and B.
std::vector<std::string> texts(const json::Value& object, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& e : array_member(object, key))
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Local ports win: a rule with local "80" and remote "443" shows "local 80". An empty text counts
// as absent, so local "" with remote "443" shows "remote 443", and a rule with neither shows
// "any".
std::string ports_cell(const json::Value& rule) {
  const std::string* local = text_member(rule, "local_ports");
  if (local != nullptr && !local->empty()) return "local " + *local;
  const std::string* remote = text_member(rule, "remote_ports");
  if (remote != nullptr && !remote->empty()) return "remote " + *remote;
  return "any";
}

// The separator goes in front of an item once the result holds text, so {"A","B"} gives "A, B" and
// an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// With `all` the ids are left out of the params altogether, whatever the caller passed. The reply
// or error is returned untouched, because `decide` still looks for a partial result inside the
// error.
CliResult<json::Value> decide_call(const CliContext& ctx, const std::vector<std::string>& ids,
                                   bool all, std::string_view decision) {
  params::Params p = params::empty();
  if (all) {
    params::put_bool(p, "all", true);
  } else {
    params::put_text_list(p, "ids", ids);
  }
  params::put_text(p, "decision", decision);
  return call(ctx, "guard.decide", with_reason(std::move(p), ctx));
}

// JSON mode prints the whole reply; the text form shows a selection of it.
CliStatus report(const CliContext& ctx) {
  auto reply = call(ctx, "guard.list", json::Value::object());
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (ctx.json) {
    output::print_json(true, *reply);
  } else {
    print_report(*reply);
  }
  return {};
}

// Sends only `enabled`, so the params say nothing about the trusted groups. The accepted count in
// the message comes from the reply to this change, not from an earlier listing.
CliStatus on_off(const CliContext& ctx, bool on) {
  params::Params p = params::empty();
  params::put_bool(p, "enabled", on);
  auto reply = set(ctx, std::move(p));
  if (!reply) return std::unexpected(std::move(reply.error()));
  output::print_message(ctx.json, *reply,
                        on ? text::format("rule guard on; {} rule(s) of other programs accepted "
                                          "as they are",
                                          output::field_text(*reply, "accepted"))
                           : std::string("rule guard off; pending reviews were cleared"));
  return {};
}

// The trimmed copy serves the blank check and the messages; comparison and storage use the group
// as it was given.
CliStatus trust(const CliContext& ctx, const std::string& group, bool add) {
  const std::string trimmed(text::trim(group));
  // The service drops a blank name from the list, so "accepted automatically" would be untrue.
  if (trimmed.empty())
    return std::unexpected(
        CliError::service(core::api::KespError::invalid_field("group", "the group name is empty")));
  auto listed = call(ctx, "guard.list", json::Value::object());
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<std::string> groups = texts(*listed, "trusted_groups");
  // Written back even when it was there: the write runs the guard's pass over the firewall.
  const bool already = add && contains_ignore_case(groups, group);
  if (add) {
    if (!already) groups.push_back(group);
  } else {
    // Every entry that matches is dropped, not just the first. Wrapping each entry in a
    // one-element list reuses the comparison of the add path, so trust and untrust agree on which
    // names are equal.
    const std::size_t dropped = std::erase_if(
        groups, [&](const std::string& g) { return contains_ignore_case({g}, group); });
    // Nothing to drop: no change to save and none to audit.
    if (dropped == 0) {
      output::print_message(ctx.json, *listed,
                            text::format("group '{}' was not trusted; nothing changed", trimmed));
      return {};
    }
  }
  params::Params p = params::empty();
  params::put_text_list(p, "trusted_groups", groups);
  auto reply = set(ctx, std::move(p));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // `already` can be true only when adding, so the first message never answers an untrust.
  output::print_message(
      ctx.json, *reply,
      already ? text::format("group '{}' was already trusted; its rules are accepted automatically",
                             trimmed)
      : add   ? text::format("rules of group '{}' are accepted automatically", trimmed)
              : text::format("group '{}' is no longer trusted", trimmed));
  return {};
}

}  // namespace

// Turning the guard on or off and changing its groups both pass through here, so the reason is
// added in this one place and callers hand over params without it.
CliResult<json::Value> set(const CliContext& ctx, json::Value params) {
  return call(ctx, "guard.set", with_reason(std::move(params), ctx));
}

namespace {

// The review ids of the rules the guard holds disabled, in its order; none when the list cannot
// be read.
std::optional<std::vector<std::string>> disabled_ids(const CliContext& ctx) {
  auto listed = call(ctx, "guard.list", json::Value::object());
  // Kept apart from an empty list: if a failed first read counted as "nothing disabled", every
  // rule disabled earlier would be announced as new.
  if (!listed) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& entry : array_member(*listed, "disabled"))
    if (const std::string* id = text_member(entry, "id")) ids.push_back(*id);
  return ids;
}

// A disabled rule has another fingerprint, so the ids given no longer name it: the ids that
// `guard enable` takes are those the guard lists now and did not before.
std::string new_disabled_ids(const CliContext& ctx,
                             const std::optional<std::vector<std::string>>& before) {
  const auto after = disabled_ids(ctx);
  // Without both lists there is nothing to compare. The empty result makes `decide_line` point to
  // the report instead of naming ids.
  if (!before || !after) return {};
  std::string out;
  // Keeps the guard's order. With {a} before and {a, b, c} after, the result is "b, c".
  for (const auto& id : *after)
    if (std::find(before->begin(), before->end(), id) == before->end())
      out += (out.empty() ? "" : ", ") + id;
  return out;
}

// The item count is the length of `decided`, so it is 0 when that member is missing. Any decision
// other than "accept" or "disable" is worded as an enable, so callers must pass one of the three
// exact words.
std::string decide_line(const json::Value& reply, std::string_view decision,
                        std::string_view new_ids = {}) {
  const std::size_t n = array_member(reply, "decided").size();
  const std::string changed = output::field_text(reply, "rules_changed");
  if (decision == "accept") return text::format("{} item(s) accepted", n);
  if (decision == "disable") {
    // No ids arrive when a listing failed or showed nothing new; the line then says where to find
    // them.
    const std::string where = new_ids.empty() ? std::string("'kesp guard' shows their new ids")
                                              : text::format("their ids are now {}", new_ids);
    return text::format(
        "{} item(s) disabled ({} firewall rule(s)); {}; 'kesp guard enable <id>' turns them on "
        "again",
        n, changed, where);
  }
  return text::format("{} item(s) enabled again ({} firewall rule(s))", n, changed);
}

}  // namespace

CliStatus decide(const CliContext& ctx, const std::vector<std::string>& ids, bool all,
                 std::string_view decision) {
  // All ids are checked before the first call, so one malformed id in the list means that nothing
  // is decided.
  for (const std::string& id : ids)
    if (auto st = check_id(IdKind::Review, id); !st) return st;
  // Only the text line names new ids, so JSON mode and the other decisions are spared the two
  // extra guard.list calls.
  const bool name_new_ids = decision == "disable" && !ctx.json;
  std::optional<std::vector<std::string>> before;
  // Must come before the decision: afterwards the newly disabled rules would already be in the
  // list and none would count as new.
  if (name_new_ids) before = disabled_ids(ctx);
  auto reply = decide_call(ctx, ids, all, decision);
  if (!reply) {
    // What was decided before the failure stays decided: say so before the error.
    if (const json::Value* partial = partial_result(reply.error()); partial && !ctx.json) {
      // The second listing is needed here too, since the rules disabled before the failure have
      // new ids as well.
      const std::string new_ids = name_new_ids ? new_disabled_ids(ctx, before) : std::string();
      output::print_message(false, *partial, decide_line(*partial, decision, new_ids));
    }
    // Returned even after a partial outcome was printed, so the command still fails.
    return std::unexpected(std::move(reply.error()));
  }
  const std::string new_ids = name_new_ids ? new_disabled_ids(ctx, before) : std::string();
  output::print_message(ctx.json, *reply, decide_line(*reply, decision, new_ids));
  return {};
}

// Asks the service on each call. A failed call is an error here, never an empty list.
CliResult<std::vector<std::string>> trusted_groups(const CliContext& ctx) {
  auto reply = call(ctx, "guard.list", json::Value::object());
  if (!reply) return std::unexpected(std::move(reply.error()));
  return texts(*reply, "trusted_groups");
}

// The order must match the cells built in `fill_review_rows`. The list is built on first use and
// lives until the program ends, so the reference stays valid.
const std::vector<std::string>& review_headers() {
  static const std::vector<std::string> kHeaders = {
      "ID", "N", "SINCE", "DIR", "ACTION", "ON", "PROTO", "PORTS", "GROUP", "NAME", "PROGRAM"};
  return kHeaders;
}

std::vector<std::vector<std::string>> fill_review_rows(const std::vector<json::Value>& entries) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(entries.size());
  // Stands in for a rule that is missing or not an object, so the entry keeps its row: its rule
  // cells become "-" and its ports "any".
  static const json::Value kNoRule;
  for (const json::Value& e : entries) {
    const json::Value* found = member(e, "rule");
    const json::Value& rule = found != nullptr && found->is_object() ? *found : kNoRule;
    rows.push_back({output::field_text(e, "id"), output::field_text(e, "count"),
                    output::time_field(e, "since"), output::field_text(rule, "direction"),
                    output::field_text(rule, "action"), output::yes_no_field(rule, "enabled"),
                    output::field_text(rule, "protocol"), ports_cell(rule),
                    output::field_text(rule, "grouping"), output::field_text(rule, "name"),
                    program_cell(rule)});
  }
  return rows;
}

void print_report(const json::Value& view) {
  const json::Value* enabled = member(view, "enabled");
  // Only the boolean true counts as on; a missing member or the text "true" is reported as off.
  const bool on = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
  const std::string state =
      on ? text::format("on, {} accepted rule(s) of other programs",
                        output::field_text(view, "accepted"))
         : std::string("off ('kesp guard on' accepts the current rules and reports later ones)");
  const json::Value none;
  output::print_message(false, none, "rule guard: " + state);
  const auto groups = texts(view, "trusted_groups");
  output::print_message(
      false, none, "trusted groups: " + (groups.empty() ? std::string("(none)") : joined(groups)));
  output::print_message(false, none, "");
  output::print_message(false, none, "to review:");
  // Printed even without pending reviews, unlike the disabled section below, which is left out
  // together with its heading when empty.
  output::print_list(false, view, review_headers(),
                     fill_review_rows(array_member(view, "pending")));
  const auto disabled = fill_review_rows(array_member(view, "disabled"));
  if (disabled.empty()) return;
  output::print_message(false, none, "");
  output::print_message(false, none, "disabled by the guard ('kesp guard enable <id>'):");
  output::print_list(false, view, review_headers(), disabled);
}

CliStatus run(const CliContext& ctx, const GuardArgs& args) {
  if (!args.command) return report(ctx);
  return std::visit(
      [&](const auto& c) -> CliStatus {
        using T = std::decay_t<decltype(c)>;
        // The branches are chosen at compile time because the alternatives have different members:
        // On and Off have no ids or group to name.
        if constexpr (std::is_same_v<T, GuardCommand::On>) {
          return on_off(ctx, true);
        } else if constexpr (std::is_same_v<T, GuardCommand::Off>) {
          return on_off(ctx, false);
        } else if constexpr (std::is_same_v<T, GuardCommand::Accept>) {
          return decide(ctx, c.ids, c.all, "accept");
        } else if constexpr (std::is_same_v<T, GuardCommand::Disable>) {
          // Only accept has an `all` form, so disable and enable always act on the ids given.
          return decide(ctx, c.ids, false, "disable");
        } else if constexpr (std::is_same_v<T, GuardCommand::Enable>) {
          return decide(ctx, c.ids, false, "enable");
        } else if constexpr (std::is_same_v<T, GuardCommand::Trust>) {
          return trust(ctx, c.group, true);
        } else if constexpr (std::is_same_v<T, GuardCommand::Untrust>) {
          return trust(ctx, c.group, false);
        } else {
          // A subcommand added to the variant without a branch here stops the build instead of
          // being ignored at run time.
          static_assert(kAlwaysFalse<T>, "every guard subcommand runs");
        }
      },
      args.command->value);
}

// Arguments that cannot be read become a usage error before the service is called.
CliStatus run(const CliContext& ctx, const args::Matches& guard) {
  auto args = GuardArgs::from_matches(guard);
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  return run(ctx, *args);
}

}  // namespace kesp::cli::commands::guard
