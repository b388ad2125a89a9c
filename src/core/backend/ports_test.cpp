/*
 * Tests the behaviour that the ports supply themselves: the rule difference, the default
 * remove_rules and replace_rule, the unavailable event source and the alert fan-out. The firewall
 * fixture puts a FaultyFirewall over a ListFirewall; a test arms a fault in the plan, makes its
 * call, then checks the error, the call counts and the names left. Since the list keeps insertion
 * order and appends, the expected names also show which rules were taken out and added again.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend/alert_sink.hpp"
#include "core/backend/block_event_source.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/testing/faulty_firewall.hpp"
#include "core/json/value.hpp"

namespace kesp::core::backend {
namespace {

using model::FwRule;
using testing::FaultPlan;
using testing::FaultyFirewall;
using testing::FwOp;

// The plainest firewall under the fault injector: rules in insertion order, removal by exact name.
// The ports' own defaults are under test here, not any real backend.
class ListFirewall : public FirewallBackend {
 public:
  std::string_view name() const override { return "list"; }
  Result<std::vector<FwRule>> list_rules() override { return rules_; }
  Status add_rule(const FwRule& rule) override {
    rules_.push_back(rule);
    return {};
  }
  Status remove_rule(std::string_view name) override {
    // Takes every copy of the name at once and succeeds even when there is none, which
    // replace_rule relies on for a name not yet in use.
    std::erase_if(rules_, [&](const FwRule& r) { return r.name == name; });
    return {};
  }
  Result<std::size_t> set_enabled_matching(const FwRule& rule, bool enabled) override {
    std::size_t changed = 0;
    for (auto& r : rules_) {
      // Rules that already carry the wanted flag are not counted, so the result is the number of
      // real changes.
      if (r == rule && r.enabled != enabled) {
        r.enabled = enabled;
        ++changed;
      }
    }
    return changed;
  }
  Result<std::vector<model::NetworkPolicy>> read_policies() override {
    return std::vector<model::NetworkPolicy>(3);
  }
  Status write_policies(const model::NetworkPolicy&) override { return {}; }

 private:
  std::vector<FwRule> rules_;
};

// Two rules made with the same name differ in their ports alone, which lets a test tell an old
// rule from its replacement.
FwRule rule_named(std::string name, std::string ports = "") {
  FwRule r;
  r.name = std::move(name);
  r.grouping = "g";
  r.remote_ports = std::move(ports);
  return r;
}

std::vector<std::string> names_of(FirewallBackend& fw) {
  std::vector<std::string> out;
  const auto rules = fw.list_rules();
  for (const auto& r : rules.value()) out.push_back(r.name);
  return out;
}

// The comparison is by whole rule, not by name: a without ports counts as gone although a80, also
// named "a", is still there. The gone rules come out in the order of `before`.
TEST(MissingRules, CountsDuplicatesAndIgnoresOrder) {
  const FwRule a = rule_named("a");
  const FwRule b = rule_named("b");
  const FwRule a80 = rule_named("a", "80");
  struct Case {
    const char* what;
    std::vector<FwRule> before, after, gone;
  };
  const Case cases[] = {
      {"nothing removed", {a, b}, {b, a}, {}},
      {"all removed", {a, b}, {}, {a, b}},
      {"one of two copies", {a, a, b}, {a, b}, {a}},
      {"same name, other values", {a, a80}, {a80}, {a}},
      {"new rules in after do not count", {a}, {a, b, b}, {}},
      {"empty before", {}, {a}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(missing_rules(c.before, c.after), c.gone) << c.what;
}

class DefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw_ = std::make_unique<FaultyFirewall>(std::make_unique<ListFirewall>());
    // The rules are added through inner(), past the fault injector, so these three adds do not
    // show in the plan's counts. The tests that expect zero AddRule calls, or fail the first one,
    // depend on this.
    for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(fw_->inner().add_rule(rule_named(n)));
  }
  FaultPlan& plan() { return *fw_->plan(); }

  std::unique_ptr<FaultyFirewall> fw_;
};

TEST_F(DefaultsTest, RemoveRulesGivesOneOutcomePerNameAndGoesOnAfterAFailure) {
  // No names give no outcomes, and the three rules stay for the next step.
  EXPECT_TRUE(fw_->remove_rules({}).empty());

  plan().fail_nth(FwOp::RemoveRule, 2, 0x80070005);
  const std::vector<std::string> names = {"a", "b", "c"};
  const auto outcomes = fw_->remove_rules(names);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0].has_value());
  ASSERT_FALSE(outcomes[1].has_value());
  EXPECT_EQ(outcomes[1].error().code, api::ErrorCode::Backend);
  EXPECT_EQ(outcomes[1].error().details, (json::Value{{"hresult", "0x80070005"}}));
  EXPECT_TRUE(outcomes[2].has_value());
  // The second removal, that of "b", was the one made to fail, so "b" is left while "a" and "c"
  // are gone.
  EXPECT_EQ(names_of(*fw_), (std::vector<std::string>{"b"}));
}

TEST_F(DefaultsTest, ReplaceSwapsTheRule) {
  ASSERT_TRUE(fw_->replace_rule("b", rule_named("b", "80")));
  const auto rules = *fw_->list_rules();
  ASSERT_EQ(rules.size(), 3u);
  // Removing "b" from a, b, c leaves a, c, and the new rule is appended, so it is found at
  // position 2 and not at its old position 1.
  EXPECT_EQ(rules[2], rule_named("b", "80"));
}

TEST_F(DefaultsTest, ReplaceWhoseRemovalFailsChangesNothing) {
  plan().fail_every(FwOp::RemoveRule);
  const auto before = *fw_->list_rules();
  const auto result = fw_->replace_rule("b", rule_named("b", "80"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "remove_rule: injected fault");
  // A refused removal must end the replacement before any add; otherwise the old and the new rule
  // would stand side by side.
  EXPECT_EQ(plan().calls(FwOp::AddRule), 0u);
  EXPECT_EQ(*fw_->list_rules(), before);
}

TEST_F(DefaultsTest, ReplaceWhoseAddFailsPutsTheOldRuleBack) {
  // Fails the first add, which is the new rule; the second add, which puts the old rule back, goes
  // through.
  plan().fail_nth(FwOp::AddRule, 1, 0x80070057);
  const auto result = fw_->replace_rule("b", rule_named("b", "80"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "add_rule: injected fault");
  EXPECT_EQ(result.error().details, (json::Value{{"hresult", "0x80070057"}}));
  // The old rule is back (at the end: the firewall appends), the new one absent.
  EXPECT_EQ(names_of(*fw_), (std::vector<std::string>{"a", "c", "b"}));
  // The name alone would not tell the two apart, as both are "b"; the missing ports show that this
  // is the old rule.
  EXPECT_EQ((*fw_->list_rules())[2], rule_named("b"));
}

TEST_F(DefaultsTest, ReplaceRestoresOnlyWhatTheRemovalTook) {
  // The firewall removes by exact name: "B" stays and must not be added a second time.
  ASSERT_TRUE(fw_->inner().add_rule(rule_named("B")));
  ASSERT_TRUE(fw_->inner().add_rule(rule_named("b", "1")));
  plan().fail_nth(FwOp::AddRule, 1);
  ASSERT_FALSE(fw_->replace_rule("b", rule_named("b", "80")));
  // The loose search finds b, B and b with port 1. The removal takes the two named exactly "b",
  // the second listing still holds B, and so the difference is those two, appended after B in
  // their listed order.
  EXPECT_EQ(names_of(*fw_), (std::vector<std::string>{"a", "c", "B", "b", "b"}));
  const auto rules = *fw_->list_rules();
  EXPECT_EQ(rules[3], rule_named("b"));
  EXPECT_EQ(rules[4], rule_named("b", "1"));
}

TEST_F(DefaultsTest, ReplaceRefusesWhenTheRulesCannotBeListed) {
  // Fails the first listing alone, so that names_of can still list the rules below.
  plan().fail_nth(FwOp::ListRules, 1);
  ASSERT_FALSE(fw_->replace_rule("b", rule_named("b", "80")));
  EXPECT_EQ(plan().calls(FwOp::RemoveRule), 0u);
  EXPECT_EQ(names_of(*fw_), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DefaultsTest, ReplaceWhoseAddAndRestoreFailGivesTheAddError) {
  plan().fail_every(FwOp::AddRule);
  const auto result = fw_->replace_rule("b", rule_named("b", "80"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "add_rule: injected fault");
  // The failed restore leaves "b" lost, yet the caller gets the error of the first add, not one
  // from the restore.
  EXPECT_EQ(names_of(*fw_), (std::vector<std::string>{"a", "c"}));
}

TEST(FaultPlan, FailsTheNthOrEveryCallAndCounts) {
  auto fw = FaultyFirewall(std::make_unique<ListFirewall>());
  auto& plan = *fw.plan();
  plan.fail_nth(FwOp::ReadPolicies, 2);
  EXPECT_TRUE(fw.read_policies().has_value());
  const auto second = fw.read_policies();
  ASSERT_FALSE(second.has_value());
  // The fault was armed without a code, so the error carries the plan's default one.
  EXPECT_EQ(second.error().details, (json::Value{{"hresult", "0x80004005"}}));
  EXPECT_TRUE(fw.read_policies().has_value());
  // Calls are counted whether they fail or not: three calls, of which the second failed.
  EXPECT_EQ(plan.calls(FwOp::ReadPolicies), 3u);
  EXPECT_EQ(plan.failures(FwOp::ReadPolicies), 1u);

  plan.fail_every(FwOp::WritePolicies);
  model::NetworkPolicy p;
  EXPECT_FALSE(fw.write_policies(p).has_value());
  EXPECT_FALSE(fw.write_policies(p).has_value());
  plan.clear(FwOp::WritePolicies);
  EXPECT_TRUE(fw.write_policies(p).has_value());

  plan.fail_every(FwOp::SetEnabledMatching);
  EXPECT_FALSE(fw.set_enabled_matching(rule_named("x"), false).has_value());
  plan.fail_every(FwOp::ReplaceRule);
  EXPECT_FALSE(fw.replace_rule("x", rule_named("x")).has_value());
  EXPECT_EQ(plan.calls(FwOp::ListRules), 0u);  // refused before reaching anything
  plan.clear_all();
  // No rule is named "x", so the removal has nothing to take and succeeds, and the replacement
  // amounts to an add.
  EXPECT_TRUE(fw.replace_rule("x", rule_named("x")).has_value());
  EXPECT_EQ(fw.name(), "list");
}

TEST(UnavailableEvents, ReportsItsReasonAndRefusesPolicyChanges) {
  UnavailableEvents events("block events disabled by configuration");
  // Asks twice because status must hand out a copy of the reason; moving it out would leave the
  // second answer without it.
  for (int i = 0; i < 2; ++i) {
    const auto s = events.status();
    EXPECT_FALSE(s.available);
    EXPECT_EQ(s.reason, "block events disabled by configuration");
  }
  EXPECT_TRUE(events.drain().empty());
  EXPECT_EQ(events.audit_policy_state(), AuditPolicyState::Undetermined);
  EXPECT_EQ(static_cast<int>(events.audit_policy_state()), 2);
  for (const bool on : {true, false}) {
    const auto r = events.set_audit_policy(on);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, api::ErrorCode::Unsupported);
    EXPECT_EQ(r.error().message, "this event source cannot change the audit policy");
    EXPECT_TRUE(r.error().details.is_null());
  }
}

class RecordingSink : public AlertSink {
 public:
  // The sinks share the caller's log by reference, so it has to outlive them; the order of its
  // entries is the order of the calls across sinks.
  RecordingSink(std::string tag, std::vector<std::string>& log) : tag_(std::move(tag)), log_(log) {}
  void alert(const model::Alert& a) override { log_.push_back(tag_ + ":" + a.message); }

 private:
  std::string tag_;
  std::vector<std::string>& log_;
};

TEST(AlertFanout, PassesEachAlertToEverySinkInOrder) {
  model::Alert a;
  a.message = "m1";
  AlertFanout empty;
  empty.alert(a);  // nothing to reach; must simply return

  std::vector<std::string> log;
  std::vector<std::unique_ptr<AlertSink>> sinks;
  sinks.push_back(std::make_unique<RecordingSink>("log", log));
  sinks.push_back(std::make_unique<RecordingSink>("eventlog", log));
  AlertFanout fanout(std::move(sinks));
  fanout.alert(a);
  // Changing the same alert does not touch the earlier entries, since the sink stored its text as
  // a new string.
  a.message = "m2";
  fanout.alert(a);
  EXPECT_EQ(log, (std::vector<std::string>{"log:m1", "eventlog:m1", "log:m2", "eventlog:m2"}));
}

}  // namespace
}  // namespace kesp::core::backend
