// The rule guard's engine operations: the detection pass, the guard.* methods and
// dev.foreign_rule.

#include <algorithm>
#include <utility>

#include "core/api/guard_results.hpp"
#include "core/api/method_params.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/guard/guard.hpp"
#include "core/engine/guard/review_ids.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using model::AlertKind;
using model::AlertState;
using model::ObjectRef;
using model::ObjectType;

constexpr std::string_view kGuardReason = "rule guard";
constexpr std::string_view kOnlyForeign = "only rules of other programs";
constexpr std::size_t kNamedLatest = 3;

// The guard must compare only these: a rule of kesp's own that got through would be held for
// review like any other.
std::vector<model::FwRule> foreign_rules(const std::vector<model::FwRule>& rules) {
  std::vector<model::FwRule> out;
  out.reserve(rules.size());
  for (const auto& r : rules)
    if (!backend::is_kesp_managed(r)) out.push_back(r);
  return out;
}

// Audit entries carry the same id that the guard view shows and that decisions take, so the three
// can be matched.
ObjectRef review_object(std::string_view fingerprint) {
  return ObjectRef{ObjectType::Rule, guard::review_id(fingerprint)};
}

// What a detection pass may change, for the test whether it changed anything.
bool same_reviews(const model::GuardState& a, const model::GuardState& b) {
  return a.accepted == b.accepted && a.trusted_groups == b.trusted_groups &&
         a.pending == b.pending && a.disabled == b.disabled;
}

// Takes the first three in the order given, which after a detection pass is by rule name. Five
// rules a to e give "a, b, c, …", three give no ellipsis.
std::string latest_names(const std::vector<model::PendingRule>& fresh) {
  std::string names;
  for (std::size_t i = 0; i < fresh.size() && i < kNamedLatest; ++i) {
    if (i > 0) names += ", ";
    names += fresh[i].rule.name;
  }
  if (fresh.size() > kNamedLatest) names += ", \u2026";
  return names;
}

}  // namespace

api::GuardView Engine::guard_view() const {
  KESP_CHECK_THREAD(owner_);
  const model::GuardState& g = state.guard;
  // Both lists go through one `rule_views` call. The code below relies on getting one view per
  // rule in the same order: pending first, then disabled.
  std::vector<model::FwRule> rules;
  rules.reserve(g.pending.size() + g.disabled.size());
  for (const auto& p : g.pending) rules.push_back(p.rule);
  for (const auto& d : g.disabled) rules.push_back(d.rule);
  std::vector<api::RuleView> views = rule_views(rules);

  api::GuardView v;
  v.enabled = g.enabled;
  v.accepted = g.accepted.size();
  v.trusted_groups = g.trusted_groups;
  v.pending.reserve(g.pending.size());
  v.disabled.reserve(g.disabled.size());
  // Runs on from the first loop into the second and must not be reset between them. With two
  // pending rules, the first disabled one takes view 2.
  std::size_t i = 0;
  for (const auto& p : g.pending)
    v.pending.push_back(api::GuardEntry{guard::review_id(p.fingerprint), std::move(views[i++]),
                                        p.count, p.first_seen});
  for (const auto& d : g.disabled)
    v.disabled.push_back(api::GuardEntry{guard::review_id(d.fingerprint), std::move(views[i++]),
                                         d.count, d.disabled_at});
  return v;
}

// Takes a full listing, kesp's own rules included, and does nothing while the guard is off. The
// diff changes the guard's state in place, and its result tells only what is new, for the audit
// entries and the alert.
Status Engine::guard_detect(const std::vector<model::FwRule>& rules) {
  KESP_CHECK_THREAD(owner_);
  model::GuardState& g = state.guard;
  if (!g.enabled) return {};
  // Kept to tell at the end whether anything changed, so that a pass that finds nothing new does
  // not write the state.
  const model::GuardState before = g;
  const time::Timestamp now = deps.clock->now();
  const guard::DiffResult found = guard::diff(g, foreign_rules(rules), now);

  const Caller service = Caller::service(kGuardReason);
  for (const auto& rule : found.trusted)
    audit(service, "guard.trusted", review_object(rule.fingerprint()), guard::rule_details(rule));
  for (const auto& p : found.new_pending) {
    json::Value details = guard::rule_details(p.rule);
    details["count"] = p.count;
    audit(service, "guard.detected", review_object(p.fingerprint), std::move(details));
  }

  if (!found.new_pending.empty()) {
    // Open alerts of this kind are dropped first, so the new one takes their place; acknowledged
    // ones stay. The text counts all pending rules but names only those just found: with two
    // waiting and one new, it says 3 and names one.
    std::erase_if(alerts, [](const model::Alert& a) {
      return a.kind == AlertKind::UnreviewedRules && a.state == AlertState::Open;
    });
    raise_alert(AlertKind::UnreviewedRules, ObjectRef::system(),
                text::format("{} new or changed firewall rule(s) of other programs wait for "
                             "review (latest: {}); 'kesp guard' or the Rules page",
                             g.pending.size(), latest_names(found.new_pending)));
  }

  // The diff may also have emptied the pending list, for example when the waiting rules were
  // deleted, and then no open alert should remain.
  settle_review_alerts();
  if (same_reviews(before, g)) return {};
  return save_state();
}

// Acts only once nothing is pending, so deciding one of several rules leaves the alert open.
// Callers run it after changing the pending list.
void Engine::settle_review_alerts() {
  KESP_CHECK_THREAD(owner_);
  if (!state.guard.pending.empty()) return;
  bool changed = false;
  for (auto& a : alerts) {
    if (a.kind == AlertKind::UnreviewedRules && a.state == AlertState::Open) {
      a.state = AlertState::Acknowledged;
      changed = true;
    }
  }
  if (changed) save_alerts();
}

Result<api::GuardView> Engine::guard_set(const api::GuardSetParams& params, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  model::GuardState& g = state.guard;
  // Everything that can refuse comes first, so a refusal changes nothing.
  std::optional<std::vector<std::string>> groups;
  if (params.trusted_groups) {
    auto clean = guard::normalize_trusted_groups(*params.trusted_groups);
    if (!clean) return err(api::KespError::invalid_field("trusted_groups", clean.error()));
    groups = std::move(*clean);
  }
  std::optional<std::vector<model::FwRule>> baseline;
  // A baseline is taken only when the guard goes from off to on. Enabling it while it is on keeps
  // the accepted and pending lists, so waiting rules are not accepted by accident.
  if (params.enabled.value_or(false) && !g.enabled) {
    auto rules = deps.backend->list_rules();
    if (!rules) return err(std::move(rules.error()));
    baseline = foreign_rules(*rules);
  }

  if (groups) g.trusted_groups = std::move(*groups);
  // Switching off drops what was pending but leaves the accepted list, which the next switch-on
  // replaces with the rules present then.
  if (params.enabled && !*params.enabled) {
    g.enabled = false;
    g.pending.clear();
    settle_review_alerts();
  } else if (baseline) {
    guard::reset_accepted(g, *baseline);
    g.enabled = true;
  }
  if (auto st = save_state(); !st) return err(st.error());

  json::Value details = json::Value::object();
  details["enabled"] = g.enabled;
  details["accepted"] = g.accepted.size();
  details["trusted_groups"] = g.trusted_groups;
  audit(caller, "guard.set", ObjectRef::system(), std::move(details));

  // Running a pass at once puts new trusted groups into effect: a pending rule whose group is now
  // trusted moves to the accepted list here. With the guard off, the pass returns without doing
  // anything.
  auto rules = deps.backend->list_rules();
  if (!rules) return err(std::move(rules.error()));
  if (auto st = guard_detect(*rules); !st) return err(st.error());
  return guard_view();
}

Result<api::GuardDecideResult> Engine::guard_decide(const api::GuardDecideParams& params,
                                                    const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  using model::GuardDecision;
  model::GuardState& g = state.guard;
  // Copies, not references, because the loop below erases entries from the lists these come from.
  std::vector<std::string> fingerprints;
  if (params.all) {
    if (params.decision != GuardDecision::Accept)
      return err(api::KespError::invalid_field(
          "all", "only 'accept' can be applied to all pending rules"));
    for (const auto& p : g.pending) fingerprints.push_back(p.fingerprint);
  } else {
    if (params.ids.empty()) return err(api::KespError::invalid_field("ids", "no review id given"));
    // All ids are parsed before the first decision, so a malformed one refuses the whole call. A
    // well-formed id that matches no record is found only in the loop, and stops it part-way.
    for (const auto& id : params.ids) {
      auto fp = guard::parse_review_id(id);
      if (!fp)
        return err(
            api::KespError::invalid_field("ids", text::format("'{}' is not a review id", id)));
      fingerprints.push_back(std::move(*fp));
    }
  }

  api::GuardDecideResult result;
  // A failure part-way keeps what was decided before it: saved, settled and audited, and named
  // under "partial" in the error's details so that the client can say what was done.
  auto stop = [&](api::KespError e) -> Result<api::GuardDecideResult> {
    // With nothing decided yet, the error goes out unchanged. Otherwise the partial result needs
    // an object to go into, so details of another type are replaced.
    if (!result.decided.empty()) {
      settle_review_alerts();
      (void)save_state();
      if (!e.details.is_object()) e.details = json::Value::object();
      e.details["partial"] = json::to_value(result);
    }
    return err(std::move(e));
  };

  // Each fingerprint is looked up afresh, since earlier rounds erase entries. An id given twice is
  // therefore not found the second time, and the call stops there.
  for (const auto& fp : fingerprints) {
    const std::string id = guard::review_id(fp);
    if (params.decision == GuardDecision::Enable) {
      const auto it = std::find_if(g.disabled.begin(), g.disabled.end(),
                                   [&](const auto& d) { return d.fingerprint == fp; });
      if (it == g.disabled.end())
        return stop(api::KespError::not_found("rule disabled by the guard", id));
      // The firewall is changed before the guard's lists, so a failed call or one that matches no
      // rule leaves the record in place for another try.
      auto changed = deps.backend->set_enabled_matching(it->rule, true);
      if (!changed) return stop(std::move(changed.error()));
      if (*changed == 0) return stop(api::KespError::not_found("firewall rule", id));
      model::FwRule enabled = it->rule;
      enabled.enabled = true;
      // Swaps the accepted entries of the disabled form for those of the enabled one. Without
      // this, the next pass would see the enabled rule as unknown and hold it for review again.
      guard::drop_copies(g.accepted, fp, it->count);
      guard::accept_copies(g.accepted, enabled.fingerprint(), *changed);
      // Ends the life of `it`, so the record's rule and count have to be read before this.
      g.disabled.erase(it);
      result.rules_changed += *changed;
      audit(caller, "guard.enable", review_object(fp), guard::rule_details(enabled));
    } else {
      const auto it = std::find_if(g.pending.begin(), g.pending.end(),
                                   [&](const auto& p) { return p.fingerprint == fp; });
      if (it == g.pending.end()) return stop(api::KespError::not_found("pending rule", id));
      // Refers into the pending list and is valid only until the erase at the end of this branch,
      // which is why the audit entry is written before it.
      const model::PendingRule& record = *it;
      if (params.decision == GuardDecision::Disable) {
        auto changed = deps.backend->set_enabled_matching(record.rule, false);
        if (!changed) return stop(std::move(changed.error()));
        if (*changed == 0) return stop(api::KespError::not_found("firewall rule", id));
        model::FwRule disabled = record.rule;
        disabled.enabled = false;
        std::string disabled_fp = disabled.fingerprint();
        // Disabling changes the rule, so its new form is accepted as well; otherwise the next pass
        // would report the guard's own change.
        guard::accept_copies(g.accepted, disabled_fp, *changed);
        // The record is kept under the disabled form's fingerprint. That one makes the id for a
        // later enable, and it is also what the next pass looks for before it keeps the record.
        g.disabled.push_back(
            model::GuardedRule{std::move(disabled_fp), disabled, *changed, deps.clock->now()});
        result.rules_changed += *changed;
      } else {
        // The pending count covers only the copies beyond those already accepted. With three in
        // the firewall and one accepted, it adds 2 and the list holds all 3.
        guard::accept_copies(g.accepted, fp, record.count);
      }
      audit(caller, params.decision == GuardDecision::Disable ? "guard.disable" : "guard.accept",
            review_object(fp), guard::rule_details(record.rule));
      g.pending.erase(it);
    }
    result.decided.push_back(id);
  }

  // One settling and one save cover the whole batch; the early exit above does both for itself.
  settle_review_alerts();
  if (auto st = save_state(); !st) return err(st.error());
  return result;
}

Status Engine::dev_foreign_rule(const api::DevForeignRuleParams& params) {
  KESP_CHECK_THREAD(owner_);
  if (deps.backend->name() != "memory")
    return err(api::ErrorCode::Unsupported,
               "dev.foreign_rule is only available with the memory backend");
  // Removal comes before the addition, so one call can replace a rule with another of the same
  // name.
  if (params.remove) {
    auto rules = deps.backend->list_rules();
    if (!rules) return err(std::move(rules.error()));
    // Refuses as soon as one rule of kesp's has exactly this name, even if another program's rule
    // has it too.
    const bool ours = std::any_of(rules->begin(), rules->end(), [&](const model::FwRule& r) {
      return r.name == *params.remove && backend::is_kesp_managed(r);
    });
    if (ours) return err(api::KespError::invalid_field("remove", std::string(kOnlyForeign)));
    // A name that no rule has removes nothing; saying "removed" would mislead a test.
    const bool named = std::any_of(rules->begin(), rules->end(), [&](const model::FwRule& r) {
      return r.name == *params.remove;
    });
    if (!named) return err(api::KespError::not_found("rule", *params.remove));
    if (auto st = deps.backend->remove_foreign_rule(*params.remove); !st) return st;
  }
  if (params.add) {
    if (backend::is_kesp_managed(*params.add))
      return err(api::KespError::invalid_field("add", std::string(kOnlyForeign)));
    if (auto st = deps.backend->add_rule(*params.add); !st) return st;
  }
  return {};
}

}  // namespace kesp::core::engine
