// Profiles: the plan, switches with their snapshot and time limits, and the release.

#include "core/engine/profile.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/api/profile_view.hpp"
#include "core/backend/profile_restore.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/backend/testing/faulty_firewall.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace kesp::core::engine {
namespace {

using backend::AuditPolicyState;
using backend::testing::FwOp;
using model::Action;
using model::NetworkKind;
using model::NetworkPolicy;
using model::Profile;

// Values go in by position, in the member order of NetworkPolicy. `in` and `out` have the same
// type, so swapping them would still compile.
NetworkPolicy pol(NetworkKind n, bool on, Action in, Action out) { return {n, on, in, out}; }

// The order Domain, Private, Public matters: the tests compare whole vectors element by element,
// and one reads index 0 as the domain network.
std::vector<NetworkPolicy> all3(bool on, Action in, Action out) {
  return {pol(NetworkKind::Domain, on, in, out), pol(NetworkKind::Private, on, in, out),
          pol(NetworkKind::Public, on, in, out)};
}

// Keeps the order of the rules, so comparing two name lists also checks which rule comes first.
std::vector<std::string> names(const std::vector<model::FwRule>& rules) {
  std::vector<std::string> out;
  out.reserve(rules.size());
  for (const auto& r : rules) out.push_back(r.name);
  return out;
}

// Index 0 blocks inbound and index 1 outbound. The argument "kesp" must match the one given to
// plan() and Engine::start, or the rules would not count as the same ones.
const std::vector<model::FwRule> kHigh = backend::profile::high_rules("kesp");

// Feeds each row's policies and rules to profile::plan and compares what it would write, add and
// remove. No firewall is involved, so a row stands for a state found before a switch.
TEST(ProfilePlan, Table) {
  // Keeps the name of the outbound rule but no longer blocks, so a plan that matched by name alone
  // would wrongly leave it in place.
  model::FwRule changed = kHigh[1];
  changed.action = Action::Allow;
  // Differs from the wanted rule only in its group, and must be neither removed nor touched.
  model::FwRule other_group = kHigh[0];
  other_group.grouping = "Tools";
  model::FwRule other_case = kHigh[0];
  other_case.grouping = "KESP";

  struct Case {
    const char* what;
    Profile profile;
    std::vector<NetworkPolicy> policies;
    std::vector<model::FwRule> rules;
    std::vector<NetworkPolicy> want_policies;
    std::vector<std::string> want_add;
    std::vector<std::string> want_remove;
  };
  // `strict` is exactly what Medium wants. A row that starts from it and expects no policies
  // therefore checks that settings already in force are not written again.
  const auto off_allow = all3(false, Action::Block, Action::Allow);
  const auto strict = all3(true, Action::Block, Action::Block);
  // In the "off" row Domain is already off and drops out of the plan, while Private goes from (on,
  // Allow, Block) to (off, Allow, Block). In the row with a changed rule, the same name is
  // expected in both the remove and the add list, because repair means delete and create.
  const std::vector<Case> cases = {
      {"medium from off with outbound allow", Profile::Medium, off_allow, {}, strict, {}, {}},
      {"medium already in force", Profile::Medium, strict, {}, {}, {}, {}},
      {"high to medium removes the block-all rules",
       Profile::Medium,
       strict,
       kHigh,
       {},
       {},
       names(kHigh)},
      {"high adds both rules, inbound first", Profile::High, strict, {}, {}, names(kHigh), {}},
      {"low", Profile::Low, strict, {}, all3(true, Action::Block, Action::Allow), {}, {}},
      {"off writes only the networks that are on, actions kept",
       Profile::Off,
       {pol(NetworkKind::Domain, false, Action::Allow, Action::Allow),
        pol(NetworkKind::Private, true, Action::Allow, Action::Block),
        pol(NetworkKind::Public, true, Action::Block, Action::Allow)},
       {},
       {pol(NetworkKind::Private, false, Action::Allow, Action::Block),
        pol(NetworkKind::Public, false, Action::Block, Action::Allow)},
       {},
       {}},
      {"a rule changed outside kesp is removed and made again; other groups are left alone",
       Profile::High,
       strict,
       {kHigh[0], changed, other_group},
       {},
       {kHigh[1].name},
       {kHigh[1].name}},
      {"the group is compared without case",
       Profile::Medium,
       strict,
       {other_case},
       {},
       {},
       {other_case.name}},
      {"two equal rules of one name stay when wanted",
       Profile::High,
       strict,
       {kHigh[0], kHigh[0], kHigh[1]},
       {},
       {},
       {}},
  };
  // `p.add` holds full rules and is reduced to names, while `p.remove` is already a list of names.
  for (const auto& c : cases) {
    const auto p = profile::plan(c.profile, c.policies, c.rules, "kesp");
    EXPECT_EQ(p.policies, c.want_policies) << c.what;
    EXPECT_EQ(names(p.add), c.want_add) << c.what;
    EXPECT_EQ(p.remove, c.want_remove) << c.what;
  }
  // Spelled out in full, because the rows above take their names from kHigh itself and would pass
  // with any wording.
  EXPECT_EQ(kHigh[0].name, "kesp: profile high - block all inbound [00000000]");
  EXPECT_EQ(kHigh[1].name, "kesp: profile high - block all outbound [00000000]");
}

// An engine on the memory firewall behind a fault plan, with a handle on the audit policy.
struct Env {
  // The handle on the firewall state is taken while the deps still hold the plain memory backend;
  // the next steps wrap that backend. Both handles stay shared with the engine, so a test can
  // change or inspect the state after the start.
  Env() {
    EngineDeps d = h.deps();
    fw = testing::EngineHarness::firewall_state(d);
    // Starts without rules, so tests can compare the whole rule list with kHigh or with empty.
    fw->held_rules().clear();
    // The wrapper takes over the former backend and shares `plan`, which lets a test arm a fault
    // at any point after the engine has started.
    d.backend = std::make_unique<backend::testing::FaultyFirewall>(std::move(d.backend), plan);
    events = std::make_shared<memory::MemoryEventsState>(true);
    d.block_events = std::make_unique<memory::MemoryEvents>(events);
    auto started = Engine::start("kesp", std::move(d));
    // ASSERT_ macros return from the function and cannot be used in a constructor, so a failed
    // start is recorded here and `engine` stays empty.
    EXPECT_TRUE(started.has_value());
    if (started) engine.emplace(std::move(*started));
  }

  Engine& e() { return *engine; }

  static Caller cli() {
    return Caller{model::ClientRef{model::ClientKind::Cli, "kesp", 42}, "test"};
  }

  // Oldest first.
  std::vector<audit::AuditEntry> audits() {
    audit::AuditQuery q;
    // Far above the handful of entries a test writes, so that size() and back() speak for the
    // whole log.
    q.limit = 1000;
    auto got = h.audit_log.query(q);
    std::vector<audit::AuditEntry> out = got ? *got : std::vector<audit::AuditEntry>{};
    // Oldest first: the log gives newest first, entries of one time in the order written.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    return out;
  }

  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& a : audits()) out.push_back(a.action);
    return out;
  }

  // Writes straight into the memory state, past the engine and the fault plan, to set up what the
  // firewall held before kesp changed it. The lock is the one that guards the shared state.
  void set_policies(std::vector<NetworkPolicy> p) {
    std::lock_guard lock(fw->mutex);
    fw->held_policies = std::move(p);
  }

  // Declared before `engine` and so destroyed after it; the engine runs on the harness's deps,
  // such as the clock that tests advance.
  testing::EngineHarness h;
  std::shared_ptr<backend::testing::FaultPlan> plan =
      std::make_shared<backend::testing::FaultPlan>();
  std::shared_ptr<memory::MemoryFirewallState> fw;
  std::shared_ptr<memory::MemoryEventsState> events;
  std::optional<Engine> engine;
};

TEST(ProfileSwitch, FirstSwitchTakesTheSnapshotThenSwitches) {
  Env t;
  const auto before = all3(false, Action::Block, Action::Allow);
  t.set_policies(before);
  // Starts from Off so that the On checked below can only come from the switch.
  t.events->set_audit(AuditPolicyState::Off);
  auto view = t.e().set_profile_for(Profile::Medium, std::nullopt, Env::cli());
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ(t.fw->policies(), all3(true, Action::Block, Action::Block));
  EXPECT_TRUE(t.fw->rules().empty());
  // The snapshot has to come first: once the profile is written, the original settings can no
  // longer be read from the firewall.
  EXPECT_EQ(t.actions(), (std::vector<std::string>{"snapshot.take", "profile.set"}));
  ASSERT_TRUE(t.e().state.snapshot.has_value());
  EXPECT_EQ(t.e().state.snapshot->policies, before);
  // The field is optional. False says that auditing was read and found off; an unknown state would
  // be none and fail this comparison.
  EXPECT_EQ(t.e().state.snapshot->audit_failure, false);
  EXPECT_EQ(t.events->audit(), AuditPolicyState::On);
  EXPECT_EQ(view->profile, Profile::Medium);
  EXPECT_TRUE(view->applied);

  // A further switch keeps the snapshot and audits only the switch.
  ASSERT_TRUE(t.e().set_profile_for(Profile::High, std::nullopt, Env::cli()).has_value());
  // Still the settings from before Medium, not those Medium wrote; otherwise a release would only
  // go back to Medium.
  EXPECT_EQ(t.e().state.snapshot->policies, before);
  EXPECT_EQ(t.actions().back(), "profile.set");
  // One snapshot.take and two profile.set entries.
  EXPECT_EQ(t.actions().size(), 3u);
  EXPECT_EQ(names(t.fw->rules()), names(kHigh));
  const auto last = t.audits().back().details;
  EXPECT_EQ(last["previous"], "medium");
  EXPECT_EQ(last["profile"], "high");
  // Only a switch back at the end of a time limit carries this key.
  EXPECT_FALSE(last.contains("returned"));
}

TEST(ProfileSwitch, AFailedStepIsRecordedAuditedAndReturned) {
  Env t;
  // High is the profile that adds rules, so this fault strikes in the middle of the switch.
  t.plan->fail_every(FwOp::AddRule);
  auto view = t.e().set_profile_for(Profile::High, std::nullopt, Env::cli());
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().message, "add_rule: injected fault");
  // The choice is kept even though the firewall did not take it in full; `profile_applied` is what
  // tells the two apart.
  EXPECT_EQ(t.e().state.settings.profile, Profile::High);
  EXPECT_FALSE(t.e().profile_applied);
  EXPECT_EQ(t.actions().back(), "profile.set");
}

TEST(ProfileSwitch, UnreadablePoliciesChangeNothing) {
  Env t;
  // The current policies are needed for the snapshot, so a failed read stops the switch before any
  // state or audit entry is made.
  t.plan->fail_every(FwOp::ReadPolicies);
  auto view = t.e().set_profile_for(Profile::Medium, std::nullopt, Env::cli());
  ASSERT_FALSE(view.has_value());
  EXPECT_FALSE(t.e().state.snapshot.has_value());
  EXPECT_FALSE(t.e().state.settings.profile.has_value());
  EXPECT_TRUE(t.audits().empty());
}

TEST(ProfileSwitch, PendingNotificationsGoUnlessMedium) {
  for (Profile p : {Profile::High, Profile::Low, Profile::Off, Profile::Medium}) {
    // A new engine for each profile, so that neither a former switch nor its cleared list affects
    // the next round.
    Env t;
    api::Notification n;
    n.id = uuid::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
    t.e().push_notification(n);
    ASSERT_TRUE(t.e().set_profile_for(p, std::nullopt, Env::cli()).has_value());
    EXPECT_EQ(t.e().notifications.pending.size(), p == Profile::Medium ? 1u : 0u)
        << json::enum_text(p);
  }
}

TEST(ProfileTimeLimit, RefusalsNameTheField) {
  Env t;
  // Returns the refusal's message. An unexpected success yields an empty string, which fails the
  // caller's comparison without reading an error that does not exist.
  auto refused = [&](Profile p, std::uint32_t minutes) {
    auto r = t.e().set_profile_for(p, minutes, Env::cli());
    EXPECT_FALSE(r.has_value());
    if (r) return std::string();
    EXPECT_EQ(r.error().code, api::ErrorCode::InvalidArgument);
    EXPECT_EQ(r.error().details["field"], "minutes");
    return r.error().message;
  };
  // No profile is set yet, so there would be nothing to go back to when the minutes run out.
  EXPECT_EQ(refused(Profile::High, 30),
            "a time limit needs a managed profile to return to; switch without one first");
  ASSERT_TRUE(t.e().set_profile_for(Profile::Medium, std::nullopt, Env::cli()).has_value());
  // 0 and 1441 lie just outside the range; the loop at the end accepts its two ends, 1 and 1440.
  EXPECT_EQ(refused(Profile::High, 0), "must be 1 to 1440");
  EXPECT_EQ(refused(Profile::High, 1441), "must be 1 to 1440");
  EXPECT_EQ(refused(Profile::Medium, 5), "the profile is already medium");
  EXPECT_EQ(t.e().state.settings.profile, Profile::Medium);
  EXPECT_FALSE(t.e().state.settings.profile_return.has_value());
  for (std::uint32_t ok : {1U, 1440U}) {
    ASSERT_TRUE(t.e().set_profile_for(Profile::Low, ok, Env::cli()).has_value()) << ok;
    // Goes back to Medium without a limit, so that 1440 is tried from the same state as 1.
    ASSERT_TRUE(t.e().set_profile_for(Profile::Medium, std::nullopt, Env::cli()).has_value());
  }
}

// Medium is followed by High for 30 minutes and, 5 minutes later, by Low for 10. The return target
// stays Medium, not the temporary High, and the time is counted from the second switch: minute 15,
// not minute 30.
TEST(ProfileTimeLimit, ASecondLimitReturnsWhereTheFirstWouldHave) {
  Env t;
  ASSERT_TRUE(t.e().set_profile_for(Profile::Medium, std::nullopt, Env::cli()).has_value());
  ASSERT_TRUE(t.e().set_profile_for(Profile::High, 30, Env::cli()).has_value());
  t.h.clock.advance(std::chrono::minutes(5));
  const time::Timestamp second = t.h.clock.wall();
  auto view = t.e().set_profile_for(Profile::Low, 10, Env::cli());
  ASSERT_TRUE(view.has_value());
  const model::ProfileReturn want{Profile::Medium, second.plus_seconds(600)};
  EXPECT_EQ(view->returns, want);
  EXPECT_EQ(t.audits().back().details["return_to"], "medium");
  EXPECT_EQ(t.audits().back().details["return_at"], utc_text(want.at));

  // At 9:59 of the 10 minutes Low must still hold; one second later, exactly at the limit, the
  // tick switches back.
  t.h.clock.advance(std::chrono::minutes(10) - std::chrono::seconds(1));
  (void)t.e().tick();
  EXPECT_EQ(t.e().state.settings.profile, Profile::Low);
  t.h.clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(t.e().tick().empty());
  EXPECT_EQ(t.e().state.settings.profile, Profile::Medium);
  EXPECT_FALSE(t.e().state.settings.profile_return.has_value());
  const auto entry = t.audits().back();
  EXPECT_EQ(entry.action, "profile.set");
  // The engine itself makes this switch, so the entry names the service and not the caller who set
  // the limit.
  EXPECT_EQ(entry.client.kind, model::ClientKind::Service);
  EXPECT_EQ(entry.reason, "time limit of the profile ended");
  EXPECT_EQ(entry.details["returned"], true);
  EXPECT_EQ(entry.details["previous"], "low");
}

TEST(ProfileTimeLimit, TheReturnProfileForMinutesOnlyClearsTheReturn) {
  Env t;
  ASSERT_TRUE(t.e().set_profile_for(Profile::Medium, std::nullopt, Env::cli()).has_value());
  ASSERT_TRUE(t.e().set_profile_for(Profile::High, 30, Env::cli()).has_value());
  // Medium is already where the running limit leads, so asking for it ends the limit at once and
  // the 5 minutes are dropped. Without a running limit the same request is refused, as
  // RefusalsNameTheField shows.
  ASSERT_TRUE(t.e().set_profile_for(Profile::Medium, 5, Env::cli()).has_value());
  EXPECT_EQ(t.e().state.settings.profile, Profile::Medium);
  EXPECT_FALSE(t.e().state.settings.profile_return.has_value());
}

TEST(ProfileTimeLimit, EndsWhileKespIsDisabled) {
  Env t;
  ASSERT_TRUE(t.e().set_profile_for(Profile::Medium, std::nullopt, Env::cli()).has_value());
  ASSERT_TRUE(t.e().set_profile_for(Profile::Off, 30, Env::cli()).has_value());
  EXPECT_FALSE(t.fw->policies()[0].firewall_enabled);
  // Set directly in the state: only the flag changes, and the limit keeps running.
  t.e().state.settings.enabled = false;
  t.h.clock.advance(std::chrono::minutes(30));
  EXPECT_TRUE(t.e().tick().empty());
  EXPECT_EQ(t.e().state.settings.profile, Profile::Medium);
  EXPECT_EQ(t.fw->policies(), all3(true, Action::Block, Action::Block));
  // The return must also reach the store, or a later start would load Off again.
  EXPECT_EQ(t.h.store.load_state()->settings.profile, Profile::Medium);
}

// Neither a profile nor a snapshot exists here; either one would give a release something to do.
TEST(ProfileRelease, NothingToRelease) {
  Env t;
  auto r = t.e().release_profile(Env::cli());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, api::ErrorCode::NotManaged);
  EXPECT_EQ(r.error().message, "the profile is not managed by kesp; nothing to release");
  EXPECT_TRUE(r.error().details.is_null());
}

TEST(ProfileRelease, GivesTheFirewallBack) {
  Env t;
  const auto before = all3(false, Action::Allow, Action::Allow);
  t.set_policies(before);
  ASSERT_TRUE(t.e().set_profile_for(Profile::Medium, std::nullopt, Env::cli()).has_value());
  ASSERT_TRUE(t.e().set_profile_for(Profile::High, 30, Env::cli()).has_value());
  // Moves auditing away from what the switch left, so the On checked below must have been written
  // by the release.
  t.events->set_audit(AuditPolicyState::Undetermined);
  auto view = t.e().release_profile(Env::cli());
  ASSERT_TRUE(view.has_value()) << view.error().message;
  EXPECT_EQ(t.fw->policies(), before);
  EXPECT_TRUE(t.fw->rules().empty());
  // The snapshot saw failure auditing on (the memory source's default) and gives it back.
  EXPECT_EQ(t.events->audit(), AuditPolicyState::On);
  // The whole view is compared, so a leftover of High or of its 30-minute return would show.
  const api::ProfileView want{std::nullopt, false, false, before, std::nullopt, std::nullopt};
  EXPECT_EQ(*view, want);
  const auto entry = t.audits().back();
  EXPECT_EQ(entry.action, "profile.release");
  // Compared as text, which pins the key order too. The 3 policies are the three networks and the
  // 2 rules are those High added.
  EXPECT_EQ(json::dump(entry.details),
            R"({"previous":"high","report":{"policies_restored":3,"rules_removed":2,)"
            R"("audit_restored":true,"failed":[]}})");
  // A complete release drops the snapshot from the saved state as well.
  EXPECT_FALSE(t.h.store.load_state()->snapshot.has_value());
}

TEST(ProfileRelease, WithoutAnAuditStateNothingIsSetBack) {
  Env t;
  // An audit state that cannot be told is stored as none. The release then has no value to write
  // back, which counts as not restored but not as a failure.
  t.events->set_audit(AuditPolicyState::Undetermined);
  ASSERT_TRUE(t.e().set_profile_for(Profile::Low, std::nullopt, Env::cli()).has_value());
  EXPECT_FALSE(t.e().state.snapshot->audit_failure.has_value());
  ASSERT_TRUE(t.e().release_profile(Env::cli()).has_value());
  EXPECT_EQ(t.audits().back().details["report"]["audit_restored"], false);
  EXPECT_EQ(t.audits().back().details["report"]["failed"], json::Value::array());
}

TEST(ProfileRelease, APartlyFailedReleaseKeepsTheSnapshotForAnotherTry) {
  Env t;
  const auto before = all3(true, Action::Allow, Action::Allow);
  t.set_policies(before);
  ASSERT_TRUE(t.e().set_profile_for(Profile::High, std::nullopt, Env::cli()).has_value());
  // Armed after the switch, so it hits the release's first write, the domain policy. Private and
  // Public are still restored, hence the 2 in the report.
  t.plan->fail_nth(FwOp::WritePolicies, 1);
  auto r = t.e().release_profile(Env::cli());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, api::ErrorCode::Backend);
  EXPECT_EQ(r.error().message,
            "the original firewall state was restored only partly: "
            "policy domain: write_policies: injected fault");
  EXPECT_EQ(r.error().details["report"]["policies_restored"], 2);
  EXPECT_EQ(r.error().details["report"]["rules_removed"], 2);
  // What did happen: the profile is released, shown as a profile view.
  EXPECT_TRUE(r.error().details["partial"]["profile"].is_null());
  EXPECT_TRUE(r.error().details["partial"].contains("snapshot"));
  // The rest is released; the snapshot, the only copy of the original settings, stays.
  EXPECT_FALSE(t.e().state.settings.profile.has_value());
  EXPECT_TRUE(t.e().state.snapshot.has_value());
  EXPECT_TRUE(t.fw->rules().empty());
  ASSERT_FALSE(t.e().alerts.empty());
  EXPECT_EQ(t.e().alerts.back().kind, model::AlertKind::ApplyFailed);
  EXPECT_EQ(t.e().alerts.back().message, r.error().message);
  EXPECT_EQ(t.audits().back().action, "profile.release");

  // With no profile but the snapshot a release tries again.
  auto again = t.e().release_profile(Env::cli());
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(t.fw->policies(), before);
  EXPECT_FALSE(t.e().state.snapshot.has_value());
  // Null, because the first try had already cleared the profile.
  EXPECT_EQ(t.audits().back().details["previous"], json::Value());
  EXPECT_EQ(t.e().release_profile(Env::cli()).error().code, api::ErrorCode::NotManaged);
}

// Calls restore_rules directly on a firewall, without an engine around it.
TEST(ProfileRestore, UnlistableRulesAreReportedAndOnlyProfileRulesGo) {
  memory::MemoryFirewall fw;
  for (const auto& r : kHigh) ASSERT_TRUE(fw.add_rule(r).has_value());
  model::FwRule foreign = kHigh[0];
  foreign.grouping = "Tools";
  // The name begins like a profile rule's, so only the group keeps this rule from being removed.
  foreign.name = "kesp: profile high - block all inbound [00000000] copy";
  ASSERT_TRUE(fw.add_rule(foreign).has_value());
  std::vector<std::string> failed;
  EXPECT_EQ(backend::profile::restore_rules(fw, "kesp", failed), 2u);
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(names(fw.list_rules().value()), std::vector<std::string>{foreign.name});

  backend::testing::FaultyFirewall faulty(std::make_unique<memory::MemoryFirewall>());
  faulty.plan()->fail_every(FwOp::ListRules);
  EXPECT_EQ(backend::profile::restore_rules(faulty, "kesp", failed), 0u);
  // `failed` was still empty after the first part, so the failed listing adds exactly one line.
  EXPECT_EQ(failed, std::vector<std::string>{"list rules: list_rules: injected fault"});
}

}  // namespace
}  // namespace kesp::core::engine
