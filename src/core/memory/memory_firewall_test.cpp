/*
 * Drives the in-memory firewall through its own calls and compares the listings it hands back with
 * the expected rules, so order, count and content are checked from outside. Many tests start from
 * a seeded firewall, whose three rules hold indexes 0 to 2, so a rule added later shows up at
 * index 3. The two helpers build rules whose group, not name, decides which removal call takes
 * them. The shared state is reached directly only where a test needs a second handle or an unusual
 * set of policies.
 */
#include "core/memory/memory_firewall.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/backend/rule_tags.hpp"
#include "core/json/value.hpp"

namespace kesp::core::memory {
namespace {

using model::Action;
using model::Direction;
using model::FwRule;
using model::NetworkKind;
using model::NetworkPolicy;

// The group "g" makes this another program's rule. A test that wants one of kesp's has to set the
// group itself or use `kesp_rule`.
FwRule rule_named(std::string name) {
  FwRule r;
  r.name = std::move(name);
  r.grouping = "g";
  return r;
}

// The name gets the "kesp: " prefix whatever the group is. With the group "Other Vendor" the
// result looks like kesp's by name but belongs to the other side for the removals.
FwRule kesp_rule(std::string_view label, std::string grouping = "kesp") {
  FwRule r = rule_named("kesp: " + std::string(label));
  r.grouping = std::move(grouping);
  return r;
}

TEST(MemoryFirewall, NewHoldsNoRulesAndThreeOpenOutboundPolicies) {
  MemoryFirewall fw;
  EXPECT_EQ(fw.name(), "memory");
  EXPECT_TRUE(fw.list_rules()->empty());
  // Vectors compare position by position, so the order domain, private, public is checked along
  // with the values.
  const std::vector<NetworkPolicy> expected = {
      {NetworkKind::Domain, true, Action::Block, Action::Allow},
      {NetworkKind::Private, true, Action::Block, Action::Allow},
      {NetworkKind::Public, true, Action::Block, Action::Allow},
  };
  EXPECT_EQ(*fw.read_policies(), expected);
}

TEST(MemoryFirewall, SeededListsThreeForeignRulesInOrder) {
  const auto fw = MemoryFirewall::seeded();
  const auto rules = *fw->list_rules();
  ASSERT_EQ(rules.size(), 3u);

  EXPECT_EQ(rules[0].name, "Core Networking - DNS (UDP-Out)");
  EXPECT_EQ(rules[0].grouping, "@FirewallAPI.dll,-25000");
  EXPECT_EQ(rules[0].application, "%SystemRoot%\\system32\\svchost.exe");
  EXPECT_EQ(rules[0].direction, Direction::Out);
  EXPECT_EQ(rules[0].action, Action::Allow);
  EXPECT_EQ(rules[0].remote_addresses, "");

  EXPECT_EQ(rules[1].name, "Firefox (C:\\Program Files\\Mozilla Firefox)");
  EXPECT_EQ(rules[1].grouping, "");
  EXPECT_EQ(rules[1].application, "C:\\Program Files\\Mozilla Firefox\\firefox.exe");
  EXPECT_EQ(rules[1].direction, Direction::In);
  EXPECT_EQ(rules[1].action, Action::Allow);

  EXPECT_EQ(rules[2].name, "Block Telemetry");
  EXPECT_EQ(rules[2].grouping, "Custom");
  EXPECT_FALSE(rules[2].application.has_value());
  EXPECT_EQ(rules[2].direction, Direction::Out);
  EXPECT_EQ(rules[2].action, Action::Block);
  EXPECT_EQ(rules[2].remote_addresses, "203.0.113.0/24");

  // The fields in which the three rules agree are checked in one loop. The last check prints the
  // name, since its own text would not tell which rule failed.
  for (const auto& r : rules) {
    EXPECT_EQ(r.description, "");
    EXPECT_FALSE(r.service.has_value());
    EXPECT_EQ(r.protocol, 256);
    EXPECT_EQ(r.local_ports, "");
    EXPECT_EQ(r.remote_ports, "");
    EXPECT_TRUE(r.enabled);
    EXPECT_EQ(r.profiles, 0x7fffffff);
    EXPECT_FALSE(backend::is_kesp_managed(r)) << r.name;
  }
}

// Golden values computed outside this code base (FNV-1a 64 over the fields joined by 0x1F), so
// a change of the byte layout, which would orphan stored guard records, shows here.
TEST(MemoryFirewall, SeededRulesHavePinnedIdentities) {
  struct Golden {
    std::string foreign_id;
    std::string fingerprint_enabled;
    std::string fingerprint_disabled;
  };
  const std::vector<Golden> golden = {
      {"foreign:961dc023fb92ff4a", "7783bc4dcb75d0e7", "d4e7519f0a09ae6c"},
      {"foreign:090b1413959a0b1f", "ffbcd847ca14b658", "ffa0d13ac95ad6b3"},
      {"foreign:6069546fefc3f6b3", "ab2e1c6f0401de14", "713e8edb268f722f"},
  };
  const auto rules = *MemoryFirewall::seeded()->list_rules();
  // Stops the test on a wrong count, so the loop below cannot index past the end of `golden`.
  ASSERT_EQ(rules.size(), golden.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(backend::foreign_fingerprint(rules[i]), golden[i].foreign_id) << i;
    EXPECT_EQ(rules[i].fingerprint(), golden[i].fingerprint_enabled) << i;
    // The same rule is hashed again switched off. The fingerprint covers the enabled flag and must
    // change, while the foreign id must stay, so that a rule is still recognised after it is
    // switched off.
    FwRule off = rules[i];
    off.enabled = false;
    EXPECT_EQ(off.fingerprint(), golden[i].fingerprint_disabled) << i;
    EXPECT_EQ(backend::foreign_fingerprint(off), golden[i].foreign_id) << i;
  }
}

// A '|' in any one of the three fields is enough to refuse the rule. The message shows the rule's
// name even when the pipe is in another field: a pipe in the description of "d" is reported as a
// failure to add 'd'.
TEST(MemoryFirewall, RefusesPipesInNameDescriptionOrGrouping) {
  struct Case {
    FwRule rule;
    std::string name_in_message;
  };
  FwRule in_name = rule_named("a|b");
  FwRule in_description = rule_named("d");
  in_description.description = "x|y";
  FwRule in_grouping = rule_named("g");
  in_grouping.grouping = "grp|1";
  // Three bad fields still give a single error, in the same words as one bad field.
  FwRule everywhere = rule_named("n|1");
  everywhere.description = "|";
  everywhere.grouping = "|";
  for (const auto& [rule, shown] : std::vector<Case>{
           {in_name, "a|b"}, {in_description, "d"}, {in_grouping, "g"}, {everywhere, "n|1"}}) {
    // A new firewall for each case, so the empty listing at the end speaks for this rule alone.
    MemoryFirewall fw;
    const auto r = fw.add_rule(rule);
    // Ends the test on an unexpected success, so `error()` is read only from a failed result.
    ASSERT_FALSE(r.has_value()) << shown;
    EXPECT_EQ(r.error().code, api::ErrorCode::Backend);
    EXPECT_EQ(r.error().message,
              "cannot add rule '" + shown + "': invalid parameter ('|' is not allowed)");
    EXPECT_EQ(r.error().details, (json::Value{{"hresult", "0x80070057"}}));
    EXPECT_TRUE(fw.list_rules()->empty());
  }

  MemoryFirewall fw;
  // The addresses and the application are outside the check: a rule with pipes in both is accepted
  // and held.
  FwRule pipe_in_addresses = rule_named("ok");
  pipe_in_addresses.remote_addresses = "1.2.3.4|5.6.7.8";
  pipe_in_addresses.application = "a|b";
  EXPECT_TRUE(fw.add_rule(pipe_in_addresses).has_value());
  EXPECT_EQ(fw.list_rules()->size(), 1u);
}

// The firewall does not merge equal rules. Adding the same rule twice to the three seeded ones
// gives five, and one removal by name takes both copies and leaves the three as they were.
TEST(MemoryFirewall, AddsDuplicatesAndRemovesEveryExactName) {
  const auto fw = MemoryFirewall::seeded();
  const FwRule r = kesp_rule("twice");
  ASSERT_TRUE(fw->add_rule(r));
  ASSERT_TRUE(fw->add_rule(r));
  EXPECT_EQ(fw->list_rules()->size(), 5u);

  ASSERT_TRUE(fw->remove_rule(r.name));
  auto rules = *fw->list_rules();
  EXPECT_EQ(rules, *MemoryFirewall::seeded()->list_rules());
  // Removing a name that is no longer held is a success, not an error.
  EXPECT_TRUE(fw->remove_rule(r.name).has_value());

  // Other programs' rules go as their program removes them, by the same exact name.
  EXPECT_TRUE(fw->remove_foreign_rule("block telemetry").has_value());
  // The lower-case name matched nothing, so the call succeeded and all three rules are still
  // there.
  EXPECT_EQ(fw->list_rules()->size(), 3u);

  // The others keep their order.
  ASSERT_TRUE(fw->remove_foreign_rule("Firefox (C:\\Program Files\\Mozilla Firefox)"));
  rules = *fw->list_rules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].name, "Core Networking - DNS (UDP-Out)");
  EXPECT_EQ(rules[1].name, "Block Telemetry");
}

// A removal of kesp's rule leaves another program's rule of the same name, and a removal for
// that program leaves kesp's: kesp's group is compared without regard to case.
TEST(MemoryFirewall, EachRemovalTakesOnlyItsOwnSideOfASharedName) {
  // These three rules share one name, so only the group can tell them apart.
  const FwRule own = kesp_rule("web-set [a9d0fbee]");
  const FwRule upper = kesp_rule("web-set [a9d0fbee]", "KESP");
  const FwRule other = kesp_rule("web-set [a9d0fbee]", "Other Vendor");
  const FwRule leftover = rule_named(std::string(backend::kRemovingPrefix) + "x");
  // Same name as `leftover`, but in the group "kesp-test", which `remove_rule` also takes as
  // kesp's; the copy in group "g" stays.
  FwRule kesp_leftover = leftover;
  kesp_leftover.grouping = "kesp-test";
  struct Case {
    const char* what;
    bool foreign;
    std::string name;
    std::vector<FwRule> left;
  };
  // Each `left` is the five rules in the order added, less those the call takes. The first case
  // drops `own` and `upper` and leaves three; the other two drop one rule each and leave four.
  const std::vector<Case> cases = {
      {"kesp's", false, own.name, {other, leftover, kesp_leftover}},
      {"the other program's", true, own.name, {own, upper, leftover, kesp_leftover}},
      {"what a cut-off removal left", false, leftover.name, {own, upper, other, leftover}},
  };
  for (const auto& c : cases) {
    MemoryFirewall fw;
    for (const auto& r : {own, upper, other, leftover, kesp_leftover}) ASSERT_TRUE(fw.add_rule(r));
    ASSERT_TRUE(c.foreign ? fw.remove_foreign_rule(c.name) : fw.remove_rule(c.name)) << c.what;
    EXPECT_EQ(*fw.list_rules(), c.left) << c.what;
  }
}

// Rules are found by the fingerprint of the rule passed in, which covers the enabled flag. A copy
// read before a change therefore matches nothing after it, and the count returned is the only sign
// of that: the call still succeeds with 0.
TEST(MemoryFirewall, SetEnabledMatchingUsesTheHeldFingerprint) {
  const auto fw = MemoryFirewall::seeded();
  const FwRule telemetry = (*fw->list_rules())[2];

  EXPECT_EQ(*fw->set_enabled_matching(telemetry, false), 1u);
  const FwRule now = (*fw->list_rules())[2];
  EXPECT_FALSE(now.enabled);
  EXPECT_EQ(*fw->set_enabled_matching(telemetry, false), 0u);  // outdated
  // `now` was read after the change, so its fingerprint matches the held rule and switches it on
  // again.
  EXPECT_EQ(*fw->set_enabled_matching(now, true), 1u);
  EXPECT_TRUE((*fw->list_rules())[2].enabled);

  FwRule absent = rule_named("not held");
  EXPECT_EQ(*fw->set_enabled_matching(absent, false), 0u);

  // The seeded rule is enabled again, so this second copy has the same fingerprint and one call
  // changes both.
  ASSERT_TRUE(fw->add_rule(telemetry));
  EXPECT_EQ(*fw->set_enabled_matching(telemetry, false), 2u);
  EXPECT_EQ(*fw->set_enabled_matching(telemetry, false), 0u);
  // The description is not part of the fingerprint.
  FwRule redescribed = (*fw->list_rules())[2];
  redescribed.description = "other";
  // Both switched-off copies, at indexes 2 and 3, match in spite of the new description.
  EXPECT_EQ(*fw->set_enabled_matching(redescribed, true), 2u);
}

// A refused replacement must leave the listing exactly as it was; an accepted one must not leave
// the old rule beside the new one.
TEST(MemoryFirewall, ReplaceChecksTheNewRuleBeforeRemoving) {
  const auto fw = MemoryFirewall::seeded();
  const auto before = *fw->list_rules();
  FwRule bad = rule_named("Block Telemetry");
  bad.description = "a|b";
  const auto r = fw->replace_rule("Block Telemetry", bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "cannot add rule 'Block Telemetry': invalid parameter ('|' is not allowed)");
  EXPECT_EQ(*fw->list_rules(), before);

  const FwRule own = kesp_rule("dns");
  ASSERT_TRUE(fw->add_rule(own));
  FwRule good = own;
  good.remote_ports = "53";
  ASSERT_TRUE(fw->replace_rule(own.name, good));
  const auto after = *fw->list_rules();
  // Three seeded rules and the new one: with the old "kesp: dns" still held there would be five.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3], good);
}

TEST(MemoryFirewall, WritePoliciesChangesOnlyTheNamedNetwork) {
  MemoryFirewall fw;
  ASSERT_TRUE(fw.write_policies({NetworkKind::Private, false, Action::Allow, Action::Allow}));
  const std::vector<NetworkPolicy> expected = {
      {NetworkKind::Domain, true, Action::Block, Action::Allow},
      {NetworkKind::Private, false, Action::Allow, Action::Allow},
      {NetworkKind::Public, true, Action::Block, Action::Allow},
  };
  EXPECT_EQ(*fw.read_policies(), expected);

  // A network the firewall does not hold changes nothing.
  auto state = std::make_shared<MemoryFirewallState>();
  // The state is filled before a firewall is put on it, and holds the domain policy alone.
  state->held_policies = {{NetworkKind::Domain, true, Action::Block, Action::Allow}};
  MemoryFirewall partial(state);
  // Writing the public policy succeeds but adds no entry, so the size below stays 1.
  ASSERT_TRUE(partial.write_policies({NetworkKind::Public, false, Action::Allow, Action::Allow}));
  EXPECT_EQ(*partial.read_policies(), state->policies());
  EXPECT_EQ(state->policies().size(), 1u);
}

TEST(MemoryFirewall, HandlesShareOneStateAndHandOutCopies) {
  const auto fw = MemoryFirewall::seeded();
  // Built on the first firewall's state, so it starts with the same three rules, and a rule added
  // through it is the fourth for both.
  MemoryFirewall second(fw->state());
  ASSERT_TRUE(second.add_rule(rule_named("via second")));
  EXPECT_EQ(fw->list_rules()->size(), 4u);

  // Changing the returned listing must not reach the held rules, so a fresh listing still shows
  // the first rule enabled.
  auto copy = *fw->list_rules();
  copy[0].enabled = false;
  EXPECT_TRUE((*fw->list_rules())[0].enabled);
}

}  // namespace
}  // namespace kesp::core::memory
