/*
 * Lists the programs blocked by malware hash and adds or removes hash exceptions through
 * hashes.list, hashes.allow and hashes.disallow. A value given to allow or disallow is first
 * resolved to a SHA-256, and only that digest is sent. The service call and the resolver are
 * passed in as functions; the overload that takes the parse supplies the real ones. Every error
 * returns to the caller before anything is printed.
 */
#include "cli/commands/hashes.hpp"

#include <type_traits>
#include <utility>

#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"

namespace kesp::cli::commands::hashes {

namespace json = core::json;
namespace text = core::text;

namespace {

// Decides whether a section shows "(none)"; an object, null or missing member counts as empty too.
bool non_empty_array(const json::Value& v) { return v.is_array() && !v.empty(); }

// Sends no reason, since listing changes nothing. The `call` parameter hides the function of that
// name, so the request goes through the caller passed in.
CliStatus show(const CliContext& ctx, const lists::Caller& call) {
  auto reply = call("hashes.list", params::empty());
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (ctx.json) {
    output::print_json(true, *reply);
    return {};
  }
  for (const std::string& l : report_lines(*reply)) {
    output::print_message(false, json::Value(), l);
  }
  return {};
}

// The SHA-256 the value stands for, in params of its own with the reason.
CliResult<std::string> hash_call(const CliContext& ctx, const lists::Caller& call,
                                 std::string_view method, const std::string& value,
                                 const lists::Sha256Resolver& resolve, json::Value& reply) {
  // Resolved before the call, so a value that names no digest never reaches the service.
  auto sha256 = resolve(value);
  if (!sha256) return std::unexpected(std::move(sha256.error()));
  params::Params p = params::empty();
  params::put_text(p, "sha256", *sha256);
  auto r = call(method, with_reason(std::move(p), ctx));
  if (!r) return std::unexpected(std::move(r.error()));
  // `reply` is written only on success. The digest is returned beside it because the messages name
  // the digest even when a file path was given.
  reply = std::move(*r);
  return std::move(*sha256);
}

// The released count is the reply's `removed_matches`, shown as "-" when it is missing.
CliStatus allow(const CliContext& ctx, const lists::Caller& call, const std::string& value,
                const lists::Sha256Resolver& resolve) {
  json::Value reply;
  auto sha256 = hash_call(ctx, call, "hashes.allow", value, resolve, reply);
  if (!sha256) return std::unexpected(std::move(sha256.error()));
  output::print_message(ctx.json, reply,
                        text::format("exception for {} added; {} program(s) released", *sha256,
                                     output::field_text(reply, "removed_matches")));
  return {};
}

CliStatus disallow(const CliContext& ctx, const lists::Caller& call, const std::string& value,
                   const lists::Sha256Resolver& resolve) {
  json::Value reply;
  auto sha256 = hash_call(ctx, call, "hashes.disallow", value, resolve, reply);
  if (!sha256) return std::unexpected(std::move(sha256.error()));
  const json::Value* deleted = member(reply, "deleted");
  // Only the boolean true counts as removed: {"deleted":"true"} and {} both report that there was
  // no exception. Either way the command succeeds.
  const bool removed = deleted != nullptr && deleted->is_boolean() && deleted->get<bool>();
  output::print_message(ctx.json, reply,
                        removed ? text::format("exception for {} removed", *sha256)
                                : text::format("there was no exception for {}", *sha256));
  return {};
}

}  // namespace

// Builds lines without line ends and prints nothing; `show` prints them one by one. Each blocked
// program takes two lines and each exception one.
std::vector<std::string> report_lines(const json::Value& view) {
  std::vector<std::string> lines;
  lines.push_back(text::format("{} hashes on enabled lists, {} files checked, {} waiting",
                               output::field_text(view, "hashes"),
                               output::field_text(view, "checked_files"),
                               output::field_text(view, "pending")));
  lines.emplace_back();
  lines.emplace_back("BLOCKED PROGRAMS (malware hash)");
  const json::Value& matches = member_or_null(view, "matches");
  if (!non_empty_array(matches)) lines.emplace_back("  (none)");
  // Tested apart from the "(none)" line because iterating over a JSON object would walk its values
  // and list them as programs.
  if (matches.is_array()) {
    for (const json::Value& m : matches) {
      lines.push_back("  " + output::time_field(m, "found_at") + "  " +
                      output::field_text(m, "path"));
      // The lists as the service sent them, brackets and quotes included.
      lines.push_back("      sha256 " + output::field_text(m, "sha256") + "  lists " +
                      json::dump(member_or_null(m, "lists")));
    }
  }
  lines.emplace_back();
  lines.emplace_back("EXCEPTIONS");
  const json::Value& exceptions = member_or_null(view, "exceptions");
  if (!non_empty_array(exceptions)) lines.emplace_back("  (none)");
  if (exceptions.is_array()) {
    for (const json::Value& e : exceptions) {
      // A missing reason or one that is not text, such as 7, leaves the end of the line empty; the
      // exception is still listed.
      const std::string* reason = text_member(e, "reason");
      lines.push_back("  " + output::field_text(e, "sha256") + "  " +
                      output::time_field(e, "created_at") + "  " +
                      (reason != nullptr ? *reason : std::string()));
    }
  }
  return lines;
}

// The bare command never uses the resolver, so it touches no file.
CliStatus run(const CliContext& ctx, const HashesArgs& args, const lists::Caller& call,
              const lists::Sha256Resolver& resolve) {
  if (!args.command) return show(ctx, call);
  return std::visit(
      [&](const auto& c) -> CliStatus {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, HashesCommand::Allow>) {
          return allow(ctx, call, c.value, resolve);
        } else {
          // Makes the last branch safe to read as disallow: a third subcommand would stop the
          // build instead of removing an exception.
          static_assert(std::is_same_v<T, HashesCommand::Disallow>, "every hashes subcommand runs");
          return disallow(ctx, call, c.value, resolve);
        }
      },
      args.command->value);
}

CliStatus run(const CliContext& ctx, const args::Matches& hashes) {
  auto args = HashesArgs::from_matches(hashes);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  // In this overload `call` is the real service function, as no parameter hides it. The lambda may
  // hold the context by reference because it is used only until `run` returns.
  return run(
      ctx, *args,
      [&ctx](std::string_view method, const json::Value& p) { return call(ctx, method, p); },
      [](std::string_view value) { return resolve_sha256(value); });
}

}  // namespace kesp::cli::commands::hashes
