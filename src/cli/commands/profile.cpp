/*
 * Turns the parsed profile command into one service request, sends it and prints the reply. The
 * request is built first, so a bad --for text ends the command before anything is sent. Replies
 * are read leniently: a member that is absent or of the wrong type drops its line or shows a
 * fallback instead of failing. In text mode, strings taken from the reply go through output::safe
 * before they are written. The learning text is printed separately, from a settings record.
 */
#include "cli/commands/profile.hpp"

#include <ostream>
#include <utility>
#include <variant>

#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/text/format.hpp"

namespace kesp::cli::commands::profile {

namespace json = core::json;
namespace text = core::text;

namespace {

// The order of the tests sets the precedence. Without a string under "profile" the flags are not
// looked at, and a conflict outranks "applied": a reply with both set to true reads as a conflict.
std::string state_text(const json::Value& reply) {
  const json::Value* p = member(reply, "profile");
  if (p == nullptr || !p->is_string()) {
    return "not managed (kesp does not change firewall on/off or default actions)";
  }
  const std::string name = output::safe(p->get<std::string>());
  if (is_true(reply, "conflict")) {
    return text::format("{} (conflict: another program changes the settings; enforcement stopped)",
                        name);
  }
  if (is_true(reply, "applied")) return text::format("{} (applied)", name);
  return text::format("{} (not applied yet)", name);
}

// A member that cannot be read comes out as "-", so a policy row keeps its columns.
std::string field(const json::Value& object, std::string_view key) {
  return output::safe(output::field_text(object, key));
}

}  // namespace

CliResult<Request> build_request(const CliContext& ctx, const ProfileArgs& args) {
  // A plain `kesp profile` only reads, so a reason given on the command line is not attached.
  if (!args.command) return Request{"profile.get", json::Value::object()};
  if (std::holds_alternative<ProfileArgs::Release>(*args.command)) {
    return Request{"profile.release", with_reason(json::Value::object(), ctx)};
  }
  // std::get throws on any other alternative, so a new subcommand needs its own branch above this
  // line.
  const auto& set = std::get<ProfileArgs::Set>(*args.command);
  json::Value params = json::Value::object();
  params["profile"] = set.profile;
  if (set.duration) {
    auto secs = parse_duration(*set.duration, kProfileDurationExamples);
    if (!secs) return std::unexpected(std::move(secs.error()));
    // Whole minutes, a remainder counting as one more.
    const std::uint64_t minutes = *secs / 60 + (*secs % 60 != 0 ? 1 : 0);
    // The service's bounds of 1 to 1440 minutes, told in the option's own terms: a switch for
    // less than a minute would last a whole one.
    if (*secs < 60 || minutes > 1440) {
      // The lower bound is tested in seconds because 59s already rounds up to 1 minute; 86401s
      // rounds up to 1441 minutes and fails the upper one.
      return std::unexpected(CliError::usage(text::format(
          "--for must be between 1m and 24h (got '{}')", output::safe(*set.duration))));
    }
    params["minutes"] = minutes;
  }
  return Request{"profile.set", with_reason(std::move(params), ctx)};
}

void describe_profile(const CliContext& ctx, const json::Value& reply) {
  if (ctx.json) {
    output::print_json(true, reply);
    return;
  }
  std::ostream& out = output::out();
  out << "profile: " << state_text(reply) << '\n';
  // A reply such as [1] has printed "not managed" by now and has nothing more to show.
  if (!reply.is_object()) return;
  if (const json::Value* r = member(reply, "returns"); r != nullptr && r->is_object()) {
    out << text::format("  returns to {} at {} ('kesp profile set {}' keeps it)\n", field(*r, "to"),
                        output::safe(output::time_field(*r, "at")), field(reply, "profile"));
  }
  if (const json::Value* ps = member(reply, "policies"); ps != nullptr && ps->is_array()) {
    for (const json::Value& p : *ps) {
      // Elements are not checked to be objects: a stray 7 prints a row of "-" with the firewall
      // "off". The widths are minimums, so a longer network name shifts its row instead of being
      // cut.
      out << text::format("  {:<8} firewall {:<3}  inbound {:<5}  outbound {}\n",
                          field(p, "network"), is_true(p, "firewall_enabled") ? "on" : "off",
                          field(p, "default_inbound_action"), field(p, "default_outbound_action"));
    }
  }
  // Independent of the profile above: the snapshot line also follows "not managed" when the reply
  // still carries one.
  if (const json::Value* s = member(reply, "snapshot"); s != nullptr && s->is_object()) {
    out << text::format(
        "original state saved {} (restored by 'kesp profile release' or 'kesp "
        "reset')\n",
        output::safe(output::time_field(*s, "taken_at")));
  }
}

void describe_learning(const json::Value& settings) {
  const json::Value* learning = member(settings, "learning");
  // Only a literal true counts as on; a missing or non-boolean member reads as off.
  const bool on = learning != nullptr && learning->is_boolean() && learning->get<bool>();
  std::string state = "off: every new program opens a notification";
  if (on) {
    state = text_member(settings, "learning_until") != nullptr
                ? text::format("on until {}: signed programs are allowed automatically",
                               output::time_field(settings, "learning_until"))
                : std::string("on: signed programs are allowed automatically");
  }
  std::ostream& out = output::out();
  out << "learning: " << output::safe(state) << '\n';
  const std::string* p = text_member(settings, "profile");
  // A missing profile counts as not medium, so the note also appears when none is managed.
  if (on && (p == nullptr || *p != "medium")) {
    out << "  note: learning only acts in profile medium ('kesp profile set medium')\n";
  }
}

CliStatus run(const CliContext& ctx, const ProfileArgs& args) {
  auto req = build_request(ctx, args);
  if (!req) return std::unexpected(std::move(req.error()));
  auto reply = call(ctx, req->method, req->params);
  if (!reply) {
    // A release that restored only part of the firewall still released the profile.
    if (const json::Value* partial = partial_result(reply.error()); partial && !ctx.json)
      describe_profile(ctx, *partial);
    return std::unexpected(std::move(reply.error()));
  }
  // Reached only on success. After a failure the error is returned even if a partial view was
  // printed, so the caller still sees the command fail.
  describe_profile(ctx, *reply);
  return {};
}

CliStatus run(const CliContext& ctx, const args::Matches& profile) {
  auto args = ProfileArgs::from_matches(profile);
  // Cannot happen after a successful parse; still a usage error, never a call.
  if (!args) return std::unexpected(CliError::usage(args.error().message));
  return run(ctx, *args);
}

}  // namespace kesp::cli::commands::profile
