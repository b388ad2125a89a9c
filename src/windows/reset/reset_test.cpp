/*
 * Checks the rule selection, the group removal and the profile restore against a simulated
 * firewall held in memory. Each fixture test starts from an empty rule list, adds its rules,
 * plants faults by the name of the firewall call that shall fail, runs one operation and compares
 * both the report and what the firewall still lists. The restore tests add a real state file in a
 * temporary folder. Faults stay in force until they are cleared, so tests that fault a listing
 * clear it before they look at the rules again.
 */
#include "windows/reset/reset.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/backend/profile_restore.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/json/codec.hpp"
#include "core/store/state_store.hpp"
#include "core/store/testing/faulty_store.hpp"
#include "core/testing/temp_dir.hpp"
#include "windows/firewall/sim_firewall.hpp"
#include "windows/firewall/windows_firewall.hpp"

namespace kesp::windows::reset {
namespace {

namespace fs = std::filesystem;
namespace model = core::model;
namespace sim = firewall::sim;

// `nth` picks which matching call fails, counted from 1. The HRESULT keeps its default here; a
// test that needs a certain one sets it on the result.
sim::SimFault fault(std::string call, std::string rule = {}, std::uint64_t nth = 0,
                    std::string description = {}) {
  sim::SimFault f;
  f.call = std::move(call);
  f.rule = std::move(rule);
  f.nth = nth;
  f.description = std::move(description);
  return f;
}

model::FwRule rule(std::string name, std::string group) {
  model::FwRule r;
  r.name = std::move(name);
  r.grouping = std::move(group);
  r.application = "C:\\app.exe";
  return r;
}

// The backend logic over a simulated firewall of this process, with its faults at hand.
class ResetOps : public ::testing::Test {
 protected:
  // The runtime is kept beside the firewall opened on it, so a fault added later through faults()
  // reaches calls made through `fw_`.
  void SetUp() override {
    runtime_ = std::make_shared<sim::SimRuntime>(std::make_shared<sim::MemorySimStore>());
    auto fw = firewall::WindowsFirewall::open(runtime_);
    ASSERT_TRUE(fw) << fw.error().message;
    fw_ = std::move(*fw);
  }
  // The assertion leaves this helper only, not the calling test: after a failed add the test runs
  // on, already marked as failed.
  void add(const model::FwRule& r) { ASSERT_TRUE(fw_->add_rule(r)); }
  // Lists through the same backend as the code under test, so a planted listing fault would hit
  // this call too. A failed listing is recorded and gives an empty vector.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto rules = fw_->list_rules();
    EXPECT_TRUE(rules);
    if (rules) {
      for (const auto& r : *rules) out.push_back(r.name);
    }
    return out;
  }
  sim::SimFaults& faults() { return *runtime_->faults(); }

  std::shared_ptr<sim::SimRuntime> runtime_;
  std::unique_ptr<firewall::WindowsFirewall> fw_;
  const std::vector<std::string> kesp_{"kesp"};
};

// The two comparisons differ on purpose: "KESP" matches the group "kesp", but the name "Kesp: web"
// is refused before its group is looked at. The colon belongs to the prefix, so "kesp:" passes and
// "kesp" does not.
TEST(RuleInGroups, GroupIgnoresAsciiCaseNameDoesNot) {
  const std::vector<std::string> groups{"kesp", "kesp-test"};
  struct Case {
    const char* name;
    const char* group;
    bool in;
  };
  for (const Case& c : std::vector<Case>{
           {"kesp: web", "kesp", true},
           {"kesp: web", "KESP", true},
           {"kesp:", "Kesp-Test", true},
           {"Kesp: web", "kesp", false},
           {"kesp web", "kesp", false},
           {"kesp", "kesp", false},
           {"kesp: web", "kesp ", false},
           {"kesp: web", "kesp-tests", false},
           {"kesp: web", "", false},
       }) {
    EXPECT_EQ(rule_in_groups(groups, rule(c.name, c.group)), c.in) << c.name << " / " << c.group;
  }
  // Groups match as a whole: "kesp" does not take in "kesp-test", which would otherwise go with
  // every reset of the shorter name.
  EXPECT_FALSE(rule_in_groups(std::vector<std::string>{"kesp"}, rule("kesp: t", "kesp-test")));
}

TEST(SelectGroupRules, KeepsTheListingOrder) {
  // Each rejected rule fails one condition: "other" is in the group but not kesp's, "kesp: c" is
  // kesp's but in group "x". The accepted names come out as b, a, which a sorted result would not
  // give.
  const std::vector<model::FwRule> rules{rule("kesp: b", "kesp"), rule("other", "kesp"),
                                         rule("kesp: a", "KESP"), rule("kesp: c", "x")};
  EXPECT_EQ(select_group_rules(rules, std::vector<std::string>{"kesp"}),
            (std::vector<std::string>{"kesp: b", "kesp: a"}));
  EXPECT_TRUE(select_group_rules({}, std::vector<std::string>{"kesp"}).empty());
}

// Of the five rules two are foreign, "foreign" and "Kesp: web", and both outlast the removal,
// hence 2 and 2. "kesp: t" shows up in no part of the report.
TEST_F(ResetOps, RemovesTheGroupRulesAndCountsTheOthers) {
  add(rule("foreign", "Core Networking"));
  add(rule("kesp: web", "KESP"));
  add(rule("Kesp: web", "kesp"));     // not kesp's: stays, counted foreign
  add(rule("kesp: t", "kesp-test"));  // kesp's, of the other group: stays, not foreign
  add(rule("kesp: mail", "kesp"));
  auto removal = remove_group_rules(*fw_, kesp_);
  ASSERT_TRUE(removal) << removal.error().message;
  EXPECT_FALSE(removal->recount_error);
  const ResetReport want{{"kesp"}, {"kesp: web", "kesp: mail"}, 2, 2, {}};
  EXPECT_EQ(removal->report, want);
  // "Kesp: web" has the name in other letter case, which a removal by name takes too: it stays
  // where it was.
  EXPECT_EQ(names(), (std::vector<std::string>{"foreign", "Kesp: web", "kesp: t"}));
  // Fixes the field names and their order, and that an empty list is written as [] rather than
  // left out.
  EXPECT_EQ(core::json::to_text(removal->report.to_value(), core::json::Layout::Compact),
            R"({"groups":["kesp"],"removed":["kesp: web","kesp: mail"],"foreign_before":2,)"
            R"("foreign_after":2,"failed":[]})");
}

// The two names differ in letter case alone, so removing by name could hit the wrong rule. With
// the renaming refused, the backend must give up on the rule instead of removing one of the two.
TEST_F(ResetOps, ARuleThatCannotBeToldApartFromAnotherOfItsNameStays) {
  add(rule("kesp: web", "kesp"));
  add(rule("KESP: WEB", "other"));
  faults().add(fault("INetFwRule::put_Name", "kesp: web", 0, "refused"));
  auto removal = remove_group_rules(*fw_, kesp_);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->report.removed, std::vector<std::string>{});
  // The name stands twice: remove_group_rules puts "kesp: web: " before the backend's message,
  // which names the rule itself.
  EXPECT_EQ(removal->report.failed,
            std::vector<std::string>{"kesp: web: cannot remove rule 'kesp: web': refused"});
  EXPECT_EQ(removal->report.foreign_after, 1U);
  faults().clear();
  // Both names in their first spelling and order show that the failed attempt left nothing half
  // renamed.
  EXPECT_EQ(names(), (std::vector<std::string>{"kesp: web", "KESP: WEB"}));
}

// "kesp: a" is kesp's, though not in the searched group, so both counts see "foreign" alone. The
// removal then runs with an empty list of names and still succeeds.
TEST_F(ResetOps, NoRuleOfTheGroupCountsFromBothListings) {
  add(rule("foreign", "x"));
  add(rule("kesp: a", "kesp"));
  auto removal = remove_group_rules(*fw_, std::vector<std::string>{"kesp-test"});
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->report, (ResetReport{{"kesp-test"}, {}, 1, 1, {}}));
}

// The failing rule stands in the middle: results 0 and 2 must still be matched to "kesp: a" and
// "kesp: c", and result 1 to the failure.
TEST_F(ResetOps, ARuleThatCannotBeRemovedDoesNotStopTheOthers) {
  add(rule("kesp: a", "kesp"));
  add(rule("kesp: b", "kesp"));
  add(rule("kesp: c", "kesp"));
  sim::SimFault denied = fault("INetFwRules::Remove", "kesp: b", 0, "Access is denied.");
  denied.hresult = firewall::kEAccessDenied;
  faults().add(denied);
  auto removal = remove_group_rules(*fw_, kesp_);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->report.removed, (std::vector<std::string>{"kesp: a", "kesp: c"}));
  EXPECT_EQ(removal->report.failed,
            std::vector<std::string>{"kesp: b: cannot remove rule 'kesp: b': Access is denied."});
  EXPECT_EQ(names(), std::vector<std::string>{"kesp: b"});
}

// A removal enumerates the rules three times here: its own first listing, one inside the backend's
// removal and the recount. The faults hit the first and the third.
TEST_F(ResetOps, ListingFailures) {
  add(rule("foreign", "x"));
  add(rule("kesp: a", "kesp"));
  // The first listing: nothing is removed.
  faults().add(fault("INetFwRules::_NewEnum", {}, 1));
  auto first = remove_group_rules(*fw_, kesp_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, core::api::ErrorCode::Backend);
  faults().clear();
  EXPECT_EQ(names(), (std::vector<std::string>{"foreign", "kesp: a"}));
  // The last (after the one that tells the names apart): the removal is still reported, the
  // foreign count repeats the first one.
  faults().add(fault("INetFwRules::_NewEnum", {}, 3));
  auto second = remove_group_rules(*fw_, kesp_);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->recount_error);
  EXPECT_EQ(second->recount_error->code, core::api::ErrorCode::Backend);
  // The 1 in foreign_after is copied from foreign_before, not counted; recount_error is what tells
  // the two cases apart.
  EXPECT_EQ(second->report, (ResetReport{{"kesp"}, {"kesp: a"}, 1, 1, {}}));
  faults().clear();
  EXPECT_EQ(names(), std::vector<std::string>{"foreign"});
}

// The restore against state.json in a folder of its own.
class RestoreState : public ResetOps {
 protected:
  // An override replaces the base SetUp, so the base must be called by hand or `fw_` would be null
  // in these tests.
  void SetUp() override {
    ResetOps::SetUp();
    store_ = std::make_unique<core::store::FileStore>(dir_.path());
  }
  void save(const model::State& s) { ASSERT_TRUE(store_->save_state(s)); }
  // Dereferences without a check, so a test may call it only while the state file can be read.
  model::State load() { return *store_->load_state(); }
  fs::path state_file() const { return dir_.path() / core::store::kStateFile; }
  // Takes the store as a parameter so that a failing one can be put in front of the same folder.
  // The audit setter changes nothing on the system: it records the value and reports success.
  Result<std::optional<RestoreSummary>> restore(core::store::StateStore& store) {
    return restore_original_state(store, *fw_, "kesp", [this](bool on) -> core::Status {
      audit_calls_.push_back(on);
      return {};
    });
  }
  Result<std::optional<RestoreSummary>> restore() { return restore(*store_); }

  // Profile high as the service leaves it: its two rules, the policies changed.
  model::State managed_state() {
    for (const auto& r : core::backend::profile::high_rules("kesp")) add(r);
    model::State s;
    // These values differ from a cleared state so that a test can see what the restore resets
    // (profile, profile_state) and what it must leave (enabled, profile_return).
    s.settings.enabled = false;
    s.settings.profile = model::Profile::High;
    s.settings.profile_return = model::ProfileReturn{model::Profile::Low, {}};
    s.profile_state.conflict = true;
    s.profile_state.restore_attempts.emplace_back();
    // The policies must be read before the loop below blocks outbound traffic; read afterwards,
    // the snapshot would hold the changed values and a restore would prove nothing.
    s.snapshot = model::Snapshot{{}, *fw_->read_policies(), std::nullopt};
    auto policies = fw_->read_policies();
    EXPECT_TRUE(policies);
    for (auto p : policies.value_or(std::vector<model::NetworkPolicy>{})) {
      p.default_outbound_action = model::Action::Block;
      EXPECT_TRUE(fw_->write_policies(p));
    }
    return s;
  }

  // Declared before the store, so the folder is destroyed after it: members go in reverse order.
  core::testing::TempDir dir_{"kesp-reset-test-"};
  std::unique_ptr<core::store::FileStore> store_;
  std::vector<bool> audit_calls_;
};

TEST_F(RestoreState, NothingToRestoreLeavesTheFileAlone) {
  // A missing file reads as the default state, which holds neither.
  auto none = restore();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(state_file()));
  model::State s;
  s.settings.enabled = false;
  save(s);
  // An unchanged write time shows that the restore did not save the file again, even with equal
  // content.
  const auto written = fs::last_write_time(state_file());
  ASSERT_TRUE(restore());
  EXPECT_EQ(fs::last_write_time(state_file()), written);
}

TEST_F(RestoreState, SnapshotPoliciesComeBackAndTheProfileIsForgotten) {
  model::State s = managed_state();
  const auto original = s.snapshot->policies;
  add(rule("kesp: manual", "kesp"));
  save(s);
  auto summary = restore();
  ASSERT_TRUE(summary && *summary);
  // Three policies written back, two profile rules removed, no audit policy set and no failures.
  EXPECT_EQ(**summary, (RestoreSummary{3, 2, false, {}}));
  EXPECT_EQ(*fw_->read_policies(), original);
  EXPECT_EQ(names(), std::vector<std::string>{"kesp: manual"});  // only the profile's rules
  EXPECT_TRUE(audit_calls_.empty());  // the snapshot does not know the audit policy

  // The wanted state is built from the saved one by clearing three fields, so an unexpected change
  // to another field fails the comparison as well.
  model::State want = s;
  want.settings.profile.reset();
  want.snapshot.reset();
  want.profile_state = {};
  EXPECT_EQ(load(), want);  // enabled, profile_return and the rest as they were
}

// The store holds a profile but no snapshot, so no policy is written (0) while the two rules of
// the profile still go.
TEST_F(RestoreState, AProfileWithoutSnapshotRemovesOnlyItsRules) {
  model::State s = managed_state();
  s.snapshot.reset();
  save(s);
  auto summary = restore();
  ASSERT_TRUE(summary && *summary);
  EXPECT_EQ(**summary, (RestoreSummary{0, 2, false, {}}));
  EXPECT_FALSE(load().settings.profile);
}

TEST_F(RestoreState, AnAuditPolicyInTheSnapshotIsSetBack) {
  model::State s = managed_state();
  // The optional holds false, which is a known setting and not a missing one: the setter must be
  // called once, with false.
  s.snapshot->audit_failure = false;
  save(s);
  auto summary = restore();
  ASSERT_TRUE(summary && *summary);
  EXPECT_TRUE((*summary)->audit_restored);
  EXPECT_EQ(audit_calls_, std::vector<bool>{false});
}

TEST_F(RestoreState, AFailedRestoreKeepsTheSnapshotAndClearsTheProfile) {
  model::State s = managed_state();
  save(s);
  // Added after managed_state, which writes policies itself and could otherwise run into the
  // fault. The second of the three policies then fails and the restore goes on to the third, which
  // gives 2 restored.
  faults().add(fault("INetFwPolicy2::put_DefaultOutboundAction", {}, 2, "refused"));
  auto summary = restore();
  ASSERT_TRUE(summary && *summary);
  ASSERT_EQ((*summary)->failed.size(), 1U);
  // rfind with position 0 looks at the start of the text only, so this tests the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ((*summary)->failed[0].rfind("policy private: ", 0), 0U) << (*summary)->failed[0];
  EXPECT_EQ((*summary)->policies_restored, 2U);
  const model::State after = load();
  EXPECT_FALSE(after.settings.profile);
  EXPECT_EQ(after.snapshot, s.snapshot);  // a later release can still give the settings back
  EXPECT_EQ(after.profile_state, model::ProfileState{});
}

TEST_F(RestoreState, StoreFailuresAreTheError) {
  // Unreadable: nothing of the firewall changes.
  model::State s = managed_state();
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // restore loads it.
  std::ofstream(state_file()) << "not json";
  auto bad = restore();
  ASSERT_FALSE(bad);
  // The two rules of the profile still stand: the load failed before the firewall was touched.
  EXPECT_EQ(names().size(), 2U);
  // Not writable: the firewall changes stay, the file keeps the profile and the snapshot.
  save(s);
  auto faults = std::make_shared<core::store::testing::StoreFaults>();
  faults->fail_saves = true;
  // Wraps a second store on the same folder: loading gives the state just saved, and the failure
  // comes at the save, after the firewall work.
  core::store::testing::FaultyStore faulty(std::make_unique<core::store::FileStore>(dir_.path()),
                                           faults);
  auto unsaved = restore(faulty);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().message, faults->error().message);
  EXPECT_TRUE(names().empty());
  // The rules are gone, yet the file still names the profile and holds the snapshot, so a repeated
  // restore finds its input unchanged.
  EXPECT_EQ(load(), s);
}

}  // namespace
}  // namespace kesp::windows::reset
