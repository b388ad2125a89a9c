/*
 * Tests the canonical forms from the bottom up, then the rule comparison built on them. The list,
 * prefix and address tests fix the spellings that must agree or differ. The rule tests start from
 * one shared base rule: one rewrites its notation and expects a match, the other changes a single
 * field at a time and expects a mismatch.
 */
#include "core/engine/rule_equivalence.hpp"

#include <gtest/gtest.h>

namespace kesp::core::engine::fwrule {
namespace {

model::FwRule base_rule() {
  model::FwRule r;
  r.name = "kesp: App [12345678]";
  r.description = "Managed by kesp. kesp-id=x; source=manual";
  r.grouping = "kesp";
  r.application = "C:\\Program Files\\App\\app.exe";
  r.direction = model::Direction::Out;
  r.action = model::Action::Allow;
  r.protocol = 6;
  // The space after the comma and the two adjacent address blocks below are deliberate: the
  // notation test rewrites both in another form.
  r.local_ports = "80, 443";
  r.remote_addresses = "10.0.0.0/25,10.0.0.128/25";
  return r;
}

TEST(CanonicalList, SortsTrimsAndDropsAny) {
  EXPECT_EQ(canonical_list("443, 80"), canonical_list("80,443"));
  // The repeated 80 collapses, and 443 comes first because the character 4 sorts before 8.
  EXPECT_EQ(canonical_list("80,443,80"), "443,80");
  EXPECT_EQ(canonical_list(""), "");
  EXPECT_EQ(canonical_list(" * "), "");
  EXPECT_EQ(canonical_list("*, 80"), "80");
  EXPECT_EQ(canonical_list("LocalSubnet"), "localsubnet");
}

TEST(NormalizePrefix, FullLengthDroppedMasksInDecimal) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The suffixes that hold no readable number come back unchanged, while +024 loses its sign and
  // leading zero.
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"10.0.0.1/32", "10.0.0.1"},
      {"10.0.0.1/255.255.255.255", "10.0.0.1"},
      {"10.0.0.0/255.255.255.0", "10.0.0.0/24"},
      {"10.0.0.0/+024", "10.0.0.0/24"},
      {"fe80::1/128", "fe80::1"},
      {"fe80::/64", "fe80::/64"},
      {"10.0.0.0/", "10.0.0.0/"},
      {"10.0.0.0/+", "10.0.0.0/+"},
      {"10.0.0.0/-", "10.0.0.0/-"},
      {"10.0.0.0/abc", "10.0.0.0/abc"},
      {"10.0.0.0/99999999999", "10.0.0.0/99999999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_prefix(c.in), c.out) << c.in;
}

TEST(CanonicalAddresses, RangesMergedKeywordsAsList) {
  EXPECT_EQ(canonical_addresses("10.0.0.0/25,10.0.0.128/25"), canonical_addresses("10.0.0.0/24"));
  EXPECT_EQ(canonical_addresses("1.2.3.4,1.2.3.4"), canonical_addresses("1.2.3.4"));
  EXPECT_EQ(canonical_addresses("10.0.0.1/255.255.255.255"), canonical_addresses("10.0.0.1"));
  EXPECT_EQ(canonical_addresses("LocalSubnet"), canonical_addresses("localsubnet"));
  EXPECT_EQ(canonical_addresses("*"), canonical_addresses(""));
  EXPECT_NE(canonical_addresses("10.0.0.0/24"), canonical_addresses("10.0.0.0/23"));
}

TEST(Equivalent, IgnoresNamesAndNotation) {
  const model::FwRule a = base_rule();
  model::FwRule b = a;
  b.name = "other";
  b.description = "other";
  b.grouping = "other";
  b.profiles = 1;
  // Differs from the base path in slash direction, letter case and a "." segment, all of which the
  // program key has to even out.
  b.application = "c:/program files/APP/./app.exe";
  b.local_ports = "443,80";
  b.remote_addresses = "10.0.0.0/24";
  EXPECT_TRUE(equivalent(a, b));

  model::FwRule s1 = a;
  model::FwRule s2 = a;
  s1.service = "Dnscache";
  s2.service = "dnscache";
  EXPECT_TRUE(equivalent(s1, s2));

  model::FwRule any1 = a;
  model::FwRule any2 = a;
  any1.remote_ports = "";
  any2.remote_ports = "*";
  EXPECT_TRUE(equivalent(any1, any2));
}

TEST(Equivalent, EachComparedFieldCounts) {
  const model::FwRule a = base_rule();
  std::vector<std::pair<const char*, model::FwRule>> changed;
  // Each case copies the untouched base rule, so changes never add up and a failure points to the
  // one field named by its label.
  auto with = [&](const char* what, auto change) {
    model::FwRule b = a;
    change(b);
    changed.emplace_back(what, b);
  };
  with("application", [](model::FwRule& b) { b.application = "C:\\Other\\app.exe"; });
  with("application absent", [](model::FwRule& b) { b.application.reset(); });
  with("service", [](model::FwRule& b) { b.service = "Dnscache"; });
  with("direction", [](model::FwRule& b) { b.direction = model::Direction::In; });
  with("action", [](model::FwRule& b) { b.action = model::Action::Block; });
  with("protocol", [](model::FwRule& b) { b.protocol = 17; });
  with("local ports", [](model::FwRule& b) { b.local_ports = "80"; });
  with("remote ports", [](model::FwRule& b) { b.remote_ports = "53"; });
  // Keeps only the lower half of the base rule's addresses.
  with("remote addresses", [](model::FwRule& b) { b.remote_addresses = "10.0.0.0/25"; });
  // The base rule never sets this flag, so the case relies on a new rule being enabled by default.
  with("enabled", [](model::FwRule& b) { b.enabled = false; });
  for (const auto& [what, b] : changed) {
    // The label tells which case failed. Both argument orders are tried because the comparison
    // must be symmetric, also where only one side has a value.
    EXPECT_FALSE(equivalent(a, b)) << what;
    EXPECT_FALSE(equivalent(b, a)) << what;
  }
}

}  // namespace
}  // namespace kesp::core::engine::fwrule
