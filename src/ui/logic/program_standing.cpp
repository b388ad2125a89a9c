/*
 * Works out from a list of rules whether a program is allowed or blocked in one direction, and
 * what it takes to allow it. `standing_of` picks the rule that decides, `allow_plan` turns that
 * into the create, update and remove requests together with the messages for each outcome, and
 * `allow_button` words the plan for the page. Nothing is sent from here: the caller carries the
 * plan out. A plan is only as fresh as the rules it was made from, and `changed_plan_text` words
 * the case where a newer one differs.
 */
#include "ui/logic/program_standing.hpp"

#include <algorithm>
#include <utility>

#include "core/path/path.hpp"
#include "core/text/format.hpp"
#include "ui/bridge/write_reason.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::logic {

namespace api = core::api;
namespace model = core::model;
using core::text::format;

namespace {

// The program's own enabled or switched-off rules in that direction.
std::vector<const api::RuleView*> own_rules_of(std::string_view program, model::Direction direction,
                                               std::span<const api::RuleView> rules) {
  // Both sides are compared by their program key, not by the raw path text.
  const std::string key = core::path::program_key(program);
  // The pointers lead into the caller's span, so the result must not outlive the rules. Their
  // order is kept, and `standing_of` relies on it to choose among equals.
  std::vector<const api::RuleView*> out;
  for (const auto& r : rules)
    if (r.direction == direction && r.program && core::path::program_key(*r.program) == key)
      out.push_back(&r);
  return out;
}

bool is_derived_rule(const api::RuleView& r) { return r.origin == model::Origin::Wildcard; }

// kesp may remove it (a derived rule goes by itself once the program has a rule of its own).
bool kesp_may_remove(const api::RuleView& r) {
  // Without an origin there is no telling where the rule came from, so it is left alone like a
  // foreign one.
  if (r.owner == model::Owner::Foreign || !r.origin) return false;
  switch (*r.origin) {
    case model::Origin::Manual:
    case model::Origin::Notification:
    case model::Origin::Learning:
      return true;
    default:
      return false;
  }
}

// Wider than `kesp_may_remove`: a derived rule does not stand in the way of a replacement, yet its
// id is never put on the removal list.
bool kesp_may_replace(const api::RuleView& r) { return kesp_may_remove(r) || is_derived_rule(r); }

// An allow rule for all of the program's traffic.
bool allows_whole_program(const api::RuleView& r) {
  // One restriction is enough to fail. An allow rule for TCP only, or for one remote port, does
  // not make the program count as allowed.
  return r.action == model::Action::Allow && !r.service && r.protocol == model::Protocol::any() &&
         r.local_ports.empty() && r.remote_ports.empty() && r.remote_addresses.empty();
}

bool has_time_limit(const api::RuleView& r) { return r.expires_at.has_value() || r.until_restart; }

std::string quoted_rule_name(const api::RuleView& r) { return format("\"{}\"", safe_text(r.name)); }

// "the rule "A"", "the rules "A" and "B"", "the rules "A", "B" and 2 more".
std::string rules_named_text(const std::vector<const api::RuleView*>& rules) {
  // Needs at least one rule, since the first is read without a test. Two names are printed at
  // most; the count after them is 1 or more because lists of one and two have returned by then.
  if (rules.size() == 1) return "the rule " + quoted_rule_name(*rules.front());
  std::string out = "the rules " + quoted_rule_name(*rules[0]);
  if (rules.size() == 2) return out + " and " + quoted_rule_name(*rules[1]);
  return out + ", " + quoted_rule_name(*rules[1]) + format(" and {} more", rules.size() - 2);
}

std::string locked_block_refusal(std::string_view program, const api::RuleView& r) {
  // Only a foreign rule can be changed elsewhere by the user, so only that text says where.
  const std::string why = r.owner == model::Owner::Foreign
                              ? "which is not kesp's: change it in Windows Defender Firewall"
                              : "which belongs to a filter list or a malware hash match";
  return format("{} stays blocked by the rule {}, {}.", safe_text(program), quoted_rule_name(r),
                why);
}

}  // namespace

// One pass over the program's enabled rules. A locked block ends it at once, a block kesp may
// replace comes next, and an allow rule counts only when there is no block at all.
Standing standing_of(std::string_view program, model::Direction direction,
                     std::span<const api::RuleView> rules) {
  const auto own = own_rules_of(program, direction, rules);
  Standing out;
  const api::RuleView* allow = nullptr;
  for (const api::RuleView* r : own) {
    // Switched-off rules have no effect on traffic; `allow_plan` looks at them separately.
    if (!r->enabled) continue;
    if (r->action == model::Action::Block) {
      // A rule kesp may not change decides over one it may.
      if (!kesp_may_replace(*r)) return {Standing::Kind::BlockedLocked, *r};
      // The first replaceable block is kept, but the loop goes on, as a locked one may still
      // follow.
      if (out.kind != Standing::Kind::Blocked) out = {Standing::Kind::Blocked, *r};
    } else if (allows_whole_program(*r) &&
               (allow == nullptr || (has_time_limit(*allow) && !has_time_limit(*r)))) {
      // The first whole-program allow rule is taken, and a later one replaces it only if it is
      // permanent and the held one is timed. With a timed rule followed by a permanent one the
      // permanent one is named, so the program is not shown as allowed just for a while.
      allow = r;
    }
  }
  if (out.kind == Standing::Kind::Blocked || allow == nullptr) return out;
  return {Standing::Kind::Allowed, *allow};
}

std::string standing_text(const Standing& s, core::time::Timestamp now,
                          std::span<const api::WildcardView> wildcards) {
  // A standing without a rule has nothing to name, so the text is empty.
  if (!s.rule) return {};
  const api::RuleView& r = *s.rule;
  std::string by = "rule " + quoted_rule_name(r);
  if (is_derived_rule(r)) {
    // The wildcard by its own name; its rule's name while the wildcards are not known.
    const auto w = std::find_if(wildcards.begin(), wildcards.end(),
                                [&](const api::WildcardView& v) { return v.id == r.wildcard_id; });
    by = w != wildcards.end() ? format("wildcard \"{}\"", safe_text(w->spec.name))
                              : "wildcard rule " + quoted_rule_name(r);
  }
  switch (s.kind) {
    case Standing::Kind::Undecided:
      return {};
    case Standing::Kind::Allowed:
      // Checked before the end time: a rule that has both reads "until restart".
      if (r.until_restart) return format("allowed by {} until restart", by);
      if (r.expires_at) return format("allowed by {} until {}", by, clock_text(*r.expires_at, now));
      return format("allowed by {}", by);
    case Standing::Kind::Blocked:
    case Standing::Kind::BlockedLocked:
      if (r.expires_at) return format("blocked by {} until {}", by, clock_text(*r.expires_at, now));
      return format("blocked by {}", by);
  }
  return {};
}

// The cases run from "nothing to do" to "replace", and each returns its finished plan. Whatever
// falls through them ends in a new allow rule for the whole program.
AllowPlan allow_plan(std::string_view program, model::Direction direction,
                     std::span<const api::RuleView> rules) {
  // Only for messages. Matching and the new rule use the path as it was given.
  const std::string shown = safe_text(program);
  const std::string_view way = direction == model::Direction::In ? "inbound" : "outbound";
  const auto own = own_rules_of(program, direction, rules);
  AllowPlan plan;
  const Standing now = standing_of(program, direction, rules);
  if (now.kind == Standing::Kind::BlockedLocked) {
    plan.kind = AllowPlan::Kind::Nothing;
    plan.refusal = locked_block_refusal(program, *now.rule);
    // Tells `allow_button` to show the disabled button with the refusal as its tip.
    plan.blocked = true;
    return plan;
  }
  // A timed allow rule passes this test, because it can still be made permanent.
  if (now.kind == Standing::Kind::Allowed && !has_time_limit(*now.rule)) {
    plan.kind = AllowPlan::Kind::Nothing;
    plan.refusal = format(
        "{} is allowed already, by {}.", shown,
        is_derived_rule(*now.rule) ? "a wildcard" : "the rule " + quoted_rule_name(*now.rule));
    return plan;
  }
  api::RuleCreateParams create;
  create.reason = std::string(bridge::kWriteReason);

  if (now.kind == Standing::Kind::Allowed && kesp_may_remove(*now.rule)) {
    // Same rule, without its end: made anew, since an update cannot lift a time limit.
    auto spec = RuleForm::from_view(*now.rule).to_spec();
    // If the rule cannot be turned into a spec, the plan goes on to the cases below instead of
    // giving up.
    if (spec) {
      create.spec = std::move(*spec);
      plan.kind = AllowPlan::Kind::Lift;
      plan.create = std::move(create);
      // The old rule goes because the new one covers the same traffic. The failure text below
      // speaks of a program already allowed for good, so it fits only when the new rule was
      // created first.
      plan.remove = {now.rule->id};
      plan.done_text = format("Allowed {} ({}) for good: the rule {} no longer expires.", shown,
                              way, quoted_rule_name(*now.rule));
      plan.remove_failed = format("{} is allowed for good, but its timed rule {} stays:", shown,
                                  quoted_rule_name(*now.rule));
      return plan;
    }
  }

  // Left out while a block rule is in force, because switching on an allow rule would not win over
  // it.
  if (now.kind != Standing::Kind::Blocked) {
    // A switched-off allow rule of its own is switched on rather than doubled.
    const auto off = std::find_if(own.begin(), own.end(), [](const api::RuleView* r) {
      // A timed rule is not a candidate: switched on again, it would not allow the program for
      // good.
      return !r->enabled && allows_whole_program(*r) && kesp_may_remove(*r) && !has_time_limit(*r);
    });
    if (off != own.end()) {
      api::RuleUpdateParams update;
      update.id = (*off)->id;
      update.patch.enabled = true;
      // The revision seen while planning goes along, which ties the update to that state of the
      // rule.
      update.expected_revision = (*off)->revision;
      update.reason = std::string(bridge::kWriteReason);
      // Shares its kind with the lifted time limit; `allow_button` tells the two apart by whether
      // `update` is set.
      plan.kind = AllowPlan::Kind::Lift;
      plan.update = std::move(update);
      plan.done_text = format("Allowed {} ({}): the rule {} is switched on again.", shown, way,
                              quoted_rule_name(**off));
      return plan;
    }
  }

  RuleForm form = RuleForm::for_program(program);
  form.direction = direction;
  auto spec = form.to_spec();
  // Without a valid spec no rule can be made, so the form's own message becomes the tip of a
  // disabled button.
  if (!spec) {
    plan.kind = AllowPlan::Kind::Nothing;
    plan.refusal = spec.error().message;
    plan.blocked = true;
    return plan;
  }
  create.spec = std::move(*spec);
  plan.create = std::move(create);
  plan.done_text = format("Allowed {} ({}).", shown, way);
  // For a program that is not blocked, the plan is complete with the create request and keeps its
  // default kind.
  if (now.kind != Standing::Kind::Blocked) return plan;

  plan.kind = AllowPlan::Kind::Replace;
  // Holds every enabled block rule, since each one alone would win over the new allow rule. It
  // cannot be empty here, as the standing is Blocked, and none of them is locked, as that has
  // returned above.
  std::vector<const api::RuleView*> blocking;
  for (const api::RuleView* r : own)
    if (r->enabled && r->action == model::Action::Block) {
      blocking.push_back(r);
      // With a manual rule "A" and a derived rule "B", the messages name both but only the id of
      // "A" is listed, because "B" goes by itself.
      if (kesp_may_remove(*r)) plan.remove.push_back(r->id);
    }
  plan.done_text = format("Allowed {} ({}): {} that blocked it {} replaced.", shown, way,
                          rules_named_text(blocking), blocking.size() == 1 ? "is" : "are");
  // This text and the next end in a colon, so that the caller can add the error or the hint.
  plan.remove_failed = format("{} stays blocked by {}:", shown, rules_named_text(blocking));
  plan.refusal = format("{} is blocked by {}, which would win over an allow rule:", shown,
                        rules_named_text(blocking));
  return plan;
}

// The labels depend on the plan alone; the direction is needed only for the tip of a new rule.
AllowButton allow_button(const AllowPlan& plan, model::Direction direction) {
  AllowButton b;
  switch (plan.kind) {
    case AllowPlan::Kind::Nothing:
      // A program allowed already needs no button, while one that stays blocked gets a disabled
      // button that explains why.
      b.shown = plan.blocked;
      b.possible = false;
      b.label = "Allow";
      b.tip = plan.refusal;
      break;
    case AllowPlan::Kind::Create:
      b.label = "Allow";
      b.tip = format("Allow this program {} (creates a rule; click twice)",
                     direction == model::Direction::In ? "inbound" : "outbound");
      break;
    case AllowPlan::Kind::Replace:
      b.label = "Replace rule";
      b.tip = "Replace the rule that blocks this program by an allow rule (click twice)";
      break;
    case AllowPlan::Kind::Lift:
      b.label = plan.update ? "Allow" : "Allow for good";
      b.tip = plan.update ? "Switch this program's allow rule on again (click twice)"
                          : "Lift the time limit of this program's allow rule (click twice)";
      break;
  }
  // "Allow" becomes "Confirm allow"; a longer label is kept whole, as in "Confirm: Replace rule".
  b.armed_label = b.label == "Allow" ? "Confirm allow" : "Confirm: " + b.label;
  return b;
}

// A refusal is shown as it is, and for a replacement the hint completes the sentence that ends in
// a colon. The other kinds have no refusal to show, so they share the general text.
std::string changed_plan_text(std::string_view program, const AllowPlan& fresh,
                              std::string_view replace_hint) {
  switch (fresh.kind) {
    case AllowPlan::Kind::Nothing:
      return fresh.refusal;
    case AllowPlan::Kind::Replace:
      return format("{} {}", fresh.refusal, replace_hint);
    case AllowPlan::Kind::Create:
    case AllowPlan::Kind::Lift:
      break;
  }
  return format("The rules of {} changed meanwhile: nothing was changed.", safe_text(program));
}

// Words what becomes of an allow rule when the program gets blocked. A timed block hands back to
// it at its end, a permanent one keeps winning. Empty when the program is not allowed by a rule.
std::string allow_left_text(std::string_view program, model::Direction direction,
                            std::span<const api::RuleView> rules, bool timed) {
  const Standing now = standing_of(program, direction, rules);
  if (now.kind != Standing::Kind::Allowed) return {};
  const std::string by = format("the {} {}", is_derived_rule(*now.rule) ? "wildcard rule" : "rule",
                                quoted_rule_name(*now.rule));
  return timed ? format("{} that allowed it stays and allows it again afterwards", by)
               : format("{} that allowed it stays, but the block rule wins over it", by);
}

// Asks for the same two things that `own_rules_of` filters by, so the reply can go to
// `standing_of` or `allow_plan`, which filter once more by program key.
api::RulesListParams program_rules_params(std::string_view program, model::Direction direction) {
  api::RulesListParams params;
  params.program = std::string(program);
  params.direction = direction;
  params.limit = 5000;
  return params;
}

}  // namespace kesp::ui::logic
