/*
 * Turns a parsed rules subcommand into one service request, sends it and prints what comes back.
 * Control runs from the parse to a typed command, through build_request for a first check, then id
 * resolution, a second build_request, the call and print_reply. The first build exists for its
 * refusals alone; the second one holds the resolved id and is what gets sent. A visitor over the
 * command's variant picks both the request and the way its reply is shown, so the two must cover
 * the same set of subcommands.
 */
#include "cli/commands/rules.hpp"

#include <type_traits>
#include <utility>

#include "cli/commands/ids.hpp"
#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/api/rule_params.hpp"
#include "core/json/codec.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

// Appends the options that were given, in this fixed order, after the keys already in `p`. An
// option given as empty text still counts as given: `--local-ports ""` sends "local_ports":"",
// while leaving the option out sends no such key.
void RuleFields::put_params(core::json::Value& p) const {
  if (program) params::put_text(p, "program", *program);
  if (service) params::put_text(p, "service", *service);
  if (protocol) params::put_protocol(p, "protocol", *protocol);
  if (local_ports) params::put_text(p, "local_ports", *local_ports);
  if (remote_ports) params::put_text(p, "remote_ports", *remote_ports);
  if (remote_addresses) params::put_text(p, "remote_addresses", *remote_addresses);
  if (description) params::put_text(p, "description", *description);
}

namespace commands::rules {

namespace api = core::api;
namespace json = core::json;
namespace text = core::text;

namespace {

// It depends on the template argument, so a static_assert on it fires only when the branch holding
// it is instantiated for some type, not whenever the enclosing template is parsed.
template <class>
[[maybe_unused]] inline constexpr bool kAlwaysFalse = false;

// Written key by key: the record would put `text` before `program` and always send `owner`.
Request list_request(const RulesListArgs& a) {
  // Starting from an empty object makes a plain `list` send {} instead of null. The order of the
  // lines below is the key order on the wire, whatever order the options were typed in.
  params::Params p = params::empty();
  if (a.owner) params::put_text(p, "owner", *a.owner);
  if (a.program) params::put_text(p, "program", *a.program);
  if (a.text) params::put_text(p, "text", *a.text);
  if (a.direction) params::put_direction(p, "direction", *a.direction);
  if (a.action) params::put_action(p, "action", *a.action);
  if (a.enabled) params::put_bool(p, "enabled", *a.enabled);
  if (a.origin) params::put_text(p, "origin", *a.origin);
  if (a.limit) params::put_u64(p, "limit", *a.limit);
  if (a.offset) params::put_u64(p, "offset", *a.offset);
  return {"rules.list", std::move(p)};
}

Request id_request(std::string method, std::string_view id) {
  return {std::move(method), json::to_value(api::IdParams{std::string(id)})};
}

// Written key by key: the body's record orders its keys otherwise and always sends `protocol`.
CliResult<Request> add_request(const CliContext& ctx, const RuleAddArgs& a) {
  // The spec is built apart and then nested, because the expiry and the reason belong beside it,
  // not inside it.
  params::Params spec = params::empty();
  params::put_text(spec, "name", a.name);
  params::put_direction(spec, "direction", a.direction);
  params::put_action(spec, "action", a.action);
  // The option is negative and the key positive, so `enabled` goes out for every new rule: true by
  // default, false with --disabled.
  params::put_bool(spec, "enabled", !a.disabled);
  a.fields.put_params(spec);

  // Stays empty without --for, and put_opt_u64 then leaves the key out altogether.
  std::optional<std::uint64_t> expires_in;
  if (a.expires) {
    auto secs = parse_duration(*a.expires);
    // A text that is no duration keeps the parser's own message; only a duration that parses
    // reaches the range check. So " 2d " becomes 172800 and passes, while "8d" becomes 691200 and
    // is refused below.
    if (!secs) return std::unexpected(std::move(secs.error()));
    // The service's bounds of 60 to 604800 seconds, told in the option's own terms.
    if (*secs < 60 || *secs > 604'800) {
      return std::unexpected(CliError::usage(
          text::format("--for must be between 60s and 7d (got '{}')", output::safe(*a.expires))));
    }
    expires_in = *secs;
  }
  params::Params p = params::empty();
  params::put_object(p, "spec", std::move(spec));
  params::put_opt_u64(p, "expires_in_secs", expires_in);
  params::put_bool(p, "until_restart", a.until_restart);
  // The reason is added last, after `until_restart`, and only when the context has one.
  return Request{"rules.create", with_reason(std::move(p), ctx)};
}

// Copies the options that were given into a patch. The revision is not part of it, so `set x
// --revision 3` leaves the patch equal to a default one and is refused: a revision guards a change
// but is not a change itself.
CliResult<api::RulePatch> set_patch(const RuleSetArgs& a) {
  api::RulePatch patch;
  patch.name = a.name;
  patch.program = a.fields.program;
  patch.service = a.fields.service;
  patch.direction = a.direction;
  patch.action = a.action;
  patch.protocol = a.fields.protocol;
  patch.local_ports = a.fields.local_ports;
  patch.remote_ports = a.fields.remote_ports;
  patch.remote_addresses = a.fields.remote_addresses;
  patch.description = a.fields.description;
  if (patch == api::RulePatch{}) return std::unexpected(CliError::usage("nothing to change"));
  return patch;
}

api::RulePatch enabled_patch(bool enabled) {
  api::RulePatch patch;
  patch.enabled = enabled;
  return patch;
}

// A review state of "disabled" or "pending" takes the place of the origin in the table. Another
// state, such as "accepted", or a review without a state falls through to the rule's own origin,
// which prints as "-" when missing.
std::string origin_cell(const json::Value& rule) {
  if (const json::Value* review = member(rule, "review")) {
    if (const std::string* state = text_member(*review, "state")) {
      if (*state == "disabled") return "guard-off";
      if (*state == "pending") return "to review";
    }
  }
  return output::field_text(rule, "origin");
}

}  // namespace

Request update_request(const CliContext& ctx, std::string_view id, api::RulePatch patch,
                       std::optional<std::uint64_t> expected_revision) {
  // The initializers follow the member order of the record. A revision or reason that is absent
  // does not appear in the JSON.
  const api::RuleUpdateParams p{std::string(id), std::move(patch), expected_revision, ctx.reason};
  return {"rules.update", json::to_value(p)};
}

// Has no side effects and sends nothing, which run relies on when it calls it twice. The lambda
// names its return type because std::visit needs the same type from each alternative, and some
// branches return a bare Request.
CliResult<Request> build_request(const CliContext& ctx, const RulesCommand& cmd) {
  return std::visit(
      [&](const auto& a) -> CliResult<Request> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, RulesListArgs>) {
          return list_request(a);
        } else if constexpr (std::is_same_v<T, RulesCommand::Show>) {
          return id_request("rules.get", a.id);
        } else if constexpr (std::is_same_v<T, RuleAddArgs>) {
          return add_request(ctx, a);
        } else if constexpr (std::is_same_v<T, RuleSetArgs>) {
          auto patch = set_patch(a);
          if (!patch) return std::unexpected(std::move(patch.error()));
          return update_request(ctx, a.id, std::move(*patch), a.revision);
        } else if constexpr (std::is_same_v<T, RulesCommand::Enable>) {
          return update_request(ctx, a.id, enabled_patch(true), std::nullopt);
        } else if constexpr (std::is_same_v<T, RulesCommand::Disable>) {
          return update_request(ctx, a.id, enabled_patch(false), std::nullopt);
        } else if constexpr (std::is_same_v<T, RulesCommand::Rm>) {
          return Request{"rules.delete", json::to_value(api::DeleteParams{a.id, ctx.reason})};
        } else if constexpr (std::is_same_v<T, RulesCommand::Orphans>) {
          // Only the cleanup changes anything, so only it carries the reason; plain `orphans`
          // sends {} even when a reason was given.
          if (a.cleanup) return Request{"rules.cleanup_orphans", with_reason(params::empty(), ctx)};
          return Request{"rules.orphans", params::empty()};
        } else {
          // A new alternative in the command's variant fails to compile here until it gets a
          // request of its own.
          static_assert(kAlwaysFalse<T>, "every rules subcommand builds its request");
        }
      },
      cmd.value);
}

// The order of the headers must match the order of the cells in rule_rows, since nothing but
// position ties them together.
const std::vector<std::string>& rule_headers() {
  static const std::vector<std::string> kHeaders = {"ID", "OWNER", "ORIGIN", "DIR",    "ACTION",
                                                    "ON", "PROTO", "NAME",   "PROGRAM"};
  return kHeaders;
}

// Gives one row for each item, even for one that is not an object: its cells all become "-", so
// the number of rows still equals the number of items that the count line reports.
std::vector<std::vector<std::string>> rule_rows(const std::vector<json::Value>& items) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const json::Value& r : items) {
    rows.push_back({output::field_text(r, "id"), output::field_text(r, "owner"), origin_cell(r),
                    output::field_text(r, "direction"), output::field_text(r, "action"),
                    output::yes_no_field(r, "enabled"), output::field_text(r, "protocol"),
                    output::field_text(r, "name"), program_cell(r)});
  }
  return rows;
}

// The reply may also be the partial result of a failed call, and it may lack fields or have
// another shape. A null reply to `list`, for instance, prints "(none)" and "0 of - rule(s)".
void print_reply(const CliContext& ctx, const RulesCommand& cmd, const json::Value& reply) {
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, RulesListArgs>) {
          const auto items = output::reply_items(reply);
          output::print_list(ctx.json, reply, rule_headers(), rule_rows(items));
          if (!ctx.json) {
            // The offset counts the rules before this page, so the next page starts at offset plus
            // items: 10 skipped and 2 shown suggest --offset 12.
            const std::uint64_t skipped = a.offset.value_or(0);
            const ListedCount all{u64_field(reply, "total"), false};
            const MoreHint hint{
                "--limit", api::kRulesListMaxLimit,
                text::format("--offset {} shows the next ones", skipped + items.size())};
            // Comes back empty when there is nothing to add, as for 1 of 1 or a reply without a
            // total; the plain count line is used then.
            auto part = shown_of_text(items.size(), skipped, all, hint);
            output::print_message(false, reply,
                                  part ? *part
                                       : text::format("{} of {} rule(s)", items.size(),
                                                      output::field_text(reply, "total")));
          }
        } else if constexpr (std::is_same_v<T, RulesCommand::Rm>) {
          // When called from run, this is the resolved id and not the text the user typed.
          output::print_message(ctx.json, reply, "deleted " + a.id);
        } else if constexpr (std::is_same_v<T, RulesCommand::Orphans>) {
          if (a.cleanup) {
            output::print_message(
                ctx.json, reply,
                text::format("removed {} orphaned rule(s)", output::field_text(reply, "removed")));
          } else {
            output::print_list(ctx.json, reply, rule_headers(),
                               rule_rows(output::reply_items(reply)));
          }
        } else {
          // show, add, set, enable and disable print the rule the service sent back.
          output::print_json(ctx.json,
                             ctx.json ? reply : output::with_time_texts(reply, {"expires_at"}));
          // Only these two alternatives have `fields`, so the check has to be made at compile
          // time. An add always qualifies; a set does so only if it touched the program or
          // service, so renaming a general rule does not repeat the note.
          if constexpr (std::is_same_v<T, RuleAddArgs> || std::is_same_v<T, RuleSetArgs>) {
            // A rule without a program or service matches all traffic: easy to make unawares.
            const bool made_general =
                std::is_same_v<T, RuleAddArgs> || a.fields.program || a.fields.service;
            // The reply decides, not the options: `set a --program ""` gets the note if the rule
            // that comes back has neither field.
            if (!ctx.json && made_general && reply.is_object() &&
                text_member(reply, "program") == nullptr &&
                text_member(reply, "service") == nullptr) {
              output::err() << "note: the rule has no program or service, so it applies to every "
                               "program (--program limits it to one)\n";
            }
          }
        }
      },
      cmd.value);
}

CliStatus run(const CliContext& ctx, const RulesCommand& given) {
  // The command's own refusals come before the id is read, which may ask the service.
  if (auto checked = build_request(ctx, given); !checked)
    return std::unexpected(std::move(checked.error()));
  // The copy is needed because resolving the id overwrites it in place.
  RulesCommand cmd = given;
  CliStatus resolved = std::visit(
      [&ctx](auto& a) -> CliStatus {
        // Subcommands without an `id` member, such as list and add, pass through unchanged.
        if constexpr (requires { a.id; }) {
          auto id =
              resolve_id(IdKind::Rule, a.id, [&ctx](std::string_view method, const json::Value& p) {
                return call(ctx, method, p);
              });
          if (!id) return std::unexpected(std::move(id.error()));
          a.id = std::move(*id);
        }
        return {};
      },
      cmd.value);
  if (!resolved) return resolved;
  // Built again so that the params hold the resolved id.
  auto req = build_request(ctx, cmd);
  if (!req) return std::unexpected(std::move(req.error()));
  auto reply = call(ctx, req->method, req->params);
  if (!reply) {
    // What the service did before it failed is printed as its result would be, then the error.
    if (const json::Value* partial = partial_result(reply.error()); partial && !ctx.json)
      print_reply(ctx, cmd, *partial);
    // The error is returned even after a partial result was printed, so the command still counts
    // as failed.
    return std::unexpected(std::move(reply.error()));
  }
  print_reply(ctx, cmd, *reply);
  return {};
}

CliStatus run(const CliContext& ctx, const args::Matches& rules) {
  auto cmd = RulesCommand::from_matches(rules);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!cmd) return std::unexpected(CliError::usage(cmd.error().message));
  return run(ctx, *cmd);
}

}  // namespace commands::rules
}  // namespace kesp::cli
