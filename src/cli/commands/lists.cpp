/*
 * Carries out the `kesp lists` subcommands: it turns parsed arguments into service calls and
 * prints the replies. The run that takes the raw parse supplies the real caller, key reader and
 * SHA-256 resolver, and hands over to the other run, which picks a handler by the type held in the
 * command variant. A handler builds its params, makes its call, passes a failure on to its caller,
 * and prints either the JSON reply or text. Keys and file digests are obtained before the call, so
 * a failure there reaches the user without the service being contacted. Table rows, footer and
 * check lines are built from a reply alone, without printing.
 */
#include "cli/commands/lists.hpp"

#include <algorithm>
#include <iostream>
#include <type_traits>
#include <utility>

#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/console.hpp"
#include "cli/output.hpp"
#include "core/text/format.hpp"
#include "core/text/ip_text.hpp"
#include "core/text/unicode.hpp"

namespace kesp::cli::commands::lists {

namespace json = core::json;
namespace text = core::text;

namespace {

// Depends on the template argument, so the static_assert in run is judged only when a type really
// reaches its last branch; a plain false there could be rejected for the template itself.
template <class>
[[maybe_unused]] inline constexpr bool kAlwaysFalse = false;

// Strict on purpose of the flags it reads: a missing member, the text "yes" or the number 1 all
// count as false, so only a real JSON true switches a line or a cell on.
bool is_true(const json::Value* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  // The separator goes before each item but the first: {"a", "b"} gives "a, b", one item stands
  // alone, and no items give empty text, which matched_lists_text tests for.
  for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ", ") + items[i];
  return out;
}

// The false selects the text form, for which the empty JSON value is a mere filler. Callers must
// have dealt with JSON mode first, or plain text would land in the JSON output.
void print_line(std::string_view line) { output::print_message(false, json::Value(), line); }

// The key of `--auth-key`, read from standard input for "-"; none when the option was not given.
CliResult<std::optional<std::string>> auth_key(const std::optional<std::string>& typed,
                                               const KeyReader& read_key) {
  if (!typed) return std::optional<std::string>{};
  // Only the exact marker leads to a read. Other text, even empty text, is passed on as the key
  // itself.
  if (*typed != kAuthKeyFromStdin) return typed;
  auto key = read_key();
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<std::string>{std::move(*key)};
}

CliStatus show(const CliContext& ctx, const Caller& call) {
  auto reply = call("lists.list", params::empty());
  if (!reply) return std::unexpected(std::move(reply.error()));
  output::print_list(ctx.json, *reply, list_headers(), fill_list_rows(output::reply_items(*reply)));
  // The footer would follow the JSON document and make the output unreadable for a parser, so JSON
  // mode ends here.
  if (ctx.json) return {};
  for (const std::string& l : footer_lines(*reply)) print_line(l);
  return {};
}

CliStatus update(const CliContext& ctx, const Caller& call, const std::optional<std::string>& id) {
  params::Params p = params::empty();
  // Without an id the member is left out instead of being sent empty: the params are {} or, for
  // one list, {"id":"firehol-level1"}.
  if (id) params::put_text(p, "id", *id);
  auto reply = call("lists.update", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Only text elements are taken, and a missing or non-array member gives an empty list.
  // ["a",1,"b"] is reported as "a, b", while "queued":"a" ends in "no enabled list".
  const auto queued = array_strings(member_or_null(*reply, "queued"));
  output::print_message(
      ctx.json, *reply,
      queued.empty()
          ? std::string("no enabled list")
          : text::format("update requested: {} (see 'kesp lists' in a moment)", joined(queued)));
  return {};
}

CliStatus add(const CliContext& ctx, const Caller& call, const ListsCommand::Add& a,
              const KeyReader& read_key) {
  // Built before the call, so a key that can't be read ends the command with nothing sent to the
  // service.
  auto p = add_params(ctx, a, read_key);
  if (!p) return std::unexpected(std::move(p.error()));
  auto reply = call("lists.add", *p);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The command line carries no id for a new list, so the id shown comes from the reply; a reply
  // without one prints '-'.
  output::print_message(ctx.json, *reply,
                        text::format("added list '{}'", output::field_text(*reply, "id")));
  return {};
}

CliStatus remove(const CliContext& ctx, const Caller& call, const std::string& id) {
  params::Params p = params::empty();
  // The id goes out exactly as typed, surrounding spaces included, and the same text is used in
  // the message below.
  params::put_text(p, "id", id);
  auto reply = call("lists.remove", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  output::print_message(ctx.json, *reply, text::format("removed list '{}'", id));
  return {};
}

CliStatus configure(const CliContext& ctx, const Caller& call, const ListsCommand::Configure& c,
                    const KeyReader& read_key) {
  // Fails for a command without a single change as well as for an unreadable key; either way
  // lists.configure is not called.
  auto p = configure_params(ctx, c, read_key);
  if (!p) return std::unexpected(std::move(p.error()));
  auto reply = call("lists.configure", *p);
  if (!reply) return std::unexpected(std::move(reply.error()));
  output::print_message(ctx.json, *reply, text::format("list '{}' configured", c.id));
  return {};
}

CliStatus exceptions(const CliContext& ctx, const Caller& call) {
  // The exceptions have no read call of their own here: they are members of the same listing the
  // table is made from.
  auto reply = call("lists.list", params::empty());
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (ctx.json) {
    // JSON mode prints the exceptions array alone, without the protected ranges; a reply that
    // lacks the member prints null.
    output::print_json(true, member_or_null(*reply, "exceptions"));
    return {};
  }
  print_titled_list("exceptions (never blocked by lists)", member_or_null(*reply, "exceptions"));
  print_titled_list("protected ranges (always)", member_or_null(*reply, "protected"));
  return {};
}

}  // namespace

bool is_ip_address(std::string_view text) {
  return text::read_ipv4(text).has_value() || text::read_ipv6(text).has_value();
}

bool looks_like_address(std::string_view t) {
  bool digit = false;
  bool separator = false;
  for (const char c : t) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' || c == ':') {
      separator = true;
    } else if (c != '/' && c != '-' && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return digit && separator;
}

std::vector<std::string> check_lines(const json::Value& reply) {
  std::vector<std::string> lines;
  // Address and digest are handled independently, in this order whatever the order in the reply.
  // Null or absent skips the block, while an empty object still prints its lines with "-" for the
  // value.
  const json::Value& address = member_or_null(reply, "address");
  if (!address.is_null()) {
    lines.push_back(output::field_text(address, "address") + ": " + matched_lists_text(address));
    // The flags are not weighed against each other. An address that is both excepted and blocked
    // gets both lines, just as the service reported them.
    if (is_true(member(address, "protected"))) {
      lines.emplace_back("  protected range: never blocked by lists");
    }
    if (is_true(member(address, "excepted"))) {
      lines.emplace_back("  on your exception list: not blocked");
    }
    lines.emplace_back(is_true(member(address, "blocked")) ? "  blocked by list rules"
                                                           : "  not blocked by lists");
  }
  const json::Value& hash = member_or_null(reply, "sha256");
  if (!hash.is_null()) {
    lines.push_back(output::field_text(hash, "sha256") + ": " + matched_lists_text(hash));
    if (is_true(member(hash, "excepted"))) {
      lines.emplace_back("  exception: allowed despite the list");
    }
  }
  return lines;
}

CliStatus check(const CliContext& ctx, const Caller& call, const std::string& value,
                const Sha256Resolver& resolve) {
  params::Params p = params::empty();
  const std::string_view trimmed = text::trim(value);
  // Tested first so that a valid address is never looked up as a file name.
  if (is_ip_address(trimmed)) {
    params::put_text(p, "address", std::string(trimmed));
  } else {
    // The resolver gets the value as typed, not the trimmed one, and runs before the looser
    // address test. An existing file whose name merely resembles an address, such as "1.2", is
    // therefore checked as a file.
    auto sha256 = resolve(value);
    if (sha256) {
      params::put_text(p, "sha256", *sha256);
    } else if (looks_like_address(trimmed)) {
      // Meant as an address, not as a file: the service's address error is the helpful one.
      params::put_text(p, "address", std::string(trimmed));
    } else {
      return std::unexpected(std::move(sha256.error()));
    }
  }
  // The params go out without with_reason, as the check is a question and not a change.
  auto reply = call("lists.check", p);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (ctx.json) {
    output::print_json(true, *reply);
    return {};
  }
  for (const std::string& l : check_lines(*reply)) print_line(l);
  return {};
}

std::string matched_lists_text(const json::Value& result) {
  // Elements that are not text are skipped, so ["a",5,"b"] reads "a, b" and [5] reads "no enabled
  // list".
  const std::string names = joined(array_strings(member_or_null(result, "lists")));
  return names.empty() ? "no enabled list" : names;
}

const std::vector<std::string>& list_headers() {
  // The order is tied to the cells pushed in fill_list_rows: a column added, moved or dropped here
  // needs the same change there. Being static, the vector outlives the reference handed out.
  static const std::vector<std::string> kHeaders = {
      "ID", "KIND", "ON", "STATE", "ENTRIES", "RULES", "UPDATED", "NEXT", "NAME / ERROR"};
  return kHeaders;
}

std::vector<std::vector<std::string>> fill_list_rows(const std::vector<json::Value>& items) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(items.size());
  for (const json::Value& l : items) {
    // A list without a status gives null here, and the lookups below then show "-" for its cells
    // instead of failing.
    const json::Value& status = member_or_null(l, "status");
    std::string state = output::field_text(l, "state");
    // Compared exactly: "ok" with a true flag becomes "ok (unchanged)", whereas "OK" stays as it
    // is.
    if (state == "ok" && is_true(member(status, "unchanged"))) state += " (unchanged)";
    const std::string* error = text_member(status, "error");
    // The cells follow list_headers. The last one serves two purposes: an error text in the status
    // takes the place of the name, so a failing list shows "error: timeout" there.
    rows.push_back({output::field_text(l, "id"), output::field_text(l, "kind"),
                    is_true(member(l, "enabled")) ? "on" : "off", std::move(state),
                    output::field_text(status, "entries"), output::field_text(l, "rules"),
                    output::time_field(status, "last_success"),
                    output::time_field(l, "next_update"),
                    error != nullptr ? "error: " + *error : output::field_text(l, "name")});
  }
  return rows;
}

std::vector<std::string> footer_lines(const json::Value& view) {
  std::vector<std::string> lines;
  // Only text counts: "paused":3 yields no pointer and so no line. Each notice brings its own
  // blank line, which keeps the spacing right whichever of them appear.
  if (const std::string* paused = text_member(view, "paused")) {
    lines.emplace_back();
    lines.push_back("updates paused: " + *paused);
  }
  if (const std::string* off = text_member(view, "downloads_off")) {
    lines.emplace_back();
    lines.push_back(*off);
  }
  if (is_true(member(view, "conflict"))) {
    lines.emplace_back();
    lines.emplace_back(
        "conflict: another program keeps changing the list rules; kesp stopped restoring them "
        "(update or re-enable a list to retry)");
  }
  // The count takes in all array elements, text or not, and a missing or malformed member counts
  // as 0. This line closes the footer in every case.
  const json::Value& ex = member_or_null(view, "exceptions");
  lines.emplace_back();
  lines.push_back(text::format("{} exception(s); 'kesp lists exceptions' shows them",
                               ex.is_array() ? ex.size() : 0));
  return lines;
}

CliResult<std::string> read_key_line(std::istream& in) {
  std::string line;
  // Fails when the input has ended before any character was read. A last line without its newline
  // still counts, and a bare newline is a successful read of an empty key.
  if (!std::getline(in, line)) {
    return std::unexpected(CliError::usage("--auth-key -: no key on standard input"));
  }
  // getline removes only the '\n', so a line ended by "\r\n" would leave '\r' as part of the key.
  // Spaces are kept, as they may belong to it.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

CliResult<std::string> key_from_stdin() {
  // Must be set up before the prompt and stay in scope until the key is read, or the typed key
  // could show on the screen.
  const HiddenInput hidden;
  // The prompt goes to the error stream, which keeps standard output fit for --json, and is left
  // out when the key is piped in.
  if (hidden.terminal()) output::err() << "auth key: " << std::flush;
  auto key = read_key_line(std::cin);
  // The Enter that ended the key was not echoed either.
  if (hidden.terminal()) output::err() << '\n' << std::flush;
  return key;
}

CliResult<json::Value> add_params(const CliContext& ctx, const ListsCommand::Add& a,
                                  const KeyReader& read_key) {
  auto key = auth_key(a.auth_key, read_key);
  if (!key) return std::unexpected(std::move(key.error()));
  params::Params p = params::empty();
  params::put_text(p, "name", a.name);
  params::put_text(p, "url", a.url);
  params::put_text(p, "kind", a.kind);
  params::put_opt_u32(p, "interval_hours", a.interval);
  params::put_opt_u32(p, "keep_days", a.keep_days);
  // The outer level of `key` is success or failure, the inner one whether the option was given.
  // Without the option the member is absent, not empty.
  if (*key) params::put_text(p, "auth_key", **key);
  // The option says disabled, the service expects enabled, hence the negation. The member is sent
  // even when the option was not typed.
  params::put_bool(p, "enabled", !a.disabled);
  return with_reason(std::move(p), ctx);
}

CliResult<json::Value> configure_params(const CliContext& ctx, const ListsCommand::Configure& c,
                                        const KeyReader& read_key) {
  // As for rules and wildcards: a call that would change nothing is no call.
  if (!c.interval && !c.keep_days && !c.auth_key && !c.clear_auth_key)
    return std::unexpected(CliError::usage("nothing to change"));
  auto key = auth_key(c.auth_key, read_key);
  if (!key) return std::unexpected(std::move(key.error()));
  params::Params p = params::empty();
  params::put_text(p, "id", c.id);
  params::put_opt_u32(p, "interval_hours", c.interval);
  params::put_opt_u32(p, "keep_days", c.keep_days);
  if (*key) params::put_text(p, "auth_key", **key);
  // Sent as false too, for instance beside a new key:
  // {"id":"own-1","auth_key":"new","clear_auth_key":false}.
  params::put_bool(p, "clear_auth_key", c.clear_auth_key);
  return with_reason(std::move(p), ctx);
}

CliStatus set_enabled(const CliContext& ctx, const Caller& call, const std::string& id,
                      bool enabled) {
  params::Params p = params::empty();
  params::put_text(p, "id", id);
  params::put_bool(p, "enabled", enabled);
  auto reply = call("lists.set_enabled", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!enabled) {
    output::print_message(ctx.json, *reply,
                          text::format("list '{}' disabled; its rules were removed", id));
    return {};
  }
  if (ctx.json) {
    output::print_json(true, *reply);
    return {};
  }
  // Missing and null mean the same: no download is due. Any other value counts as a due download
  // and saves the second call.
  const json::Value* next = member(*reply, "next_update");
  if (next != nullptr && !next->is_null()) {
    print_line(text::format("list '{}' enabled; the first download starts now", id));
    return {};
  }
  // The list was enabled; a failed look at the reason changes nothing of that.
  std::string why;
  if (auto view = call("lists.list", params::empty())) {
    // Downloads switched off take precedence over a pause when the listing reports both, so one
    // reason is shown.
    if (const std::string* off = text_member(*view, "downloads_off")) {
      why = *off;
    } else if (const std::string* paused = text_member(*view, "paused")) {
      why = *paused;
    }
  }
  print_line(why.empty() ? text::format("list '{}' enabled; no download is due", id)
                         : text::format("list '{}' enabled; no download: {}", id, why));
  return {};
}

CliStatus edit_exceptions(const CliContext& ctx, const Caller& call,
                          const std::vector<std::string>& items, bool add) {
  // The service takes the exceptions as one whole list, so the present one has to be read first.
  // If that read fails, nothing is written, since a list built without it would drop the entries
  // already there.
  auto view = call("lists.list", params::empty());
  if (!view) return std::unexpected(std::move(view.error()));
  std::vector<std::string> current = array_strings(member_or_null(*view, "exceptions"));
  if (add) {
    // Repeats are sent as they are; the service decides what it keeps.
    current.insert(current.end(), items.begin(), items.end());
  } else {
    for (const std::string& item : items) {
      const std::string_view typed = text::trim(item);
      // Removes all entries equal to the trimmed text and gives their number. Naming the same
      // entry twice therefore fails at the second mention, because the first already took out
      // every copy.
      if (std::erase(current, typed) == 0) {
        // Returns before the write, so removals already made in `current` are dropped with it: one
        // unknown item leaves the service's list untouched.
        return std::unexpected(CliError::usage(text::format("'{}' is not an exception", item)));
      }
    }
  }
  params::Params p = params::empty();
  params::put_text_list(p, "exceptions", current);
  auto reply = call("lists.set_exceptions", with_reason(std::move(p), ctx));
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (ctx.json) {
    output::print_json(true, *reply);
  } else {
    print_titled_list("exceptions", member_or_null(*reply, "exceptions"));
  }
  return {};
}

CliStatus run(const CliContext& ctx, const ListsArgs& args, const Caller& call,
              const KeyReader& read_key, const Sha256Resolver& resolve) {
  // `kesp lists` without a subcommand shows the table.
  if (!args.command) return show(ctx, call);
  return std::visit(
      [&](const auto& c) -> CliStatus {
        using T = std::decay_t<decltype(c)>;
        using C = ListsCommand;
        if constexpr (std::is_same_v<T, C::Enable>) {
          return set_enabled(ctx, call, c.id, true);
        } else if constexpr (std::is_same_v<T, C::Disable>) {
          return set_enabled(ctx, call, c.id, false);
        } else if constexpr (std::is_same_v<T, C::Update>) {
          return update(ctx, call, c.id);
        } else if constexpr (std::is_same_v<T, C::Add>) {
          return add(ctx, call, c, read_key);
        } else if constexpr (std::is_same_v<T, C::Remove>) {
          return remove(ctx, call, c.id);
        } else if constexpr (std::is_same_v<T, C::Configure>) {
          return configure(ctx, call, c, read_key);
        } else if constexpr (std::is_same_v<T, C::Exceptions>) {
          return exceptions(ctx, call);
        } else if constexpr (std::is_same_v<T, C::Except>) {
          return edit_exceptions(ctx, call, c.items, true);
        } else if constexpr (std::is_same_v<T, C::Unexcept>) {
          return edit_exceptions(ctx, call, c.items, false);
        } else if constexpr (std::is_same_v<T, C::Check>) {
          return check(ctx, call, c.value, resolve);
        } else {
          // A new alternative in the command variant without a branch above stops the build here
          // instead of being ignored at run time.
          static_assert(kAlwaysFalse<T>, "every lists subcommand runs");
        }
      },
      args.command->value);
}

CliStatus run(const CliContext& ctx, const args::Matches& lists) {
  auto args = ListsArgs::from_matches(lists);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  // The lambda may hold `ctx` by reference because the inner run finishes before this function
  // returns.
  return run(
      ctx, *args,
      [&ctx](std::string_view method, const json::Value& p) { return call(ctx, method, p); },
      key_from_stdin, [](std::string_view value) { return resolve_sha256(value); });
}

}  // namespace kesp::cli::commands::lists
