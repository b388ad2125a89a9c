/*
 * Exercises the guard's bookkeeping directly on a GuardState, with no engine, dispatcher or
 * firewall. Each diff call takes the whole current rule list, updates the state in place and
 * returns only what that pass newly trusted or found pending. State carries over between calls in
 * a test, so their order matters: later expectations rest on the accepted and pending entries left
 * by earlier passes. The remaining tests cover the helpers that keep the accepted list, where a
 * fingerprint appears once per accepted copy.
 */
#include "core/engine/guard/guard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/json/writer.hpp"

namespace kesp::core::engine::guard {
namespace {

// All other fields are fixed, so equal arguments give equal fingerprints. Changing only the
// enabled flag gives a different one, which the test of disabled records depends on.
model::FwRule rule(std::string name, std::string group = "Other", bool enabled = true) {
  model::FwRule r;
  r.name = std::move(name);
  r.grouping = std::move(group);
  r.direction = model::Direction::In;
  r.action = model::Action::Allow;
  r.protocol = 6;
  r.local_ports = "8080";
  r.enabled = enabled;
  return r;
}

// Two different times let a test tell a kept first sighting from one overwritten by a later pass.
const time::Timestamp kNow = time::Timestamp::from_civil(2025, 3, 1);
const time::Timestamp kLater = time::Timestamp::from_civil(2025, 3, 2);

TEST(GuardDiff, CountsRulesPerFingerprintAgainstTheAcceptedCopies) {
  model::GuardState g;
  const auto a = rule("a");
  // Two accepted copies of a, and now three rules carry it: one waits.
  accept_copies(g.accepted, a.fingerprint(), 2);
  auto out = diff(g, {a, a, a}, kNow);
  // Three rules less two accepted copies leaves one waiting, so the record counts the surplus and
  // not all rules with that fingerprint.
  ASSERT_EQ(out.new_pending.size(), 1u);
  EXPECT_EQ(out.new_pending[0].count, 1u);
  EXPECT_EQ(g.accepted, std::vector<std::string>(2, a.fingerprint()));
  ASSERT_EQ(g.pending.size(), 1u);
  EXPECT_EQ(g.pending[0].first_seen, kNow);

  // One of them removed: the surplus is covered and the record goes.
  out = diff(g, {a, a}, kLater);
  EXPECT_TRUE(out.new_pending.empty());
  EXPECT_TRUE(g.pending.empty());

  // Two identical new rules make one record of count 2; a later pass keeps its first sighting.
  const auto b = rule("b");
  out = diff(g, {a, a, b, b}, kNow);
  ASSERT_EQ(g.pending.size(), 1u);
  EXPECT_EQ(g.pending[0].count, 2u);
  out = diff(g, {a, a, b, b, b}, kLater);
  // A third copy raises the existing record from 2 to 3 but is not reported as new.
  EXPECT_TRUE(out.new_pending.empty());
  EXPECT_EQ(g.pending[0].count, 3u);
  EXPECT_EQ(g.pending[0].first_seen, kNow);

  // Rules that are gone leave no accepted entries behind.
  out = diff(g, {b}, kLater);
  EXPECT_TRUE(g.accepted.empty());
}

TEST(GuardDiff, TrustedGroupsIgnoreAsciiCaseButNeverTrustAnEmptyGroup) {
  model::GuardState g;
  // The empty name is put straight into the state, past normalize_trusted_groups, which would drop
  // it. So diff itself must refuse to match it.
  g.trusted_groups = {"Backup Tools", ""};
  const auto trusted = rule("t", "BACKUP tools");
  const auto blank = rule("blank", "");
  // Begins with a trusted name but is longer: the whole group name has to match.
  const auto other = rule("o", "Backup Tools 2");
  auto out = diff(g, {trusted, blank, other}, kNow);
  ASSERT_EQ(out.trusted.size(), 1u);
  EXPECT_EQ(out.trusted[0].name, "t");
  ASSERT_EQ(out.new_pending.size(), 2u);
  EXPECT_EQ(out.new_pending[0].rule.name, "blank");
  EXPECT_EQ(out.new_pending[1].rule.name, "o");
  EXPECT_EQ(g.accepted, std::vector<std::string>{trusted.fingerprint()});
}

TEST(GuardDiff, NewRecordsComeByNameAfterTheOldOnesAndTheAcceptedListStaysSorted) {
  model::GuardState g;
  (void)diff(g, {rule("m")}, kNow);
  auto out = diff(g, {rule("z"), rule("m"), rule("c"), rule("k")}, kLater);
  std::vector<std::string> names;
  names.reserve(g.pending.size());
  for (const auto& p : g.pending) names.push_back(p.rule.name);
  // "m" keeps its place from the first pass; the three new ones follow by name, whatever their
  // order in the rule list.
  EXPECT_EQ(names, (std::vector<std::string>{"m", "c", "k", "z"}));
  ASSERT_EQ(out.new_pending.size(), 3u);

  g.trusted_groups = {"other"};
  out = diff(g, {rule("z"), rule("m"), rule("c"), rule("k"), rule("c", "x")}, kLater);
  // Trusting "other" also settles the four rules already pending in group "Other"; their records
  // go and their fingerprints are accepted.
  EXPECT_EQ(out.trusted.size(), 4u);
  EXPECT_TRUE(std::is_sorted(g.accepted.begin(), g.accepted.end()));
  ASSERT_EQ(g.pending.size(), 1u);  // only the rule outside the trusted group waits
}

TEST(GuardDiff, DisabledRecordsStayWhileTheirDisabledRuleExists) {
  model::GuardState g;
  const auto off = rule("d", "Other", false);
  // Sets up a rule disabled through the guard: a disabled record plus an accepted copy of the
  // disabled fingerprint.
  g.disabled.push_back(model::GuardedRule{off.fingerprint(), off, 1, kNow});
  accept_copies(g.accepted, off.fingerprint(), 1);
  auto out = diff(g, {off}, kLater);
  EXPECT_TRUE(out.new_pending.empty());
  EXPECT_EQ(g.disabled.size(), 1u);
  // Enabled again outside kesp: the record goes and the enabled rule waits for review.
  out = diff(g, {rule("d")}, kLater);
  EXPECT_TRUE(g.disabled.empty());
  EXPECT_EQ(out.new_pending.size(), 1u);
}

TEST(GuardAccepted, CopiesAreAddedSortedAndDroppedUpToTheirNumber) {
  std::vector<std::string> acc = {"b", "d"};
  accept_copies(acc, "c", 0);
  EXPECT_EQ(acc, (std::vector<std::string>{"b", "d"}));
  accept_copies(acc, "c", 2);
  accept_copies(acc, "a", 1);
  EXPECT_EQ(acc, (std::vector<std::string>{"a", "b", "c", "c", "d"}));
  // Asking for more copies than exist removes the two there are and leaves the rest alone.
  drop_copies(acc, "c", 5);
  EXPECT_EQ(acc, (std::vector<std::string>{"a", "b", "d"}));
  // This list is not sorted, so dropping must not rely on order.
  acc = {"x", "a", "x", "x"};
  drop_copies(acc, "x", 2);
  EXPECT_EQ(acc, (std::vector<std::string>{"a", "x"}));

  model::GuardState g;
  g.pending.push_back(model::PendingRule{"f", rule("p"), 1, kNow});
  // Three rules give three entries although two are identical, and the old pending record is
  // cleared.
  reset_accepted(g, {rule("b"), rule("a"), rule("a")});
  EXPECT_EQ(g.accepted.size(), 3u);
  EXPECT_TRUE(std::is_sorted(g.accepted.begin(), g.accepted.end()));
  EXPECT_TRUE(g.pending.empty());
}

TEST(GuardDetails, KeysInOrderWithProtocolNumberAndNulls) {
  auto r = rule("n");
  // The any-protocol value is written as the plain number 256, while the application that was
  // never set appears as null.
  r.protocol = model::Protocol::kAnyNumber;
  r.service = "svc";
  EXPECT_EQ(json::dump(rule_details(r)),
            R"({"name":"n","group":"Other","program":null,"service":"svc","direction":"in",)"
            R"("action":"allow","protocol":256,"local_ports":"8080","remote_ports":"",)"
            R"("remote_addresses":"","enabled":true})");
  EXPECT_EQ(review_id("0123456789abcdef"), "review:0123456789abcdef");
}

}  // namespace
}  // namespace kesp::core::engine::guard
