/*
 * Runs the journal over an in-memory firewall, with a layer in between that fails chosen
 * operations on demand. Each test starts a recording, changes the firewall through the journal and
 * then reads the firewall's state directly, past both the journal and the fault layer. That keeps
 * what the journal reports apart from what the firewall really holds. Undo is checked both when
 * every change can be taken back and when one operation keeps failing.
 */
#include "core/engine/firewall_journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/backend/testing/faulty_firewall.hpp"
#include "core/memory/memory_firewall.hpp"

namespace kesp::core::engine {
namespace {

using backend::testing::FaultPlan;
using backend::testing::FwOp;

// The name of a rule of kesp's.
std::string k(std::string_view label) { return "kesp: " + std::string(label); }

// Two calls with the same label differ in nothing but the enabled flag, which the comparisons
// below rely on.
model::FwRule rule(std::string_view label, bool enabled = true) {
  model::FwRule r;
  r.name = k(label);
  r.grouping = "kesp";
  r.enabled = enabled;
  return r;
}

// The test keeps its own handles to the state and the fault plan after the journal takes the
// firewall. Both must be declared before `journal`, whose initializer uses them.
struct Journaled {
  std::shared_ptr<memory::MemoryFirewallState> fw = std::make_shared<memory::MemoryFirewallState>();
  std::shared_ptr<FaultPlan> plan = std::make_shared<FaultPlan>();
  FirewallJournal journal{std::make_unique<backend::testing::FaultyFirewall>(
      std::make_unique<memory::MemoryFirewall>(fw), plan)};

  Journaled() {
    memory::MemoryFirewall defaults;
    fw->held_policies = defaults.state()->policies();
    // "b" and "B" differ only in case, so a removal of "b" meets a second candidate by name. "c"
    // starts disabled so that the enable case has something to switch.
    fw->held_rules() = {rule("a"), rule("b"), rule("B"), rule("c", false)};
  }
};

// Every kind of change, taken back, leaves the firewall exactly as it was (order aside: what
// comes back is added at the end); before that, the listings shown as before the changes are
// what it was.
TEST(FirewallJournal, UndoPutsBackEveryKindOfChange) {
  struct Case {
    const char* what;
    // The lambdas return void because the ASSERT macros leave the enclosing function with a plain
    // return. A failed one therefore ends only the change, and the loop goes on to its checks.
    std::function<void(FirewallJournal&)> change;
  };
  const std::vector<Case> cases = {
      {"add", [](FirewallJournal& j) { ASSERT_TRUE(j.add_rule(rule("new"))); }},
      {"remove", [](FirewallJournal& j) { ASSERT_TRUE(j.remove_rule(k("a"))); }},
      {"remove of a name nobody has",
       [](FirewallJournal& j) { ASSERT_TRUE(j.remove_rule(k("z"))); }},
      {"remove where another spelling exists",
       [](FirewallJournal& j) { ASSERT_TRUE(j.remove_rule(k("b"))); }},
      {"batch remove",
       [](FirewallJournal& j) {
         // Nobody has "zz", and the batch must still report success for it, as the single removal
         // of "z" does.
         const std::vector<std::string> names = {k("a"), k("c"), k("zz")};
         for (const auto& st : j.remove_rules(names)) ASSERT_TRUE(st);
       }},
      {"replace under the same name",
       [](FirewallJournal& j) { ASSERT_TRUE(j.replace_rule(k("a"), rule("a", false))); }},
      {"replace under a new name",
       [](FirewallJournal& j) { ASSERT_TRUE(j.replace_rule(k("a"), rule("renamed"))); }},
      {"replace of a name nobody has",
       [](FirewallJournal& j) { ASSERT_TRUE(j.replace_rule(k("z"), rule("z"))); }},
      {"enable",
       [](FirewallJournal& j) { ASSERT_EQ(j.set_enabled_matching(rule("c", false), true), 1U); }},
      {"policy",
       [](FirewallJournal& j) {
         auto policies = j.read_policies();
         ASSERT_TRUE(policies);
         model::NetworkPolicy p = policies->at(1);
         p.firewall_enabled = !p.firewall_enabled;
         p.default_outbound_action = model::Action::Block;
         ASSERT_TRUE(j.write_policies(p));
       }},
      {"several in a row",
       [](FirewallJournal& j) {
         // Leaves "b", "B", "c" and a disabled "a". Undo has to run newest first here: the
         // disabled "a" must go before the enabled one returns, because removal goes by name and
         // could not tell the two apart.
         ASSERT_TRUE(j.add_rule(rule("n1")));
         ASSERT_TRUE(j.replace_rule(k("n1"), rule("n2")));
         ASSERT_TRUE(j.remove_rule(k("a")));
         ASSERT_TRUE(j.remove_rule(k("n2")));
         ASSERT_TRUE(j.add_rule(rule("a", false)));
       }},
      {"added and removed again",
       [](FirewallJournal& j) {
         ASSERT_TRUE(j.add_rule(rule("brief")));
         ASSERT_TRUE(j.remove_rule(k("brief")));
       }},
      {"removed and put back as it was",
       [](FirewallJournal& j) {
         // The firewall ends up holding the same rules as at the start, yet two changes are
         // remembered, and taking both back must not leave "c" missing or doubled.
         ASSERT_TRUE(j.remove_rule(k("c")));
         ASSERT_TRUE(j.add_rule(rule("c", false)));
       }},
  };
  // Orders by name, then disabled before enabled. Rules that still tie are equal here, so
  // comparing two sorted lists ignores order but still notices a lost or extra copy.
  const auto sorted = [](std::vector<model::FwRule> rules) {
    std::sort(rules.begin(), rules.end(), [](const auto& x, const auto& y) {
      return x.name < y.name || (x.name == y.name && x.enabled < y.enabled);
    });
    return rules;
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps one case's changes out of the next.
    Journaled j;
    const auto rules_before = sorted(j.fw->rules());
    const auto policies_before = j.fw->policies();
    j.journal.record();
    c.change(j.journal);
    // Shown as before while the changes wait, and as they are once that ends.
    const auto rules_now = sorted(j.fw->rules());
    j.journal.show_before(true);
    EXPECT_EQ(sorted(*j.journal.list_rules()), rules_before) << c.what;
    EXPECT_EQ(*j.journal.read_policies(), policies_before) << c.what;
    j.journal.show_before(false);
    EXPECT_EQ(sorted(*j.journal.list_rules()), rules_now) << c.what;
    EXPECT_TRUE(j.journal.undo().empty()) << c.what;
    EXPECT_EQ(sorted(j.fw->rules()), rules_before) << c.what;
    EXPECT_EQ(j.fw->policies(), policies_before) << c.what;
    EXPECT_FALSE(j.journal.recording()) << c.what;
  }
}

TEST(FirewallJournal, ForgetKeepsTheChangesAndOutsideARecordingNothingIsKept) {
  Journaled j;
  ASSERT_TRUE(j.journal.add_rule(rule("before")));  // not recording
  j.journal.record();
  ASSERT_TRUE(j.journal.add_rule(rule("kept")));
  EXPECT_FALSE(j.journal.empty());
  j.journal.forget();
  // Nothing is remembered any more, so undo has no work and no failures to report, and both added
  // rules stay.
  EXPECT_TRUE(j.journal.undo().empty());
  const auto names = j.fw->rules();
  EXPECT_EQ(
      std::count_if(names.begin(), names.end(),
                    [](const auto& r) { return r.name == k("kept") || r.name == k("before"); }),
      2);
}

TEST(FirewallJournal, ARemovalThatCannotBeListedFirstDoesNotHappen) {
  Journaled j;
  j.journal.record();
  // A removal or replacement being recorded needs a listing first, to know what it takes away.
  // Without one it must be refused, or it could not be undone.
  j.plan->fail_every(FwOp::ListRules);
  EXPECT_FALSE(j.journal.remove_rule(k("a")));
  EXPECT_FALSE(j.journal.replace_rule(k("a"), rule("x")));
  j.plan->clear_all();
  EXPECT_EQ(j.fw->rules().size(), 4U);
  EXPECT_TRUE(j.journal.empty());
}

TEST(FirewallJournal, WhatCannotBeTakenBackIsNamedAndTheRestStillIs) {
  Journaled j;
  j.journal.record();
  ASSERT_TRUE(j.journal.add_rule(rule("stays")));
  ASSERT_TRUE(j.journal.remove_rule(k("a")));
  // Set only after both changes are made, so that undo alone meets the fault. It puts "a" back
  // first, as the newest change, and then fails to remove "stays".
  j.plan->fail_every(FwOp::RemoveRule);
  const auto failed = j.journal.undo();
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0], "rule 'kesp: stays' stayed in the firewall: remove_rule: injected fault");
  const auto rules = j.fw->rules();
  EXPECT_EQ(
      std::count_if(rules.begin(), rules.end(), [](const auto& r) { return r.name == k("a"); }), 1);

  Journaled other;
  other.journal.record();
  ASSERT_TRUE(other.journal.remove_rule(k("a")));
  // The opposite direction: the removed rule cannot be added again, so the text names a missing
  // rule instead of one that stayed.
  other.plan->fail_every(FwOp::AddRule);
  EXPECT_EQ(other.journal.undo(),
            std::vector<std::string>{"rule 'kesp: a' is missing from the firewall: "
                                     "add_rule: injected fault"});
}

}  // namespace
}  // namespace kesp::core::engine
