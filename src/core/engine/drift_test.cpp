// Drift repair: what a pass makes of rules and settings that other programs changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/api/guard_results.hpp"
#include "core/api/method_params.hpp"
#include "core/api/profile_view.hpp"
#include "core/api/rule_results.hpp"
#include "core/backend/profile_restore.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/restore_limit.hpp"
#include "core/engine/rules_test_fixture.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"

namespace kesp::core::engine {
namespace {

using backend::testing::FwOp;
using model::Action;
using model::AlertKind;
using model::Direction;
using model::NetworkKind;
using model::NetworkPolicy;
using model::Profile;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RulesFixture;

// make_derived registers this path with the harness's files, and it matches the pattern
// C:\Apps\*.exe. The expected alert texts spell the same path out in full, so changing it here
// means changing those strings too.
constexpr std::string_view kDriftApp = "C:\\Apps\\a.exe";

// Firewall calls that change something.
std::uint64_t writes(const RulesFixture& f) {
  // Tests take this sum after their own tampering and compare it after a pass, so an equal value
  // means the pass reached none of these five operations. Listing rules and reading policies are
  // not in the sum and may grow freely.
  return f.plan->calls(FwOp::AddRule) + f.plan->calls(FwOp::RemoveRule) +
         f.plan->calls(FwOp::ReplaceRule) + f.plan->calls(FwOp::WritePolicies) +
         f.plan->calls(FwOp::SetEnabledMatching);
}

// Creates an inbound TCP rule through the engine, so the record in the state and the rule in the
// firewall both exist afterwards. The result refers to the last element of state.rules: a later
// creation or a pass that removes a record can invalidate it, which is why callers copy the id or
// firewall name they need before going on.
model::ManagedRule& make_rule(RulesFixture& f, std::string name,
                              std::optional<std::string> program = std::nullopt) {
  auto spec = RulesFixture::spec(std::move(name), std::move(program), Direction::In);
  spec.protocol = model::Protocol::tcp();
  spec.remote_ports = "443";
  auto made =
      f.e().create_rule(spec, model::Origin::Manual, std::nullopt, false, RulesFixture::cli());
  // The error may be read only when creation failed, hence the second test of the result inside
  // the message.
  EXPECT_TRUE(made) << (made ? "" : made.error().message);
  return f.e().state.rules.back();
}

// Derives a rule by the ordinary route: the file is registered first, so the wildcard finds it at
// the moment it is created. It expects a state without derived rules, since it checks for exactly
// one afterwards. The reference points into state.derived and goes stale once a pass or wildcard
// update replaces that entry.
model::DerivedRule& make_derived(RulesFixture& f) {
  f.h.files->add_file(kDriftApp);
  auto w = f.e().create_wildcard(RulesFixture::wspec("apps", "C:\\Apps\\*.exe"), true,
                                 RulesFixture::cli());
  EXPECT_TRUE(w) << (w ? "" : w.error().message);
  EXPECT_EQ(f.e().state.derived.size(), 1U);
  return f.e().state.derived.back();
}

// Plays the part of another program deleting a rule. It edits the firewall's own container and not
// the backend, so the engine learns of it at its next listing and the call counters of the fault
// plan do not move. A name that is not there is passed over without a failure.
void erase_named(RulesFixture& f, std::string_view name) {
  std::erase_if(f.fw->held_rules(), [&](const model::FwRule& r) { return r.name == name; });
}

// Gives direct access to a rule in the firewall, so that a test can change it behind the engine's
// back. Use the reference at once, because a pass may add or remove rules in the same container.
model::FwRule& held(RulesFixture& f, std::string_view name) {
  for (auto& r : f.fw->held_rules())
    if (r.name == name) return r;
  ADD_FAILURE() << "no rule " << name;
  static model::FwRule none;
  return none;
}

// Returns copies in the order of the engine's alert list. Comparing the whole vector therefore
// checks the texts and also that no further alert of that kind was raised.
std::vector<std::string> messages(const Engine& e, AlertKind kind) {
  std::vector<std::string> out;
  for (const auto& a : e.alerts)
    if (a.kind == kind) out.push_back(a.message);
  return out;
}

// Runs one pass that must succeed. Tests that expect a failing pass call reconcile_drift
// themselves, because a failed status is a test failure here.
void pass(RulesFixture& f) {
  auto st = f.e().reconcile_drift();
  EXPECT_TRUE(st) << (st ? "" : st.error().message);
}

TEST(RestoreLimit, CountsChangesWithinTenMinutes) {
  const auto t0 = time::Timestamp::from_civil(2025, 3, 1, 12, 0, 0);
  // The earlier changes left at each change found every `step` seconds.
  auto run = [&](std::int64_t step, int changes) {
    // The list lives across the whole run, since count_change both reads and updates it: it drops
    // times that are too old, records the new one and returns how many others remain. A result of
    // 2 thus means that this is the third change in the window.
    std::vector<time::Timestamp> times;
    std::vector<std::size_t> earlier;
    earlier.reserve(static_cast<std::size_t>(changes));
    for (int i = 0; i < changes; ++i)
      earlier.push_back(count_change(times, t0.plus_seconds(i * step)));
    return earlier;
  };
  EXPECT_EQ(run(30, 3), (std::vector<std::size_t>{0, 1, 2}));  // restore, restore, conflict
  // With steps of 300 s the third change comes at t=600. The first is then exactly 600 s old and
  // drops out, leaving the one at t=300, so the count stays at 1 however long the run goes on.
  EXPECT_EQ(run(300, 6), (std::vector<std::size_t>{0, 1, 1, 1, 1, 1}));  // never a conflict
  EXPECT_EQ(run(270, 3), (std::vector<std::size_t>{0, 1, 2}));           // conflict at t=540

  // The two ages at the reading are 599.9 s and 598.9 s, and both are inside the window. Rounding
  // ages to whole seconds would turn the first into 600 and lose it.
  std::vector<time::Timestamp> times = {t0, t0.plus_seconds(1)};
  EXPECT_EQ(count_change(times, t0.plus(milliseconds(599'900))), 2U);  // 599.9 s old counts
  // The list is set afresh because the call above has changed it. The ages are now 600 s and 599
  // s, so one entry is left.
  times = {t0, t0.plus_seconds(1)};
  EXPECT_EQ(count_change(times, t0.plus_seconds(600)), 1U);  // 600 s old does not
  // A time ahead of the reading (the clock went back) stays.
  times = {t0.plus_seconds(5000)};
  // The entry's age is minus 5000 s, which is below the limit and therefore counted.
  EXPECT_EQ(count_change(times, t0), 1U);
}

TEST(DriftManaged, DeletionIsAdoptedWithoutTouchingTheFirewall) {
  RulesFixture f;
  // The id and the firewall name are copied now, because the pass removes the record that holds
  // them.
  const std::string id = make_rule(f, "Web", "C:\\Tools\\web.exe").id.to_string();
  const std::string fw_name = f.e().state.rules.back().firewall_name;
  erase_named(f, fw_name);
  const auto before = writes(f);
  pass(f);
  EXPECT_TRUE(f.e().state.rules.empty());
  // The rule is already gone from the firewall, so adopting its deletion means changing kesp's
  // record alone. A write here would show that the pass tried to put the rule back or remove it a
  // second time.
  EXPECT_EQ(writes(f), before);
  const auto adopted = f.audits("drift.adopt");
  ASSERT_EQ(adopted.size(), 1U);
  EXPECT_EQ(adopted[0].details["change"], "deleted outside kesp");
  EXPECT_EQ(adopted[0].details["rule"]["name"], "Web");
  EXPECT_EQ(adopted[0].object.id, id);
  EXPECT_EQ(adopted[0].reason, "drift reconciliation");
  EXPECT_EQ(adopted[0].client.kind, model::ClientKind::Service);
  EXPECT_EQ(messages(f.e(), AlertKind::DriftAdopted),
            (std::vector<std::string>{"rule 'Web' was deleted outside kesp; removed from kesp"}));
  EXPECT_EQ(f.e().last_reconcile, f.h.clock.wall());
  // Reading the store back proves that the pass saved its result. If only the state in memory had
  // changed, a restart would bring the record back.
  EXPECT_TRUE(f.h.store.load_state()->rules.empty());
}

TEST(DriftManaged, ADeletedRuleGivesItsProgramBackToTheWildcards) {
  RulesFixture f;
  f.h.files->add_file(kDriftApp);
  auto& rule = make_rule(f, "Mine", std::string(kDriftApp));
  // make_rule creates inbound rules, and a managed rule holds a program against a wildcard only in
  // the same direction. The record is switched before the wildcard is created, otherwise the
  // wildcard would derive a rule at once and the precondition below would fail.
  rule.spec.direction = Direction::Out;  // the wildcard below is outbound
  const std::string fw_name = rule.firewall_name;
  ASSERT_TRUE(f.e()
                  .create_wildcard(RulesFixture::wspec("apps", "C:\\Apps\\*.exe"), true,
                                   RulesFixture::cli())
                  .has_value());
  ASSERT_TRUE(f.e().state.derived.empty());  // the managed rule holds the program
  held(f, fw_name).direction = Direction::Out;
  erase_named(f, fw_name);
  pass(f);
  // One pass does both steps in order: it adopts the deletion, which frees the program, and then
  // lets the wildcard derive a rule for it. No second pass is needed.
  ASSERT_EQ(f.e().state.derived.size(), 1U);
  EXPECT_EQ(f.e().state.derived[0].program, kDriftApp);
  // Made after the listing, so not taken for deleted by the same pass.
  const std::string made = f.e().state.derived[0].firewall_name;
  EXPECT_EQ(std::count_if(f.fw->held_rules().begin(), f.fw->held_rules().end(),
                          [&](const model::FwRule& r) { return r.name == made; }),
            1);
  // The derived rule is a first creation, not a repair, so it must leave no restore entry.
  EXPECT_TRUE(f.audits("derived.restore").empty());
}

TEST(DriftManaged, ChangesAreAdoptedAndOnlyComparedFieldsCount) {
  RulesFixture f;
  auto& rule = make_rule(f, "Web", "C:\\Tools\\web.exe");
  const std::string fw_name = rule.firewall_name;
  const auto created = rule.updated_at;

  // Description and profiles are not compared.
  held(f, fw_name).description = "changed by hand";
  held(f, fw_name).profiles = 2;
  pass(f);
  EXPECT_TRUE(f.audits("drift.adopt").empty());
  // The revision is still 1: a difference in a field that is not compared must not count as an
  // edit of the rule.
  EXPECT_EQ(f.e().state.rules[0].revision, 1U);

  // Time has to move between creation and adoption, or updated_at could not be told apart from its
  // first value.
  f.h.clock.advance(seconds(30));
  held(f, fw_name).remote_ports = "443,8443";
  held(f, fw_name).protocol = 6;
  pass(f);
  const auto& r = f.e().state.rules[0];
  EXPECT_EQ(r.spec.remote_ports, "443,8443");
  EXPECT_EQ(r.spec.protocol, model::Protocol::tcp());
  EXPECT_EQ(r.revision, 2U);
  EXPECT_EQ(r.updated_at, f.h.clock.wall());
  EXPECT_NE(r.updated_at, created);
  EXPECT_EQ(r.spec.name, "Web");  // the label is kesp's, not the firewall's
  const auto adopted = f.audits("drift.adopt");
  ASSERT_EQ(adopted.size(), 1U);
  EXPECT_EQ(adopted[0].details["change"], "modified outside kesp");
  // The audit entry holds the values from before and after the change. This is where the old ports
  // can still be found once the record has taken the new ones.
  EXPECT_EQ(adopted[0].details["before"]["remote_ports"], "443");
  EXPECT_EQ(adopted[0].details["after"]["remote_ports"], "443,8443");
  EXPECT_EQ(adopted[0].details["after"]["protocol"], "tcp");
  EXPECT_EQ(messages(f.e(), AlertKind::DriftAdopted),
            (std::vector<std::string>{"rule 'Web' was modified outside kesp; change adopted"}));
  // Adopted once: the next pass finds them equal.
  pass(f);
  EXPECT_EQ(f.audits("drift.adopt").size(), 1U);

  // Protocol numbers map onto the named protocols, other numbers stay, the rest is any.
  for (const auto& [number, want] :
       std::vector<std::pair<std::int32_t, model::Protocol>>{{17, model::Protocol::udp()},
                                                             {58, model::Protocol::icmpv6()},
                                                             {47, model::Protocol::from_number(47)},
                                                             {256, model::Protocol::any()}}) {
    // The same rule is changed four times, and each pass must adopt the new number before the next
    // is set. 17 and 58 are the IP protocol numbers of UDP and ICMPv6, and 47 stays a bare number.
    // 256 does not fit the one-byte protocol field of an IP header, so it cannot name a single
    // protocol and becomes any.
    held(f, fw_name).protocol = number;
    pass(f);
    EXPECT_EQ(f.e().state.rules[0].spec.protocol, want) << number;
  }
}

// The conflict says what the other program did within the window: deleted the rule, changed
// it, or both; where the log does not hold every earlier change, it claims neither alone.
TEST(DriftDerived, TheConflictSaysWhatWasDoneToTheRule) {
  struct Case {
    std::vector<bool> deletions;  // each change in turn: deleted (true) or changed
    bool forget_log;              // the audit log lost the earlier restores
    // Fills the first half of the alert, after "was".
    std::string what;
    // Fills the second half, after the name of the possible culprit.
    std::string keeps;
  };
  // The mixed cases put the deletion once in the middle and once at the end, so the text must come
  // from the whole window and not just from the first or last change. In the last case the number
  // of changes is still known but their kind is not, which gives the wording with "or".
  const std::vector<Case> cases = {
      {{false, false, false}, false, "changed", "keeps changing it"},
      {{true, true, true}, false, "deleted", "keeps deleting it"},
      {{false, true, false}, false, "deleted and changed", "keeps deleting and changing it"},
      {{false, false, true}, false, "deleted and changed", "keeps deleting and changing it"},
      {{false, false, false}, true, "removed or changed", "keeps deleting or changing it"},
  };
  for (const auto& c : cases) {
    RulesFixture f;
    auto& d = make_derived(f);
    const std::string fw_name = d.firewall_name;
    for (std::size_t i = 0; i < c.deletions.size(); ++i) {
      if (c.deletions[i]) {
        erase_named(f, fw_name);
      } else {
        // The same edit counts as a new change in each round, because the pass in between has put
        // the original values back.
        held(f, fw_name).remote_ports = "8443";
        held(f, fw_name).protocol = 6;
      }
      // Entries older than 90 days before a day in the future: every one so far.
      if (c.forget_log && i + 1 == c.deletions.size()) {
        // Pruning comes just before the last pass, when both restores are already logged. The day
        // given is 91 days ahead, so the 90-day limit falls one day after now and both entries go.
        // The attempts themselves are kept in the state, so the third change is still recognised
        // as the third.
        ASSERT_TRUE(f.h.audit_log.prune(f.h.clock.wall().plus_seconds(std::int64_t{91} * 86'400)));
      }
      pass(f);
      // The changes fall at t=0, 30 and 60 s, well inside the ten minutes.
      f.h.clock.advance(seconds(30));
    }
    ASSERT_EQ(f.e().state.derived[0].status, model::DerivedStatus::Conflict) << c.what;
    EXPECT_EQ(messages(f.e(), AlertKind::Conflict),
              (std::vector<std::string>{
                  "rule for C:\\Apps\\a.exe was " + c.what +
                  " outside kesp 3 times within 10 minutes; another program (e.g. Tarvel "
                  "'Strict Lock') " +
                  c.keeps + ". kesp stopped restoring it; acknowledge this alert to retry"}))
        << c.what;
  }
}

TEST(DriftDerived, APersistentDeleterIsRestoredTwiceThenLeftInConflict) {
  RulesFixture f;
  auto& d = make_derived(f);
  // The name and the id are copied because the wildcard update near the end replaces the derived
  // rule, and with it the element d refers to.
  const std::string fw_name = d.firewall_name;
  const std::string id = d.id.to_string();
  const auto t0 = f.h.clock.wall();

  for (int round = 0; round < 2; ++round) {
    erase_named(f, fw_name);
    // A deleted rule comes back through exactly one AddRule, under its old firewall name, so the
    // record still matches it.
    const auto adds = f.plan->calls(FwOp::AddRule);
    pass(f);
    EXPECT_EQ(f.plan->calls(FwOp::AddRule), adds + 1) << round;
    EXPECT_TRUE(f.rule_named(fw_name).has_value()) << round;
    f.h.clock.advance(seconds(30));
  }
  const auto restores = f.audits("derived.restore");
  ASSERT_EQ(restores.size(), 2U);
  EXPECT_EQ(restores[0].details,
            json::parse(R"({"program":"C:\\Apps\\a.exe","was":"deleted"})").value());
  EXPECT_EQ(restores[0].object.type, model::ObjectType::Derived);
  EXPECT_EQ(restores[0].object.id, id);
  EXPECT_EQ(messages(f.e(), AlertKind::DriftRestored).back(),
            "rule for C:\\Apps\\a.exe was changed outside kesp and has been restored");

  // The third deletion within ten minutes (t=60) stays.
  erase_named(f, fw_name);
  // Taken after the deletion and before the third pass. The same value serves again further down,
  // to show that later passes write nothing either.
  const auto before = writes(f);
  pass(f);
  EXPECT_EQ(writes(f), before);
  EXPECT_FALSE(f.rule_named(fw_name).has_value());
  EXPECT_EQ(f.e().state.derived[0].status, model::DerivedStatus::Conflict);
  const auto conflicts = f.audits("derived.conflict");
  ASSERT_EQ(conflicts.size(), 1U);
  // The number includes the change that led to the conflict: two that were repaired and this third
  // one.
  EXPECT_EQ(conflicts[0].details["attempts"], 3);
  EXPECT_EQ(conflicts[0].details["program"], "C:\\Apps\\a.exe");
  EXPECT_EQ(messages(f.e(), AlertKind::Conflict),
            (std::vector<std::string>{
                "rule for C:\\Apps\\a.exe was deleted outside kesp 3 times within 10 "
                "minutes; another program (e.g. Tarvel 'Strict Lock') keeps deleting it. kesp "
                "stopped restoring it; acknowledge this alert to retry"}));
  // All three times are kept, the third too, although nothing was restored at t=60. The list is
  // stored under the derived rule's id, which matters when that rule is replaced below.
  const auto& times = f.e().state.restore_attempts.at(f.e().state.derived[0].id);
  EXPECT_EQ(times, (std::vector<time::Timestamp>{t0, t0.plus_seconds(30), t0.plus_seconds(60)}));
  EXPECT_EQ(f.h.store.load_state()->derived[0].status, model::DerivedStatus::Conflict);

  // Later passes leave it alone and count nothing.
  f.h.clock.advance(seconds(30));
  pass(f);
  EXPECT_EQ(writes(f), before);
  // The rule is still missing from the firewall, yet the count stays at 3: in conflict, a pass
  // does not treat the absence as another change.
  EXPECT_EQ(f.e().state.restore_attempts.at(f.e().state.derived[0].id).size(), 3U);

  // A wildcard update deletes and re-creates the derived rule: a new rule, active again.
  model::WildcardPatch patch;
  patch.description = "changed";
  ASSERT_TRUE(f.e().update_wildcard("apps", patch, std::nullopt, true, RulesFixture::cli()));
  ASSERT_EQ(f.e().state.derived.size(), 1U);
  EXPECT_EQ(f.e().state.derived[0].status, model::DerivedStatus::Active);
  // The old rule's times go with its id. If they stayed, or moved to the new rule, the deletion
  // below would be the fourth within minutes and would not be repaired.
  EXPECT_TRUE(f.e().state.restore_attempts.empty());
  erase_named(f, f.e().state.derived[0].firewall_name);
  pass(f);
  EXPECT_TRUE(f.rule_named(f.e().state.derived[0].firewall_name).has_value());
}

TEST(DriftDerived, ModifiedIsReplacedAndAFailedRestoreStillCounts) {
  RulesFixture f;
  const std::string fw_name = make_derived(f).firewall_name;
  // A derived rule that was switched off counts as modified. It still exists, so it is repaired
  // with ReplaceRule and not with AddRule.
  held(f, fw_name).enabled = false;
  pass(f);
  EXPECT_TRUE(f.rule_named(fw_name)->enabled);
  EXPECT_EQ(f.plan->calls(FwOp::ReplaceRule), 1U);
  EXPECT_EQ(f.audits("derived.restore").back().details["was"], "modified");

  held(f, fw_name).remote_addresses = "203.0.113.9";
  f.plan->fail_every(FwOp::ReplaceRule);
  pass(f);
  EXPECT_EQ(messages(f.e(), AlertKind::ApplyFailed).back(),
            "cannot restore rule for C:\\Apps\\a.exe: replace_rule: injected fault");
  EXPECT_EQ(f.audits("derived.restore").size(), 1U);  // no entry for the failed one
  // The attempt is counted when the difference is found, not when the repair succeeds. Without
  // that, a rule that cannot be written would be tried at every pass without end.
  EXPECT_EQ(f.e().state.restore_attempts.at(f.e().state.derived[0].id).size(), 2U);
  // Third difference: conflict, though the last restore failed.
  pass(f);
  // No further edit is needed here. The failed replace left the foreign address in place, so this
  // pass meets the same difference again, and it is the third one counted.
  EXPECT_EQ(f.e().state.derived[0].status, model::DerivedStatus::Conflict);
}

TEST(DriftDerived, ARuleWhoseWildcardIsGoneIsNotChecked) {
  RulesFixture f;
  const std::string fw_name = make_derived(f).firewall_name;
  // Only the wildcards are dropped; the derived record stays. With no wildcard behind it, a
  // missing rule is neither restored nor counted as an attempt.
  f.e().state.wildcards.clear();
  erase_named(f, fw_name);
  const auto before = writes(f);
  pass(f);
  EXPECT_EQ(writes(f), before);
  EXPECT_TRUE(f.e().state.restore_attempts.empty());
}

// Builds a rule as it might stand in the firewall without a record in kesp's state. The fixed
// values (outbound block, UDP as protocol number 17, port 53) are the ones the adoption tests
// expect to find again in the adopted spec, so both have to change together.
model::FwRule kesp_rule(std::string name, std::string description, std::string group = "kesp") {
  model::FwRule r;
  r.name = std::move(name);
  r.description = std::move(description);
  r.grouping = std::move(group);
  r.application = "C:\\Old\\tool.exe";
  r.direction = Direction::Out;
  r.action = Action::Block;
  r.protocol = 17;
  r.remote_ports = "53";
  return r;
}

TEST(DriftUnknown, KespNamedRulesOfTheGroupBecomeManualRules) {
  RulesFixture f;
  // The first eight digits of this id are what kesp writes in the bracket after a rule name, here
  // [1a2b3c4d].
  const std::string tagged = "1a2b3c4d-0000-4000-8000-000000000001";
  const std::string tag = "Managed by kesp. kesp-id=" + tagged + "; source=manual";
  // The first three rules are to be adopted. The other five show what rules adoption out: a source
  // tag for a profile, a list or the list updater, a different group, and a prefix in capitals,
  // since the prefix is compared with case.
  f.fw->held_rules() = {
      kesp_rule("kesp: Old tool [1a2b3c4d]", tag + " :: kept :: text"),
      kesp_rule("kesp: Old tool again [1a2b3c4d]", tag),  // the same id: a new one
      kesp_rule("kesp:   " + std::string(150, 'x') + "  ", "no tags at all"),
      kesp_rule("kesp: profile thing", "Managed by kesp. kesp-id=" + tagged + "; source=profile"),
      kesp_rule("kesp: a list", "Managed by kesp. kesp-id=" + tagged + "; source=list:feodo"),
      kesp_rule("kesp: updater", "Managed by kesp. kesp-id=" + tagged + "; source=list-updater"),
      kesp_rule("kesp: elsewhere", tag, "Tools"),
      kesp_rule("KESP: capitals", tag),
  };
  pass(f);
  const auto& rules = f.e().state.rules;
  ASSERT_EQ(rules.size(), 3U);
  // The rule that kept its id is left as it is; the other two get kesp's tags written back, so
  // that they are found by their new ids.
  EXPECT_EQ(f.plan->calls(FwOp::ReplaceRule), 2U);
  for (const auto& rule : rules) {
    const auto fw = f.rule_named(rule.firewall_name);
    ASSERT_TRUE(fw.has_value()) << rule.firewall_name;
    EXPECT_EQ(backend::parse_kesp_id(fw->description), rule.id) << rule.firewall_name;
    EXPECT_TRUE(f.e().get_rule(rule.id.to_string()).has_value()) << rule.firewall_name;
  }
  // By name, byte-wise: "kesp:   xxx" sorts before "kesp: Old ...".
  EXPECT_EQ(rules[0].spec.name, std::string(100, 'x'));
  EXPECT_EQ(rules[0].spec.description, "");
  // Both "Old tool" rules claim the same id, and the first in name order keeps it. After the
  // shared "kesp: Old tool " the names go on with '[' and 'a', and '[' has the lower byte value,
  // so this one wins.
  EXPECT_EQ(rules[1].id.to_string(), tagged);
  EXPECT_EQ(rules[1].spec.name, "Old tool");  // kesp's bracket is not part of the label
  // Only the first " :: " separates the tags from the user's text. The second belongs to the text
  // and has to survive.
  EXPECT_EQ(rules[1].spec.description, "kept :: text");
  EXPECT_EQ(rules[2].spec.name, "Old tool again");
  EXPECT_NE(rules[2].id.to_string(), tagged);
  const auto& r = rules[1];
  EXPECT_EQ(r.firewall_name, "kesp: Old tool [1a2b3c4d]");
  EXPECT_EQ(r.spec.program, "C:\\Old\\tool.exe");
  EXPECT_EQ(r.spec.protocol, model::Protocol::udp());
  EXPECT_EQ(r.spec.remote_ports, "53");
  EXPECT_EQ(r.spec.direction, Direction::Out);
  EXPECT_EQ(r.spec.action, Action::Block);
  EXPECT_EQ(r.owner, model::Owner::Kesp);
  EXPECT_EQ(r.origin, model::Origin::Manual);
  EXPECT_EQ(r.revision, 1U);
  EXPECT_EQ(r.created_at, f.h.clock.wall());
  EXPECT_EQ(r.created_by.kind, model::ClientKind::Service);
  EXPECT_FALSE(r.expires_at.has_value());
  const auto adopted = f.audits("drift.adopt");
  ASSERT_EQ(adopted.size(), 3U);
  // The audit entries follow the same name order as the records, so index 1 is again the rule with
  // the bracket.
  EXPECT_EQ(adopted[1].details, json::parse(R"({"change":"unknown rule in kesp group adopted",)"
                                            R"("firewall_name":"kesp: Old tool [1a2b3c4d]"})")
                                    .value());
  EXPECT_EQ(messages(f.e(), AlertKind::ForeignRuleAdopted)[1],
            "unknown rule 'kesp: Old tool [1a2b3c4d]' in group 'kesp' adopted as manual rule");
  // Known now: the next pass adopts nothing more.
  pass(f);
  EXPECT_EQ(f.e().state.rules.size(), 3U);
}

TEST(DriftUnknown, InTheTestGroupTheOwnerIsKespTest) {
  RulesFixture f("kesp-test");
  // The group is written in capitals while the engine runs with "kesp-test", and the rule is
  // adopted all the same: group names match without regard to case, unlike the "kesp:" prefix of a
  // rule name.
  f.fw->held_rules() = {kesp_rule("kesp: Old tool [1a2b3c4d]", "", "KESP-TEST")};
  pass(f);
  ASSERT_EQ(f.e().state.rules.size(), 1U);
  EXPECT_EQ(f.e().state.rules[0].owner, model::Owner::KespTest);
}

TEST(DriftUnknown, AStrayWildcardRuleIsRemovedAndItsProgramDerivedAfresh) {
  RulesFixture f;
  const uuid::Uuid old_id = make_derived(f).id;
  // The record of the derived rule was lost, as after a failed save and a restart.
  f.e().state.derived.clear();
  // The baseline is taken after make_derived, so that the one removal counted below belongs to the
  // pass.
  const auto removals = f.plan->calls(FwOp::RemoveRule);
  pass(f);
  EXPECT_TRUE(f.e().state.rules.empty());
  EXPECT_EQ(f.plan->calls(FwOp::RemoveRule), removals + 1);
  ASSERT_EQ(f.e().state.derived.size(), 1U);
  // The program gets a new derived rule with a new id instead of the old one being taken back. The
  // single rule left in the firewall carries that new id in its tags, so record and firewall agree
  // again.
  EXPECT_NE(f.e().state.derived[0].id, old_id);
  ASSERT_EQ(f.rules().size(), 1U);
  EXPECT_EQ(backend::parse_kesp_id(f.rules()[0].description), f.e().state.derived[0].id);
  const auto adopted = f.audits("drift.adopt");
  ASSERT_EQ(adopted.size(), 1U);
  EXPECT_EQ(adopted[0].details["change"], "unknown wildcard rule removed");
  EXPECT_EQ(adopted[0].details["program"], kDriftApp);
  EXPECT_EQ(adopted[0].object.type, model::ObjectType::Derived);
}

// A wildcard's rule that no record names: it goes and its program is derived afresh only where a
// held wildcard derives that program in that direction; else it is adopted like any unknown rule,
// so that a block rule never goes without a word.
TEST(DriftUnknown, AStrayWildcardRuleIsAdoptedUnlessAHeldWildcardDerivesItsProgram) {
  const std::string stray_id = "5eed0000-0000-4000-8000-000000000001";
  // The tag names a wildcard that the state does not hold. Whether the rule is removed or adopted
  // therefore has to be decided by its program and direction, not by the wildcard id in the tag.
  const std::string tag = "Managed by kesp. kesp-id=" + stray_id +
                          "; source=wildcard:77770000-0000-4000-8000-000000000007 :: from build";
  struct Case {
    std::string what;
    std::optional<std::string> program;
    Direction direction;
    // True where a held wildcard covers the rule, which may then be removed because its program
    // stays covered. False where removal would leave the program without its block.
    bool derived_again;
  };
  // The held wildcard is outbound and matches programs in C:\Apps. Each of the first three cases
  // misses in one respect: the path, the direction, or having no program at all. Only the last one
  // meets both conditions.
  const std::vector<Case> cases = {
      {"a program no held wildcard matches", "C:\\Other\\x.exe", Direction::Out, false},
      {"the held wildcard's program in the other direction", std::string(kDriftApp), Direction::In,
       false},
      {"no program", std::nullopt, Direction::Out, false},
      {"the held wildcard's program and direction", std::string(kDriftApp), Direction::Out, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RulesFixture f;
    make_derived(f);  // holds "apps": C:\Apps\*.exe, outbound
    const std::size_t derived_before = f.e().state.derived.size();
    model::FwRule stray = kesp_rule("kesp: x.exe (build) [5eed0000]", tag);
    stray.application = c.program;
    stray.direction = c.direction;
    // The stray joins the proper derived rule from make_derived, so in the last case the same
    // program is covered twice until the pass removes the stray.
    f.fw->held_rules().push_back(stray);
    pass(f);
    const auto adopted = f.audits("drift.adopt");
    ASSERT_EQ(adopted.size(), 1U);
    if (c.derived_again) {
      EXPECT_FALSE(f.rule_named(stray.name).has_value());
      EXPECT_TRUE(f.e().state.rules.empty());
      EXPECT_EQ(adopted[0].details["change"], "unknown wildcard rule removed");
      EXPECT_EQ(f.alerts_of(AlertKind::ForeignRuleAdopted), 0U);
      continue;
    }
    ASSERT_EQ(f.e().state.rules.size(), 1U);
    const model::ManagedRule& rule = f.e().state.rules[0];
    EXPECT_EQ(rule.id.to_string(), stray_id);
    EXPECT_EQ(rule.spec.name, "x.exe (build)");
    EXPECT_EQ(rule.spec.description, "from build");
    EXPECT_EQ(rule.spec.program, c.program);
    EXPECT_EQ(rule.spec.action, Action::Block);
    EXPECT_EQ(rule.firewall_name, stray.name);
    // Adopting the stray as a manual rule must not disturb the derived rule that was there before.
    EXPECT_EQ(f.e().state.derived.size(), derived_before);
    EXPECT_EQ(adopted[0].details["change"], "unknown rule in kesp group adopted");
    EXPECT_EQ(messages(f.e(), AlertKind::ForeignRuleAdopted),
              std::vector<std::string>{"unknown rule 'kesp: x.exe (build) [5eed0000]' in group "
                                       "'kesp' adopted as manual rule"});
    // Still in the firewall, now tagged as the manual rule it became.
    const auto held_now = f.rule_named(stray.name);
    ASSERT_TRUE(held_now.has_value());
    EXPECT_EQ(held_now->action, Action::Block);
    // The source tag has to be rewritten from wildcard to manual. With the old tag, a later loss
    // of the record would make the rule look like a wildcard's stray again.
    EXPECT_EQ(backend::parse_source(held_now->description), backend::RuleSource::manual());
  }
}

// The bracket that kesp puts after a name is not part of the label it adopts: an edit names the
// rule again with one bracket, and a later start adopts nothing.
TEST(DriftUnknown, AnAdoptedNameKeepsOneBracketedId) {
  // Its first eight digits are aaaabbbb, so just that bracket, in either case, counts as the one
  // kesp adds.
  const std::string id = "aaaabbbb-0000-4000-8000-000000000001";
  const std::string tag = "Managed by kesp. kesp-id=" + id + "; source=manual";
  struct Case {
    std::string firewall_name;
    std::string description;
    std::string label;
  };
  // A bracket is cut off when it repeats the id from the rule's own tags, has a space before it
  // and leaves a label behind. The last case fails the third condition: without the bracket no
  // label would remain, so it is kept.
  const std::vector<Case> cases = {
      {"kesp: legacy [aaaabbbb]", tag + " :: old text", "legacy"},
      {"kesp: legacy [AAAABBBB]", tag, "legacy"},
      {"kesp:  spaced  [aaaabbbb]  ", tag, "spaced"},
      // Not its own id, or not kesp's bracket: part of the label.
      {"kesp: legacy [12345678]", tag, "legacy [12345678]"},
      {"kesp: legacy[aaaabbbb]", tag, "legacy[aaaabbbb]"},
      {"kesp: legacy [aaaabbbb]", "no tags at all", "legacy [aaaabbbb]"},
      {"kesp: [aaaabbbb]", tag, "[aaaabbbb]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firewall_name + " / " + c.description);
    RulesFixture f;
    f.fw->held_rules() = {kesp_rule(c.firewall_name, c.description)};
    pass(f);
    ASSERT_EQ(f.e().state.rules.size(), 1U);
    // A copy, because the update below changes the record, while the old id and label are still
    // needed for the comparison.
    const model::ManagedRule adopted = f.e().state.rules[0];
    EXPECT_EQ(adopted.spec.name, c.label);
    EXPECT_EQ(adopted.firewall_name, c.firewall_name);

    model::RulePatch patch;
    patch.description = "edited";
    auto edited =
        f.e().update_rule(adopted.id.to_string(), patch, std::nullopt, RulesFixture::cli());
    ASSERT_TRUE(edited) << edited.error().message;
    const std::string renamed = f.e().state.rules[0].firewall_name;
    EXPECT_EQ(renamed, backend::rule_name(c.label, adopted.id));
    // Counts the brackets: the new name has those of the label plus the one kesp adds. For the
    // label "legacy [12345678]" that makes two, for "legacy" one. If adoption had left kesp's own
    // bracket in the label, each edit would lengthen the name.
    EXPECT_EQ(std::count(renamed.begin(), renamed.end(), '['),
              std::count(c.label.begin(), c.label.end(), '[') + 1);
    ASSERT_TRUE(f.rule_named(renamed).has_value());
  }

  // Adopted at one start and saved: the next start over the same stores adopts nothing.
  RulesFixture f;
  f.fw->held_rules() = {kesp_rule("kesp: legacy [aaaabbbb]", tag + " :: old text")};
  Engine::install_drift_job(f.e().jobs);
  ASSERT_TRUE(f.e().reconcile_on_start().empty());
  ASSERT_EQ(f.audits("drift.adopt").size(), 1U);
  EngineDeps d = f.h.deps();
  // The second engine gets the same firewall state and the same stores as the first, as after a
  // restart. It must find the rule by its saved id and so leave the number of audit entries at 1.
  d.backend = std::make_unique<backend::testing::FaultyFirewall>(
      std::make_unique<memory::MemoryFirewall>(f.fw), f.plan);
  auto again = Engine::start("kesp", std::move(d));
  ASSERT_TRUE(again.has_value());
  Engine::install_drift_job(again->jobs);
  ASSERT_TRUE(again->reconcile_on_start().empty());
  EXPECT_EQ(f.audits("drift.adopt").size(), 1U);
  ASSERT_EQ(again->state.rules.size(), 1U);
  EXPECT_EQ(again->state.rules[0].spec.name, "legacy");
  EXPECT_EQ(again->state.rules[0].spec.description, "old text");
}

// The removal the service installs for a reset it finishes, over the test's firewall: kesp's
// rules of the group, each but the one `refused` names.
std::function<Result<GroupRulesRemoval>(backend::FirewallBackend&, std::string_view)> group_removal(
    const std::shared_ptr<std::string>& refused) {
  // The pointer is captured by value and the name is read at each call, so a test can change which
  // rule is refused after the function has been installed.
  return
      [refused](backend::FirewallBackend& fw, std::string_view group) -> Result<GroupRulesRemoval> {
        auto listed = fw.list_rules();
        if (!listed) return err(listed.error());
        GroupRulesRemoval out;
        for (const auto& r : *listed) {
          // Both conditions are needed: the group alone would take in rules other programs put
          // there, and the prefix alone would take look-alikes from other groups.
          if (r.grouping != group || !r.name.starts_with(backend::kNamePrefix)) continue;
          // A refused rule is reported in `failed` and the loop goes on, so one stubborn rule does
          // not keep the others in the firewall.
          if (r.name == *refused) {
            out.failed.push_back(r.name + ": refused");
          } else if (auto st = fw.remove_rule(r.name); st) {
            out.removed.push_back(r.name);
          }
        }
        return out;
      };
}

// A reset beside a silent service removed kesp's rules and left its request: wherever the
// service meets the request first (its tick, the start pass, or a drift pass whose listing came
// after the removal) it disables itself and keeps its rules stored, as after a normal reset. A
// reset cut off after it left its request, before its removal was done, left kesp's rules in
// the firewall: the service takes them off as the reset would have, and says so in the audit log
// and the service's log.
TEST(DriftPass, AResetRequestDisablesKeepsTheRulesStoredAndIsCleared) {
  enum class Where : std::uint8_t { Tick, Start, DriftPass };
  for (const bool cut_off : {false, true}) {
    for (const Where where : {Where::Tick, Where::Start, Where::DriftPass}) {
      SCOPED_TRACE(::testing::Message()
                   << (cut_off ? "cut off " : "removed ") << static_cast<int>(where));
      RulesFixture f;
      Engine::install_drift_job(f.e().jobs);
      f.e().jobs.remove_group_rules = group_removal(std::make_shared<std::string>());
      // With an interval of one second, the drift pass is due by the time the clock has moved
      // five. The request must therefore be handled before that pass, or the emptied firewall
      // would be read as deleted rules and the records dropped.
      f.e().state.settings.reconcile_interval_secs = 1;
      make_rule(f, "Web", "C:\\Tools\\web.exe");
      make_rule(f, "Mail");
      make_derived(f);
      ASSERT_TRUE(f.e().set_profile_for(Profile::Low, std::nullopt, RulesFixture::cli()));
      // Copies of the records from before the request. Comparing whole vectors later shows that
      // disabling kesp changed no field of them.
      const auto stored = f.e().state.rules;
      const auto derived = f.e().state.derived;
      const std::size_t held = f.rules().size();
      if (!cut_off) f.fw->held_rules().clear();  // the reset's removal
      f.add_foreign("Other App");
      // This rule has kesp's prefix but another vendor's group, so it must outlive the reset
      // together with the plain foreign rule.
      f.add_foreign("kesp: look-alike", std::nullopt, "Other Vendor");
      f.h.faults->reset_request = true;
      f.h.clock.advance(seconds(5));
      if (where == Where::Tick) {
        (void)f.e().tick();
      } else if (where == Where::Start) {
        EXPECT_TRUE(f.e().reconcile_on_start().empty());
      } else {
        pass(f);
      }
      EXPECT_FALSE(f.e().state.settings.enabled);
      EXPECT_FALSE(f.e().state.settings.profile.has_value());
      EXPECT_EQ(f.e().state.rules, stored);
      EXPECT_EQ(f.e().state.derived, derived);
      std::vector<std::string> left;
      for (const auto& r : f.rules()) left.push_back(r.name);
      EXPECT_EQ(left, (std::vector<std::string>{"Other App", "kesp: look-alike"}));
      // An entry here would mean that the rules the reset removed had been adopted as deleted.
      EXPECT_TRUE(f.audits("drift.adopt").empty());
      const auto off = f.audits("service.disable");
      ASSERT_EQ(off.size(), 1U);
      EXPECT_EQ(off[0].client.kind, model::ClientKind::Service);
      const auto finished = f.audits("reset");
      const std::string note =
          "kesp reset finished: 3 rule(s) of group 'kesp' removed from the firewall; kesp stays "
          "disabled until 'kesp enable'";
      const bool noted = std::find(f.e().start_notes.begin(), f.e().start_notes.end(), note) !=
                         f.e().start_notes.end();
      // The note and the "reset" audit entry appear only when the service itself had to remove
      // rules. If the reset had already done its work, the service just switches itself off.
      EXPECT_EQ(noted, cut_off);
      ASSERT_EQ(finished.size(), cut_off ? 1U : 0U);
      if (cut_off) {
        EXPECT_EQ(finished[0].client.kind, model::ClientKind::Service);
        EXPECT_EQ(finished[0].object, (model::ObjectRef{model::ObjectType::System, "kesp"}));
        EXPECT_EQ(json::dump(finished[0].details), R"({"removed":3,"failed":[]})");
      }
      // The request is cleared last, after disabling and any removal have succeeded; a request
      // that stayed would switch kesp off again after the user enables it.
      EXPECT_FALSE(f.h.faults->reset_request);
      auto saved = f.h.store.load_state();
      ASSERT_TRUE(saved);
      EXPECT_FALSE(saved->settings.enabled);
      EXPECT_EQ(saved->rules, stored);
      // As after a normal reset, 'kesp enable' puts every stored rule back.
      ASSERT_TRUE(f.e().set_service_enabled(true, RulesFixture::cli()));
      // The count before was three: Web, Mail and the derived rule. With the two foreign rules
      // added since, five are expected.
      EXPECT_EQ(f.rules().size(), held + 2);
    }
  }

  // kesp cannot be switched off yet: nothing acts on the emptied firewall, the request stays,
  // and the next tick honours it.
  RulesFixture f;
  Engine::install_drift_job(f.e().jobs);
  f.e().state.settings.reconcile_interval_secs = 1;
  make_rule(f, "Web", "C:\\Tools\\web.exe");
  const auto stored = f.e().state.rules;
  f.fw->held_rules().clear();
  f.h.faults->reset_request = true;
  // Switching kesp off has to be saved, so a failing save stops the request from being honoured.
  f.h.faults->save_state = true;
  const auto lists = f.plan->calls(FwOp::ListRules);
  f.h.clock.advance(seconds(5));
  (void)f.e().tick();
  // The state is as it was before the attempt: still enabled, with its rules. A half-done switch
  // would leave memory and store in disagreement.
  EXPECT_TRUE(f.e().state.settings.enabled);
  EXPECT_EQ(f.e().state.rules, stored);
  EXPECT_EQ(f.plan->calls(FwOp::ListRules), lists);  // no drift pass
  EXPECT_TRUE(f.h.faults->reset_request);
  const auto failed = messages(f.e(), AlertKind::ApplyFailed);
  EXPECT_NE(std::find(failed.begin(), failed.end(),
                      "cannot disable kesp for kesp reset: I/O error: injected save_state"),
            failed.end());
  // Once saving works again, the request that was kept is enough. No new one has to be made.
  f.h.faults->save_state = false;
  f.h.clock.advance(seconds(5));
  (void)f.e().tick();
  EXPECT_FALSE(f.e().state.settings.enabled);
  EXPECT_EQ(f.e().state.rules, stored);
  EXPECT_FALSE(f.h.faults->reset_request);
}

// A rule the service's removal for a reset cannot take off keeps the request, with an alert
// that says why; the next tick, when the rule goes, finishes the reset.
TEST(DriftPass, AResetWhoseRuleStaysIsTriedAgain) {
  RulesFixture f;
  auto refused = std::make_shared<std::string>();
  f.e().jobs.remove_group_rules = group_removal(refused);
  *refused = make_rule(f, "Web").firewall_name;
  make_rule(f, "Mail");
  f.h.faults->reset_request = true;
  (void)f.e().tick();
  // Disabling comes before the removal and holds even though a rule is left, so kesp does not put
  // back the rules that are already gone while the reset is unfinished.
  EXPECT_FALSE(f.e().state.settings.enabled);
  EXPECT_TRUE(f.h.faults->reset_request);
  ASSERT_EQ(f.rules().size(), 1U);
  EXPECT_EQ(messages(f.e(), AlertKind::ApplyFailed),
            std::vector<std::string>{"cannot remove 1 rule(s) of kesp for kesp reset, first " +
                                     *refused + ": refused"});
  // From here on nothing is refused. The installed removal shares this string and sees the change
  // at its next call.
  refused->clear();
  f.h.clock.advance(seconds(5));
  (void)f.e().tick();
  EXPECT_TRUE(f.rules().empty());
  EXPECT_FALSE(f.h.faults->reset_request);
  // Each attempt writes its own entry, the one that left a rule behind as well as the one that
  // finished.
  EXPECT_EQ(f.audits("reset").size(), 2U);
}

TEST(DriftPass, OtherProgramsBlockingAProgramDropItsNotifications) {
  RulesFixture f;
  // Queues a notification as if the program had just been noticed. Each gets an id of its own, so
  // two for the same program remain separate entries.
  auto note = [&](std::string program) {
    api::Notification n;
    n.id = f.e().deps.ids->new_v4();
    n.program = std::move(program);
    f.e().push_notification(n);
  };
  note("C:\\Tools\\x.exe");
  note("C:\\Tools\\y.exe");
  // The same program as the first, written with other slashes and capitals. The block rule below
  // uses a third spelling, so dropping both depends on comparing normalised paths.
  note("c:/tools/X.EXE");
  f.add_foreign("Block x", "C:\\TOOLS\\x.exe");
  f.fw->held_rules().back().direction = Direction::Out;
  f.fw->held_rules().back().action = Action::Block;
  f.add_foreign("Disabled block y", "C:\\Tools\\y.exe");
  f.fw->held_rules().back().direction = Direction::Out;
  f.fw->held_rules().back().action = Action::Block;
  f.fw->held_rules().back().enabled = false;
  pass(f);
  ASSERT_EQ(f.e().notifications.pending.size(), 1U);
  EXPECT_EQ(f.e().notifications.pending[0].program, "C:\\Tools\\y.exe");
  // The set holds the normalised spelling, in lower case with forward slashes. The program y is
  // missing from it because its block rule is disabled and so blocks nothing.
  EXPECT_EQ(f.e().firewall_programs, (std::set<std::string, std::less<>>{"c:/tools/x.exe"}));
}

TEST(DriftPass, DisabledDoesNothing) {
  RulesFixture f;
  make_rule(f, "Web");
  // With an empty firewall a pass that ran would adopt the rule as deleted, so the record
  // surviving below is real evidence that nothing ran.
  f.fw->held_rules().clear();
  f.e().state.settings.enabled = false;
  const auto lists = f.plan->calls(FwOp::ListRules);
  pass(f);
  EXPECT_EQ(f.plan->calls(FwOp::ListRules), lists);
  EXPECT_EQ(f.e().state.rules.size(), 1U);
  EXPECT_FALSE(f.e().last_reconcile.has_value());
}

TEST(DriftPass, ListingAndGuardFailuresEndThePassBeforeAnyChange) {
  RulesFixture f;
  make_rule(f, "Web");
  // The managed rule is missing from the firewall throughout this test. If either failure let the
  // pass go on, its record would be dropped.
  f.fw->held_rules().clear();
  f.plan->fail_nth(FwOp::ListRules, 1);
  EXPECT_FALSE(f.e().reconcile_drift());
  EXPECT_EQ(f.e().state.rules.size(), 1U);
  EXPECT_FALSE(f.e().last_reconcile.has_value());

  // The guard's detection fails when it cannot save what it found.
  f.e().state.guard.enabled = true;
  f.add_foreign("New rule of another program");
  f.h.faults->save_state = true;
  EXPECT_FALSE(f.e().reconcile_drift());
  // The guard's look at the listing comes before the adoption of deletions, so its failure also
  // leaves the rules as they were, and last_reconcile does not move.
  EXPECT_EQ(f.e().state.rules.size(), 1U);
  EXPECT_FALSE(f.e().last_reconcile.has_value());
}

TEST(DriftPass, APolicyReadFailureLetsTheOtherChecksRunAndSave) {
  RulesFixture f;
  make_rule(f, "Web");
  ASSERT_TRUE(f.e().set_profile_for(Profile::Low, std::nullopt, RulesFixture::cli()));
  // Removes the managed rule behind the engine's back but would spare rules of the profile, so the
  // missing rule is the one change the pass has to adopt.
  std::erase_if(f.fw->held_rules(),
                [](const model::FwRule& r) { return !r.name.starts_with("kesp: profile"); });
  f.plan->fail_every(FwOp::ReadPolicies);
  auto st = f.e().reconcile_drift();
  // The pass reports the failure only after its other checks are done: the deletion is adopted and
  // saved, and the time of the pass is recorded. The profile shows as not applied, because the
  // settings could not be read.
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "read_policies: injected fault");
  EXPECT_TRUE(f.e().state.rules.empty());
  EXPECT_TRUE(f.h.store.load_state()->rules.empty());
  EXPECT_EQ(f.e().last_reconcile, f.h.clock.wall());
  EXPECT_FALSE(f.e().profile_applied);
}

TEST(DriftPass, AnIncompleteListingAdoptsNoDeletionAndRestoresNothingAsDeleted) {
  RulesFixture f;
  const std::string managed = make_rule(f, "Hidden").firewall_name;
  const std::string changed = make_rule(f, "Changed").firewall_name;
  const std::string derived = make_derived(f).firewall_name;
  // Hiding leaves the rules in the firewall but makes the listing incomplete. A rule absent from
  // such a listing may still exist, so absence proves nothing: adopting it would lose a record,
  // and restoring it could make a duplicate.
  f.plan->hide(managed);
  f.plan->hide(derived);
  held(f, changed).remote_ports = "80";
  const auto adds = f.plan->calls(FwOp::AddRule);
  pass(f);
  EXPECT_EQ(f.e().state.rules.size(), 2U);
  EXPECT_EQ(f.e().state.rules[1].spec.remote_ports, "80");  // what was read is handled
  EXPECT_EQ(f.plan->calls(FwOp::AddRule), adds);
  EXPECT_TRUE(f.e().state.restore_attempts.empty());
}

TEST(DriftPass, AFailedPassIsTriedAgainOneIntervalLater) {
  RulesFixture f;
  Engine::install_drift_job(f.e().jobs);
  f.e().state.settings.reconcile_interval_secs = 30;
  f.plan->fail_every(FwOp::ListRules);
  (void)f.e().tick();
  // The first tick tries a pass at once. Its listing calls are the baseline for the ticks that
  // follow.
  const auto first = f.plan->calls(FwOp::ListRules);
  ASSERT_GE(first, 1U);
  // These ticks come at 5 to 25 s after the failure, all short of the 30 s interval. If a failed
  // pass stayed due, each tick would list the rules again.
  for (int i = 0; i < 5; ++i) {
    f.h.clock.advance(seconds(5));
    (void)f.e().tick();
  }
  EXPECT_EQ(f.plan->calls(FwOp::ListRules), first);
  f.plan->clear(FwOp::ListRules);
  f.h.clock.advance(seconds(5));
  (void)f.e().tick();
  EXPECT_GE(f.plan->calls(FwOp::ListRules), 1U);
  // The tick at 30 s runs the pass to its end, which is when last_reconcile is set.
  EXPECT_EQ(f.e().last_reconcile, f.h.clock.wall());
}

TEST(DriftPass, TheGuardSeesNewRulesAtEveryPass) {
  RulesFixture f;
  ASSERT_TRUE(f.e().guard_set(api::GuardSetParams{true, std::nullopt}, RulesFixture::cli()));
  // Added after the guard was switched on, so it is new to the guard. The pass alone must bring it
  // to the pending list.
  f.add_foreign("Added later", "C:\\Other\\p.exe");
  pass(f);
  ASSERT_EQ(f.e().state.guard.pending.size(), 1U);
  EXPECT_EQ(f.e().state.guard.pending[0].rule.name, "Added later");
}

// The group changed between runs (--test-group on a data directory used without it): kesp's
// rules move into the new group, and nothing counts as deleted.
TEST(DriftPass, RulesOfTheEarlierGroupMoveIntoTheCurrentOne) {
  testing::EngineHarness h;
  auto fw = std::make_shared<memory::MemoryFirewallState>();
  std::string managed, derived, unknown = "kesp: stray [12345678]";
  {
    // A first engine in group "kesp" supplies the store and the firewall contents. Both are copied
    // out before it goes, as from one run of the service to the next.
    RulesFixture first;
    managed = make_rule(first, "Web").firewall_name;
    derived = make_derived(first).firewall_name;
    first.fw->held_rules().push_back(kesp_rule(unknown, ""));
    ASSERT_TRUE(first.e().save_state());
    h.store = first.h.store;
    fw->held_rules() = first.fw->held_rules();
  }
  EngineDeps d = h.deps();
  d.backend = std::make_unique<memory::MemoryFirewall>(fw);
  auto plan = std::make_shared<backend::testing::FaultPlan>();
  d.backend = std::make_unique<backend::testing::FaultyFirewall>(std::move(d.backend), plan);
  h.files->add_file(kDriftApp);
  auto e = Engine::start("kesp-test", std::move(d));
  ASSERT_TRUE(e);
  // The group in the saved settings differs from the one the engine was started with, and is
  // remembered as the place to fetch rules from.
  EXPECT_EQ(e->previous_rule_group, "kesp");

  plan->fail_nth(FwOp::ReplaceRule, 1);  // the first move fails: tried again next time
  ASSERT_TRUE(e->reconcile_drift());
  EXPECT_EQ(e->state.rules.size(), 2U);  // the stray one was moved and adopted
  EXPECT_EQ(e->previous_rule_group, "kesp");
  // The stored group stays the old one until every rule has moved. If it changed now, a restart
  // would no longer look for the rule whose move failed.
  EXPECT_EQ(h.store.load_state()->settings.rule_group, "kesp");
  ASSERT_TRUE(e->reconcile_drift());
  EXPECT_FALSE(e->previous_rule_group.has_value());
  EXPECT_EQ(h.store.load_state()->settings.rule_group, "kesp-test");
  for (const auto& r : fw->rules()) EXPECT_EQ(r.grouping, "kesp-test") << r.name;
  EXPECT_EQ(e->state.rules.size(), 2U);
  // The rule that stayed behind for one pass was neither taken for deleted nor counted as an
  // attempt to restore it, although it was outside the current group.
  EXPECT_TRUE(e->state.restore_attempts.empty());
  EXPECT_EQ(e->state.derived.size(), 1U);
  std::size_t adopted = 0;
  audit::AuditQuery q;
  q.action = "drift.adopt";
  const auto entries = h.audit_log.query(q).value();
  for (const auto& a : entries) {
    EXPECT_EQ(a.details["change"], "unknown rule in kesp group adopted");
    ++adopted;
  }
  EXPECT_EQ(adopted, 1U);
}

// A state that names a group which is not kesp's holds nothing of kesp's there: the kesp-named
// rules of that group are another program's and stay where they are.
TEST(DriftPass, NoRuleMovesOutOfAGroupThatIsNotKesps) {
  testing::EngineHarness h;
  auto fw = std::make_shared<memory::MemoryFirewallState>();
  model::FwRule theirs;
  {
    RulesFixture first;
    theirs = *first.rule_named(make_rule(first, "Web").firewall_name);
    theirs.grouping = "Other Vendor";
    // The saved settings name the other vendor's group as the earlier one. This is the only lead
    // that could make the new engine move the rule, and it must not follow it.
    first.e().state.settings.rule_group = "Other Vendor";
    ASSERT_TRUE(first.e().save_state());
    h.store = first.h.store;
  }
  fw->held_rules() = {theirs};
  EngineDeps d = h.deps();
  d.backend = std::make_unique<memory::MemoryFirewall>(fw);
  auto e = Engine::start("kesp", std::move(d));
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->previous_rule_group.has_value());
  ASSERT_TRUE(e->reconcile_drift());
  // The whole rule is compared, so a changed group, name or tag would show as well as a removal.
  EXPECT_EQ(fw->rules(), std::vector<model::FwRule>{theirs});
}

// A rule of kesp's that a removal had set apart under a name of its own, the removal cut off
// before it went: the pass removes it and audits that, and adopts nothing. The same name in
// another program's group is that program's.
TEST(DriftPass, ARuleAnInterruptedRemovalSetApartGoes) {
  RulesFixture f;
  const std::string id = "1a2b3c4d-0000-4000-8000-000000000001";
  // The name is the removal prefix followed by the full id. The id is also the object of the audit
  // entry below.
  const std::string name = std::string(backend::kRemovingPrefix) + id;
  const model::FwRule left = kesp_rule(name, "Managed by kesp. kesp-id=" + id + "; source=manual");
  const model::FwRule theirs = kesp_rule(name, "", "Tools");
  f.fw->held_rules() = {left, theirs};
  pass(f);
  EXPECT_EQ(f.rules(), std::vector<model::FwRule>{theirs});
  EXPECT_TRUE(f.e().state.rules.empty());
  const auto settled = f.audits("write.settle");
  ASSERT_EQ(settled.size(), 1U);
  EXPECT_EQ(settled[0].object, (model::ObjectRef{model::ObjectType::Rule, id}));
  EXPECT_EQ(settled[0].details,
            json::parse(R"({"firewall_name":")" + name + R"(","change":"removed"})").value());
  EXPECT_TRUE(f.e().alerts.empty());
}

TEST(DriftPass, AnEmptyFirewallIsFilledFromTheStateBeforeTheStartPass) {
  testing::EngineHarness h;
  {
    RulesFixture first;
    make_rule(first, "Web");
    make_derived(first);
    ASSERT_TRUE(first.e().set_profile_for(Profile::High, std::nullopt, RulesFixture::cli()));
    h.store = first.h.store;
    // The log is copied as well as the store, so that the number of entries before and after can
    // be compared on the new harness.
    h.audit_log = first.h.audit_log;
  }
  h.files->add_file(kDriftApp);
  EngineDeps d = h.deps();
  // The firewall state is fetched while the dependencies are still here; the next line moves them
  // into the engine.
  auto fw = testing::EngineHarness::firewall_state(d);
  auto e = Engine::start("kesp", std::move(d));
  ASSERT_TRUE(e);
  const auto audits = h.audit_log.query({}).value().size();
  // The order matters: a drift pass over the empty firewall would adopt every managed rule as
  // deleted. Filling it first leaves the pass with nothing to repair, so alerts and audit entries
  // stay as they were.
  EXPECT_TRUE(e->fill_empty_firewall().empty());
  EXPECT_TRUE(e->profile_applied);
  EXPECT_EQ(fw->rules().size(), 3U + 4U);  // seeded, managed, derived, two block-all rules
  ASSERT_TRUE(e->reconcile_drift());
  EXPECT_EQ(e->state.rules.size(), 1U);
  EXPECT_TRUE(e->alerts.empty());
  EXPECT_EQ(h.audit_log.query({}).value().size(), audits);
}

// ---- profile drift

NetworkPolicy policy(RulesFixture& f, NetworkKind n) {
  for (const auto& p : f.fw->held_policies)
    if (p.network == n) return p;
  return {};
}

// Overwrites the policy directly in the firewall state, as another program would, so the change
// does not count as a WritePolicies call.
void set_policy(RulesFixture& f, NetworkPolicy p) {
  for (auto& q : f.fw->held_policies)
    if (q.network == p.network) q = p;
}

TEST(DriftProfile, NoProfileReadsNothing) {
  RulesFixture f;
  // Set by hand to a wrong value, so that the false below is the work of the pass. Without a
  // profile there is nothing to compare, and the policies are not read at all.
  f.e().profile_applied = true;
  pass(f);
  EXPECT_EQ(f.plan->calls(FwOp::ReadPolicies), 0U);
  EXPECT_FALSE(f.e().profile_applied);
}

TEST(DriftProfile, ChangesAreRestoredTwiceThenLeftInConflictUntilSetAgain) {
  RulesFixture f;
  ASSERT_TRUE(f.e().set_profile_for(Profile::Low, std::nullopt, RulesFixture::cli()));
  pass(f);
  EXPECT_TRUE(f.e().profile_applied);
  EXPECT_TRUE(f.e().state.profile_state.restore_attempts.empty());

  // The profile takes a fresh reading of the clock, the derived rules the pass's.
  f.h.clock.step_per_read(milliseconds(1));
  auto block_public = [&] {
    auto p = policy(f, NetworkKind::Public);
    p.default_outbound_action = Action::Block;
    set_policy(f, p);
  };
  for (int round = 0; round < 2; ++round) {
    block_public();
    const auto pass_time = f.h.clock.wall();
    pass(f);
    EXPECT_EQ(policy(f, NetworkKind::Public).default_outbound_action, Action::Allow) << round;
    EXPECT_TRUE(f.e().profile_applied);
    // The attempt is stamped later than the pass itself, which is what the stepping clock makes
    // visible. With a clock that stands still, both times would be equal.
    EXPECT_GT(f.e().state.profile_state.restore_attempts.back(), pass_time);
    EXPECT_EQ(f.e().last_reconcile, pass_time);
    f.h.clock.advance(seconds(30));
  }
  const auto restores = f.audits("profile.restore");
  ASSERT_EQ(restores.size(), 2U);
  EXPECT_EQ(restores[0].reason, "profile enforcement");
  EXPECT_EQ(restores[0].object.type, model::ObjectType::System);
  // The entry lists just the one network that differed, with the values the profile wants and not
  // those found. The other networks still matched and are left out.
  EXPECT_EQ(restores[0].details,
            json::parse(R"({"profile":"low","policies":[{"network":"public",)"
                        R"("firewall_enabled":true,"default_inbound_action":"block",)"
                        R"("default_outbound_action":"allow"}],"missing_rules":[],)"
                        R"("extra_rules":[]})")
                .value());
  EXPECT_EQ(messages(f.e(), AlertKind::DriftRestored).back(),
            "the firewall settings of profile 'low' were changed outside kesp and have been "
            "restored");

  block_public();
  const auto before = writes(f);
  pass(f);
  EXPECT_EQ(writes(f), before);
  // The third change within about a minute ends enforcement: the block stays in place, and the
  // profile no longer shows as applied.
  EXPECT_TRUE(f.e().state.profile_state.conflict);
  EXPECT_FALSE(f.e().profile_applied);
  EXPECT_EQ(f.audits("profile.conflict").size(), 1U);
  EXPECT_EQ(messages(f.e(), AlertKind::Conflict),
            (std::vector<std::string>{
                "the firewall settings of profile 'low' were changed outside kesp 3 times within "
                "10 minutes; another program (e.g. Tarvel) keeps changing them. kesp stopped "
                "enforcing the profile; set the profile again to retry"}));
  EXPECT_TRUE(f.h.store.load_state()->profile_state.conflict);

  // In conflict a difference is neither repaired nor counted; a match still shows as applied.
  f.h.clock.advance(seconds(30));
  pass(f);
  EXPECT_EQ(f.e().state.profile_state.restore_attempts.size(), 3U);
  EXPECT_EQ(writes(f), before);
  // Now the other side puts the setting right. profile_applied reports what is in the firewall,
  // while the conflict flag stays until the profile is set again, so both can be true at once.
  auto p = policy(f, NetworkKind::Public);
  p.default_outbound_action = Action::Allow;
  set_policy(f, p);
  pass(f);
  EXPECT_TRUE(f.e().profile_applied);
  EXPECT_TRUE(f.e().state.profile_state.conflict);

  // Setting the profile again ends the conflict: the next difference is restored.
  ASSERT_TRUE(f.e().set_profile_for(Profile::Low, std::nullopt, RulesFixture::cli()));
  EXPECT_FALSE(f.e().state.profile_state.conflict);
  // The earlier three times must be gone too, or this change would still fall within the window
  // and lead straight back into conflict.
  block_public();
  pass(f);
  EXPECT_EQ(policy(f, NetworkKind::Public).default_outbound_action, Action::Allow);
}

TEST(DriftProfile, ProfileRulesAndNetworksAreWrittenBack) {
  // The rules as kesp itself would write them for this group. The cases take their names from
  // here, and the medium case puts one of them into the firewall unchanged.
  const auto high = backend::profile::high_rules("kesp");
  struct Case {
    const char* what;
    Profile profile;
    std::function<void(RulesFixture&)> change;
    std::vector<std::string> missing, extra;
  };
  // A disabled rule stands in both lists: as missing, because the wanted enabled rule is not
  // there, and as extra, because the one found has to go first. The off case differs in a policy
  // alone, so both of its lists are empty.
  const std::vector<Case> cases = {
      {"high: a deleted block-all rule is made again",
       Profile::High,
       [&](RulesFixture& f) { erase_named(f, high[1].name); },
       {high[1].name},
       {}},
      {"high: a disabled one is removed and made again",
       Profile::High,
       [&](RulesFixture& f) { held(f, high[0].name).enabled = false; },
       {high[0].name},
       {high[0].name}},
      {"medium: a leftover block-all rule is removed",
       Profile::Medium,
       [&](RulesFixture& f) { f.fw->held_rules().push_back(high[1]); },
       {},
       {high[1].name}},
      {"off: a network turned on is turned off again",
       Profile::Off,
       [&](RulesFixture& f) {
         auto p = policy(f, NetworkKind::Private);
         p.firewall_enabled = true;
         set_policy(f, p);
       },
       {},
       {}},
  };
  for (const auto& c : cases) {
    RulesFixture f;
    ASSERT_TRUE(f.e().set_profile_for(c.profile, std::nullopt, RulesFixture::cli())) << c.what;
    // A rule that was removed and made again may stand at another place in the firewall. Sorting
    // by name keeps the comparison to the contents.
    auto sorted_rules = [&] {
      auto rules = f.rules();
      std::sort(rules.begin(), rules.end(),
                [](const auto& a, const auto& b) { return a.name < b.name; });
      return rules;
    };
    // What set_profile_for left behind is the target: after the change and one pass, rules and
    // policies must equal it exactly, with no leftover and no duplicate.
    const auto settled_rules = sorted_rules();
    const auto settled_policies = f.fw->policies();
    c.change(f);
    pass(f);
    EXPECT_EQ(sorted_rules(), settled_rules) << c.what;
    EXPECT_EQ(f.fw->policies(), settled_policies) << c.what;
    const auto restores = f.audits("profile.restore");
    ASSERT_EQ(restores.size(), 1U) << c.what;
    EXPECT_EQ(restores[0].details["missing_rules"], json::to_value(c.missing)) << c.what;
    EXPECT_EQ(restores[0].details["extra_rules"], json::to_value(c.extra)) << c.what;
    EXPECT_EQ(restores[0].details["policies"].size(), c.profile == Profile::Off ? 1U : 0U)
        << c.what;
  }
}

TEST(DriftProfile, AFailedApplyIsAlertedAndCounts) {
  RulesFixture f;
  ASSERT_TRUE(f.e().set_profile_for(Profile::Low, std::nullopt, RulesFixture::cli()));
  auto p = policy(f, NetworkKind::Domain);
  p.firewall_enabled = false;
  set_policy(f, p);
  f.plan->fail_every(FwOp::WritePolicies);
  pass(f);
  EXPECT_EQ(messages(f.e(), AlertKind::ApplyFailed).back(),
            "cannot apply profile 'low': write_policies: injected fault");
  // Only a successful repair is logged as a restore; a failed one shows as an alert. It still uses
  // up an attempt, as with derived rules, so settings that cannot be written also reach the limit.
  EXPECT_TRUE(f.audits("profile.restore").empty());
  EXPECT_FALSE(f.e().profile_applied);
  EXPECT_EQ(f.e().state.profile_state.restore_attempts.size(), 1U);
}

}  // namespace
}  // namespace kesp::core::engine
