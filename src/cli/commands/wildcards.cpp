/*
 * Runs the wildcards subcommands as calls to the service and prints the replies as JSON or text.
 * The outer run turns the parsed command line into a WildcardsCommand and binds the real service
 * call; the inner one picks the handler by the type held in the command and works with any Caller.
 * Handlers build their params first, pass a failed call on as the error, and print only after
 * success. Subcommands that act on one existing wildcard go through get first, which accepts an id
 * or a name and yields the id used in the next call.
 */
#include "cli/commands/wildcards.hpp"

#include <type_traits>
#include <utility>

#include "cli/commands/ids.hpp"
#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/api/rule_params.hpp"
#include "core/text/format.hpp"

namespace kesp::cli {

// Shared by add, where p is the spec, and set, where p is the patch. An option that was not given
// leaves no key behind, and set_patch relies on this to come out empty when there is nothing to
// change. confirm_broad is left out on purpose of both: it travels beside the spec or patch, not
// inside it.
void WildcardFields::put_params(core::json::Value& p) const {
  if (direction) params::put_direction(p, "direction", *direction);
  if (action) params::put_action(p, "action", *action);
  if (priority) params::put_i32(p, "priority", *priority);
  if (protocol) params::put_protocol(p, "protocol", *protocol);
  if (local_ports) params::put_text(p, "local_ports", *local_ports);
  if (remote_ports) params::put_text(p, "remote_ports", *remote_ports);
  if (remote_addresses) params::put_text(p, "remote_addresses", *remote_addresses);
  if (description) params::put_text(p, "description", *description);
}

namespace commands::wildcards {

namespace json = core::json;
namespace text = core::text;

namespace {

// Depends on the template parameter, so the static_assert that uses it fires only when its branch
// is really instantiated. A plain false could be rejected by the compiler even when the branch is
// not taken.
template <class>
[[maybe_unused]] inline constexpr bool kAlwaysFalse = false;

json::Value enabled_patch(bool enabled) {
  json::Value patch = params::empty();
  params::put_bool(patch, "enabled", enabled);
  return patch;
}

// JSON output is the service's view unchanged; only the text form has its two time fields
// replaced.
void print_wildcard(const CliContext& ctx, const json::Value& view) {
  output::print_json(ctx.json,
                     ctx.json ? view : output::with_time_texts(view, {"created_at", "updated_at"}));
}

CliStatus list(const CliContext& ctx, const Caller& call) {
  auto reply = call("wildcards.list", params::empty());
  if (!reply) return std::unexpected(std::move(reply.error()));
  output::print_list(ctx.json, *reply, wildcard_headers(),
                     wildcard_rows(output::reply_items(*reply)));
  return {};
}

CliStatus show(const CliContext& ctx, const Caller& call, std::string_view id) {
  auto found = get(call, id);
  if (!found) return std::unexpected(std::move(found.error()));
  // get has already fetched the full view, so no further call is needed.
  print_wildcard(ctx, found->view);
  return {};
}

CliStatus preview(const CliContext& ctx, const Caller& call, const WildcardsCommand::Preview& a) {
  json::Value p = params::empty();
  params::put_text(p, "pattern", a.pattern);
  params::put_opt_u64(p, "limit", a.limit);
  auto reply = call("wildcards.preview", p);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (ctx.json) {
    output::print_json(true, *reply);
    return {};
  }
  // The lines may hold paths as the service sent them, so they are escaped here, at the point of
  // printing.
  for (const std::string& l : preview_lines(*reply)) output::out() << output::safe(l) << '\n';
  return {};
}

// The service's advice names the wire field; here the confirmation is the option.
CliError with_option_advice(CliError e) {
  // Only a service error carries the advice to rewrite; errors of other kinds, such as an
  // unreachable service, pass through as they are.
  if (e.kind() != CliError::Kind::Service) return e;
  return CliError::service(core::api::with_confirm_advice(e.service_error(), "--confirm-broad"));
}

CliStatus add(const CliContext& ctx, const Caller& call, const WildcardAddArgs& a) {
  auto reply = call("wildcards.create", create_params(ctx, a));
  if (!reply) return std::unexpected(with_option_advice(std::move(reply.error())));
  print_wildcard(ctx, *reply);
  return {};
}

CliStatus rm(const CliContext& ctx, const Caller& call, std::string_view typed) {
  auto found = get(call, typed);
  if (!found) return std::unexpected(std::move(found.error()));
  json::Value p = params::empty();
  // The id from the reply is sent, so a wildcard typed by name is deleted by its id; the message
  // below still repeats what the user typed.
  params::put_text(p, "id", found->id);
  auto reply = call("wildcards.delete", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // u64_field gives 0 for a missing or malformed count, so the text then says 0 derived rules and
  // the command still succeeds.
  output::print_message(ctx.json, *reply,
                        text::format("deleted wildcard {} and {} derived rule(s)", typed,
                                     u64_field(*reply, "derived_removed")));
  return {};
}

}  // namespace

CliResult<Found> get(const Caller& call, std::string_view id_or_name) {
  // Turns what was typed into an id, for which it may use the service through the same call.
  auto typed = commands::resolve_id(IdKind::Wildcard, id_or_name, call);
  if (!typed) return std::unexpected(std::move(typed.error()));
  json::Value p = params::empty();
  params::put_text(p, "id", *typed);
  auto reply = call("wildcards.get", p);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const std::string* id = text_member(*reply, "id");
  if (id == nullptr) return std::unexpected(CliError::local("wildcard without id"));
  // id points into *reply. The members of a braced list are initialized from left to right, so the
  // text is copied before the reply is moved away; keep this order.
  return Found{*id, std::move(*reply)};
}

// Serves set, enable and disable. The lookup always comes first, so a wildcard that cannot be
// found ends the command before anything is changed. Only a revision passed by the caller goes out
// as the expected one; none is taken from the view just fetched.
CliStatus update(const CliContext& ctx, const Caller& call, std::string_view id_or_name,
                 json::Value patch, std::optional<std::uint64_t> revision, bool confirm_broad) {
  auto found = get(call, id_or_name);
  if (!found) return std::unexpected(std::move(found.error()));
  json::Value p = params::empty();
  params::put_text(p, "id", found->id);
  params::put_object(p, "patch", std::move(patch));
  params::put_opt_u64(p, "expected_revision", revision);
  params::put_bool(p, "confirm_broad", confirm_broad);
  auto reply = call("wildcards.update", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(with_option_advice(std::move(reply.error())));
  print_wildcard(ctx, *reply);
  return {};
}

// "enabled" is always sent, as the opposite of the disabled option, so a new wildcard is on unless
// the user says otherwise.
json::Value create_params(const CliContext& ctx, const WildcardAddArgs& a) {
  json::Value spec = params::empty();
  params::put_text(spec, "name", a.name);
  params::put_text(spec, "pattern", a.pattern);
  params::put_bool(spec, "enabled", !a.disabled);
  a.fields.put_params(spec);
  json::Value p = params::empty();
  params::put_object(p, "spec", std::move(spec));
  params::put_bool(p, "confirm_broad", a.fields.confirm_broad);
  return with_reason(std::move(p), ctx);
}

// Holds changes to the wildcard only. A revision or a confirmation is no change, so set with
// nothing but those gives an empty patch, which run refuses.
json::Value set_patch(const WildcardSetArgs& a) {
  json::Value patch = params::empty();
  if (a.name) params::put_text(patch, "name", *a.name);
  if (a.pattern) params::put_text(patch, "pattern", *a.pattern);
  a.fields.put_params(patch);
  return patch;
}

// The order has to match the cells that wildcard_rows puts into each row. Built once and returned
// by reference.
const std::vector<std::string>& wildcard_headers() {
  static const std::vector<std::string> kHeaders = {"ID",   "NAME", "DIR",     "ACTION",
                                                    "PRIO", "ON",   "DERIVED", "PATTERN"};
  return kHeaders;
}

// One row per item in the order of the reply, with no filtering. The cells follow wildcard_headers
// by position, so a column has to be added or moved in both places.
std::vector<std::vector<std::string>> wildcard_rows(const std::vector<json::Value>& items) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const json::Value& w : items) {
    rows.push_back({output::field_text(w, "id"), output::field_text(w, "name"),
                    output::field_text(w, "direction"), output::field_text(w, "action"),
                    output::field_text(w, "priority"), output::yes_no_field(w, "enabled"),
                    output::field_text(w, "derived_count"), output::field_text(w, "pattern")});
  }
  return rows;
}

std::vector<std::string> preview_lines(const json::Value& reply) {
  std::vector<std::string> lines;
  // Three cases: an empty text means the pattern has no starting folder and gets the explanation,
  // any other text is printed, and a base that is missing or not a text is left to field_text.
  const std::string* base = text_member(reply, "base");
  if (base != nullptr && base->empty()) {
    // A pattern that begins with ** names no folder, and no folder is searched for it.
    lines.emplace_back(
        "base:  none (a pattern that starts with ** names no drive or folder, so nothing is "
        "searched; start it with one, e.g. C:\\**\\app.exe)");
  } else {
    lines.push_back("base:  " + output::field_text(reply, "base"));
  }
  if (is_true(reply, "broad")) lines.emplace_back("broad: yes (creating it needs --confirm-broad)");
  // Marks where the matches begin, since one or two lines stand before them. With a broad pattern
  // and three matches, first_match is 2 and the size afterwards 5, so shown is 3.
  const std::size_t first_match = lines.size();
  if (const json::Value* matches = member(reply, "matches"); matches && matches->is_array()) {
    for (const json::Value& m : *matches) {
      const auto* s = m.get_ptr<const std::string*>();
      // A match that is not a string still gets a line of its own, so shown equals the number of
      // elements in the reply.
      lines.push_back("  " + (s == nullptr ? std::string() : *s));
    }
  }
  const std::size_t shown = lines.size() - first_match;
  lines.push_back(text::format("{} match(es)", output::field_text(reply, "total")));
  // Here the total is read as a number for the hint, where a bad value counts as 0; the line above
  // prints the field as text.
  const ListedCount all{u64_field(reply, "total"), false};
  // The hint needs both: a text from shown_of_text and a reply that says it was truncated. It
  // names --limit with its maximum and suggests a narrower pattern for what lies beyond.
  if (auto line = shown_of_text(
          shown, 0, all,
          MoreHint{"--limit", core::api::kPreviewMaxLimit, "a narrower pattern matches fewer"});
      line && is_true(reply, "truncated")) {
    lines.push_back(std::move(*line));
  }
  if (is_false(reply, "scan_complete")) {
    lines.emplace_back("scan stopped early (pattern too broad); there may be more matches");
  }
  return lines;
}

// The branch is chosen at compile time from the type held in cmd.value. A new subcommand type
// without a branch here reaches the static_assert and does not compile.
CliStatus run(const CliContext& ctx, const WildcardsCommand& cmd, const Caller& call) {
  return std::visit(
      [&](const auto& a) -> CliStatus {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, WildcardsCommand::List>) {
          return list(ctx, call);
        } else if constexpr (std::is_same_v<T, WildcardsCommand::Show>) {
          return show(ctx, call, a.id);
        } else if constexpr (std::is_same_v<T, WildcardsCommand::Preview>) {
          return preview(ctx, call, a);
        } else if constexpr (std::is_same_v<T, WildcardAddArgs>) {
          return add(ctx, call, a);
        } else if constexpr (std::is_same_v<T, WildcardSetArgs>) {
          json::Value patch = set_patch(a);
          // Checked before any call, the lookup included.
          if (patch.empty()) return std::unexpected(CliError::usage("nothing to change"));
          return update(ctx, call, a.id, std::move(patch), a.revision, a.fields.confirm_broad);
        } else if constexpr (std::is_same_v<T, WildcardsCommand::Enable>) {
          // Enable and disable are updates with a patch of one key; they send no expected revision
          // and leave the broad pattern unconfirmed.
          return update(ctx, call, a.id, enabled_patch(true), std::nullopt, false);
        } else if constexpr (std::is_same_v<T, WildcardsCommand::Disable>) {
          return update(ctx, call, a.id, enabled_patch(false), std::nullopt, false);
        } else if constexpr (std::is_same_v<T, WildcardsCommand::Rm>) {
          return rm(ctx, call, a.id);
        } else {
          static_assert(kAlwaysFalse<T>, "every wildcards subcommand runs");
        }
      },
      cmd.value);
}

CliStatus run(const CliContext& ctx, const args::Matches& wildcards) {
  auto cmd = WildcardsCommand::from_matches(wildcards);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!cmd) return std::unexpected(CliError::usage(cmd.error().message));
  // The lambda keeps ctx by reference, which is fine because the inner run uses it only until it
  // returns.
  return run(ctx, *cmd, [&ctx](std::string_view method, const json::Value& p) {
    return call(ctx, method, p);
  });
}

}  // namespace commands::wildcards
}  // namespace kesp::cli
