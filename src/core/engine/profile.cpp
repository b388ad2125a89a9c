// Profiles: the plan, the switch (with the snapshot of the firewall before kesp's first one and
// the time limits), the release and the view.

#include "core/engine/profile.hpp"

#include <algorithm>

#include "core/api/method_params.hpp"
#include "core/api/profile_view.hpp"
#include "core/backend/block_event_source.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/profile_restore.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rule_equivalence.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace profile {

namespace {

using model::Action;
using model::NetworkPolicy;
using model::Profile;

// Brings the firewall to a profile by comparing what it holds with what the profile wants and
// writing only the differences. set_profile_for settles the time limit and passes on to
// set_profile, which takes the snapshot if there is none, turns on auditing, applies the plan,
// saves and writes the audit record. release_profile gives the snapshot back and forgets the
// profile. The three work on the same settings, snapshot and list of pending notifications, and
// must run on the owner thread. The snapshot has to be taken before the first change, or the
// original settings would be lost.
bool on_target(Profile profile, const NetworkPolicy& p) {
  switch (profile) {
    case Profile::High:
    case Profile::Medium:
      return p.firewall_enabled && p.default_inbound_action == Action::Block &&
             p.default_outbound_action == Action::Block;
    case Profile::Low:
      return p.firewall_enabled && p.default_inbound_action == Action::Block &&
             p.default_outbound_action == Action::Allow;
    case Profile::Off:
      return !p.firewall_enabled;
  }
  return false;
}

// Starts from a copy so that the other fields of the network stay as read. It has to agree with
// on_target: if a result did not pass that check, each new plan would write the same policy again.
NetworkPolicy target(Profile profile, const NetworkPolicy& p) {
  NetworkPolicy t = p;
  t.firewall_enabled = profile != Profile::Off;
  // With the firewall off the default actions are left alone, and on_target does not look at them
  // either.
  if (profile == Profile::Off) return t;
  t.default_inbound_action = Action::Block;
  t.default_outbound_action = profile == Profile::Low ? Action::Allow : Action::Block;
  return t;
}

// Name and content must both match. A profile rule that was edited under its own name therefore
// counts as missing and as surplus, and is replaced.
bool has_same(const std::vector<model::FwRule>& rules, const model::FwRule& rule) {
  return std::ranges::any_of(rules, [&](const model::FwRule& r) {
    return r.name == rule.name && fwrule::equivalent(r, rule);
  });
}

}  // namespace

ProfilePlan plan(Profile profile, const std::vector<NetworkPolicy>& policies,
                 const std::vector<model::FwRule>& rules, std::string_view group) {
  ProfilePlan out;
  for (const auto& p : policies)
    if (!on_target(profile, p)) out.policies.push_back(target(profile, p));

  // Only profile rules of this group are considered, so no other rule can end up among those to
  // remove.
  std::vector<model::FwRule> existing;
  for (const auto& r : rules)
    if (backend::profile::is_profile_rule(r, group)) existing.push_back(r);
  // High and Medium want the same policies and differ only in these rules. For a profile other
  // than High the list is empty, so the profile rules that exist are all removed.
  const std::vector<model::FwRule> desired =
      profile == Profile::High ? backend::profile::high_rules(group) : std::vector<model::FwRule>{};

  for (const auto& d : desired)
    if (!has_same(existing, d)) out.add.push_back(d);
  for (const auto& e : existing)
    if (!has_same(desired, e)) out.remove.push_back(e.name);
  return out;
}

Status apply(backend::FirewallBackend& backend, Profile profile, std::string_view group) {
  auto policies = backend.read_policies();
  if (!policies) return err(std::move(policies.error()));
  auto rules = backend.list_rules();
  if (!rules) return err(std::move(rules.error()));
  const ProfilePlan p = plan(profile, *policies, *rules, group);
  for (const auto& policy : p.policies)
    if (auto st = backend.write_policies(policy); !st) return st;
  // Removal goes by name and must come before adding: a replaced rule has the same name in both
  // lists, and the other order could take away the new one.
  for (const auto& name : p.remove)
    if (auto st = backend.remove_rule(name); !st) return st;
  for (const auto& rule : p.add)
    if (auto st = backend.add_rule(rule); !st) return st;
  return {};
}

}  // namespace profile

namespace {

constexpr std::uint32_t kMaxMinutes = api::kProfileMaxMinutes;

// Gives a JSON null when no profile is managed, so the audit record still has its "previous"
// entry.
json::Value profile_value(const std::optional<model::Profile>& p) {
  return p ? json::Value(std::string(json::enum_text(*p))) : json::Value();
}

}  // namespace

Result<api::ProfileView> Engine::set_profile_for(model::Profile profile,
                                                 std::optional<std::uint32_t> minutes,
                                                 const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto& s = state.settings;
  // A switch without a limit is meant to last, so a return still waiting from an earlier timed
  // switch is dropped.
  if (!minutes) {
    s.profile_return.reset();
    return set_profile(profile, caller, false);
  }
  if (*minutes < 1 || *minutes > kMaxMinutes) {
    return err(
        api::KespError::invalid_field("minutes", text::format("must be 1 to {}", kMaxMinutes)));
  }
  if (!s.profile) {
    return err(api::KespError::invalid_field(
        "minutes", "a time limit needs a managed profile to return to; switch without one first"));
  }
  if (profile == *s.profile) {
    return err(api::KespError::invalid_field(
        "minutes", text::format("the profile is already {}", json::enum_text(profile))));
  }
  // A timed switch during another keeps the first return target. From Medium to Low for 60 minutes
  // and then to High for 5, the return goes to Medium, not to Low.
  const model::Profile to = s.profile_return ? s.profile_return->to : *s.profile;
  // Widened before the multiplication, so the seconds are worked out in 64 bits: 5 minutes give
  // 300.
  const time::Timestamp at =
      deps.clock->now().plus_seconds(static_cast<std::int64_t>(*minutes) * 60);
  // Choosing the profile that a running limit would return to leaves nothing to return from, so
  // the limit ends and the profile stays. The return is set before set_profile runs, because that
  // call saves it and writes it to the audit record.
  if (profile != to) {
    s.profile_return = model::ProfileReturn{to, at};
  } else {
    s.profile_return.reset();
  }
  return set_profile(profile, caller, false);
}

Result<api::ProfileView> Engine::set_profile(model::Profile profile, const Caller& caller,
                                             bool returned) {
  KESP_CHECK_THREAD(owner_);
  // Later switches keep the first snapshot; a new one would record kesp's own policies as the
  // original state.
  if (!state.snapshot) {
    // Read before auditing is turned on further down, or the snapshot would show kesp's setting.
    const backend::AuditPolicyState audit_state = deps.block_events->audit_policy_state();
    const time::Timestamp now = deps.clock->now();
    auto policies = deps.backend->read_policies();
    if (!policies) return err(std::move(policies.error()));
    model::Snapshot snap{now, std::move(*policies), std::nullopt};
    // An undetermined state leaves the field empty, so it is not mistaken for auditing that was
    // off.
    if (audit_state != backend::AuditPolicyState::Undetermined)
      snap.audit_failure = audit_state == backend::AuditPolicyState::On;
    audit(caller, "snapshot.take", model::ObjectRef::system(), json::to_value(snap));
    state.snapshot = std::move(snap);
    // Saved before the firewall is touched: if this fails, the switch ends here with the policies
    // unchanged.
    if (auto st = save_state(); !st) return err(st.error());
  }

  // Without auditing only the notifications are lost, so a failure raises an alert and the switch
  // goes on.
  if (deps.block_events->audit_policy_state() != backend::AuditPolicyState::On) {
    if (auto st = deps.block_events->set_audit_policy(true); !st) {
      raise_alert(model::AlertKind::BlockEventsUnavailable, model::ObjectRef::system(),
                  text::format("cannot enable auditing of blocked connections ({}); "
                               "notifications are unavailable",
                               st.error().message));
    }
  }

  // A failure is held back until the end. The chosen profile is still stored, saved and audited,
  // with profile_applied false, and only then is the error returned.
  const Status applied = profile::apply(*deps.backend, profile, state.settings.rule_group);
  const std::optional<model::Profile> previous = state.settings.profile;
  state.settings.profile = profile;
  state.profile_state = model::ProfileState{};
  profile_applied = applied.has_value();
  // Only Medium asks about programs, so under another profile the open questions lapse.
  if (profile != model::Profile::Medium) notifications.pending.clear();
  if (auto st = save_state(); !st) return err(st.error());

  json::Value details = json::Value::object();
  details["previous"] = profile_value(previous);
  details["profile"] = std::string(json::enum_text(profile));
  if (const auto& r = state.settings.profile_return) {
    details["return_to"] = std::string(json::enum_text(r->to));
    details["return_at"] = utc_text(r->at);
  }
  if (returned) details["returned"] = true;
  audit(caller, "profile.set", model::ObjectRef::system(), std::move(details));

  if (!applied) return err(applied.error());
  return profile_view();
}

Result<api::ProfileView> Engine::release_profile(const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto& s = state.settings;
  // A snapshot left by a release that failed part-way is still the only copy of the original
  // settings: a release without a profile tries to give it back again.
  if (!s.profile && !state.snapshot) {
    return err(api::ErrorCode::NotManaged,
               "the profile is not managed by kesp; nothing to release");
  }
  backend::profile::ReleaseReport report;
  if (state.snapshot) {
    report = backend::profile::restore_policies(
        *deps.backend, *state.snapshot, s.rule_group,
        [this](bool on) { return deps.block_events->set_audit_policy(on); });
  } else {
    // Without a snapshot there are no policies to give back, so only the profile rules are
    // removed. Failures are collected in the report instead of ending the release.
    report.rules_removed =
        backend::profile::restore_rules(*deps.backend, s.rule_group, report.failed);
  }

  const std::optional<model::Profile> previous = s.profile;
  s.profile.reset();
  s.profile_return.reset();
  // While the snapshot is kept, a later set_profile takes no new one, so a half-restored firewall
  // is not recorded as the original.
  if (report.failed.empty()) state.snapshot.reset();
  state.profile_state = model::ProfileState{};
  profile_applied = false;
  notifications.pending.clear();
  if (auto st = save_state(); !st) return err(st.error());

  json::Value details = json::Value::object();
  details["previous"] = profile_value(previous);
  details["report"] = json::to_value(report);
  audit(caller, "profile.release", model::ObjectRef::system(), std::move(details));

  if (!report.failed.empty()) {
    std::string joined;
    for (const auto& f : report.failed) {
      if (!joined.empty()) joined += "; ";
      joined += f;
    }
    std::string message =
        text::format("the original firewall state was restored only partly: {}", joined);
    // Raised before the error is built, because the error takes the message over by move.
    raise_alert(model::AlertKind::ApplyFailed, model::ObjectRef::system(), message);
    json::Value error_details = json::Value::object();
    error_details["report"] = json::to_value(report);
    // The release itself stands (the profile is no longer managed); the client shows it.
    error_details["partial"] = json::to_value(profile_view());
    return err(
        api::KespError(api::ErrorCode::Backend, std::move(message), std::move(error_details)));
  }
  return profile_view();
}

api::ProfileView Engine::profile_view() const {
  KESP_CHECK_THREAD(owner_);
  api::ProfileView view;
  view.profile = state.settings.profile;
  view.applied = profile_applied;
  view.conflict = state.profile_state.conflict;
  // A failed read leaves the policies empty instead of failing the view, so a switch that
  // succeeded still returns its result.
  if (auto policies = deps.backend->read_policies()) view.policies = std::move(*policies);
  view.snapshot = state.snapshot;
  view.returns = state.settings.profile_return;
  return view;
}

}  // namespace kesp::core::engine
