/*
 * Pins down the limits, exact messages and derived values of the list-source functions. The checks
 * run through one table of cases whose results refusal_of reduces to field and message. Ids,
 * schedule and UUIDs are compared with fixed values, and the address rules are built from
 * generated hosts so that the chunk borders at 1000 ranges can be hit exactly.
 */
#include "core/lists/sources.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backend/rule_tags.hpp"
#include "core/json/value.hpp"

namespace kesp::core::lists {
namespace {

// The two parts of an error that the case table compares.
struct Refusal {
  std::string field;
  std::string message;
};

// Gives none for an accepted status. When the error details carry no "field" the result has an
// empty one, so the comparison with the expected field fails instead of the lookup.
std::optional<Refusal> refusal_of(const Status& st) {
  if (st) return std::nullopt;
  const auto& d = st.error().details;
  return Refusal{d.is_object() && d.contains("field") ? d["field"].get<std::string>() : "",
                 st.error().message};
}

TEST(ListSourceRules, NameAddressKeyAndRetention) {
  const std::string name_msg =
      "name must have 1 to 80 characters, without '|' or control characters";
  const std::string spaces = "the address must not contain spaces or control characters";
  const std::string key_msg = "the key must have 1 to 200 printable characters without spaces";
  // For an accepted case the field is not compared and stays empty.
  struct Case {
    Status got;
    std::optional<std::string> message;  // none: accepted
    std::string field;
  };
  const std::string long_url = "https://example.org/" + std::string(2001 - 20, 'a');
  // Limits are tried from both sides where they matter: 200 and 201 key characters, 365 and 366
  // days. Some inputs break two rules to fix which one is reported, such as the address with both
  // user information and an empty host. The two backslash cases show that only the host is
  // searched for it, not the path.
  const std::vector<Case> cases = {
      {check_name("  My List  "), std::nullopt, ""},
      {check_name(std::string(81, 'a')), name_msg, "name"},
      {check_name("a\tb"), name_msg, "name"},
      {check_name("a|b"), name_msg, "name"},
      {check_name("   "), name_msg, "name"},
      {check_url("HTTPS://Example.org/x.txt"), std::nullopt, ""},
      {check_url("http://example.org/x"), "only https:// addresses are allowed", "url"},
      {check_url("https://user@:443/x"), "the address has no host", "url"},
      {check_url("https:///x"), "the address has no host", "url"},
      {check_url(long_url), spaces, "url"},
      {check_url("https://example.org/a b"), spaces, "url"},
      {check_url("https://user:pw@example.org/x"),
       "addresses with user information are not allowed", "url"},
      {check_url("https://example.org/{auth_key}/x?a=@"), std::nullopt, ""},
      {check_url("https://127.0.0.1\\evil:443/x"), "invalid host '127.0.0.1\\evil'", "url"},
      {check_url("https://example.org/a\\b"), std::nullopt, ""},
      {check_auth_key(std::string(200, 'k'), "https://a/x"), std::nullopt, ""},
      {check_auth_key(std::string(201, 'k'), "https://a/x"), key_msg, "auth_key"},
      {check_auth_key("a b", "https://a/x"), key_msg, "auth_key"},
      {check_auth_key("", "https://a/x"), key_msg, "auth_key"},
      {check_auth_key("a/b?c", "https://a/x"), std::nullopt, ""},  // sent as a header only
      {check_auth_key("a/b?c", "https://a/{auth_key}/x"),
       "the auth key contains characters not allowed in an address", "auth_key"},
      {check_auth_key("Az09-._~", "https://a/{auth_key}/x"), std::nullopt, ""},
      {check_keep_days(30, model::ListKind::Ip), "only hash lists can accumulate", "keep_days"},
      {check_keep_days(0, model::ListKind::Hash), "must be between 1 and 365", "keep_days"},
      {check_keep_days(366, model::ListKind::Hash), "must be between 1 and 365", "keep_days"},
      {check_keep_days(365, model::ListKind::Hash), std::nullopt, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto r = refusal_of(cases[i].got);
    if (!cases[i].message) {
      // The streamed text is evaluated only when the expectation fails, and then `r` holds a
      // value, so reading its message is valid.
      EXPECT_FALSE(r) << "case " << i << ": " << r->message;
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below read through `r` and must not run when it
    // is empty.
    ASSERT_TRUE(r) << "case " << i;
    EXPECT_EQ(r->message, *cases[i].message) << "case " << i;
    EXPECT_EQ(r->field, cases[i].field) << "case " << i;
    EXPECT_EQ(cases[i].got.error().code, api::ErrorCode::InvalidArgument);
  }
  // 80 letters outside ASCII are 80 characters, not 160 bytes' worth.
  std::string umlauts;
  for (int i = 0; i < 80; ++i) umlauts += "\xC3\xA4";
  EXPECT_TRUE(check_name(umlauts));
}

// Covers both ends and the inside of the range: 0 rises to 1, the limit 720 stays as it is, and
// 10000 falls to it.
TEST(ListSourceRules, IntervalIsClampedNeverRefused) {
  EXPECT_EQ(clamp_interval(0), 1U);
  EXPECT_EQ(clamp_interval(24), 24U);
  EXPECT_EQ(clamp_interval(720), 720U);
  EXPECT_EQ(clamp_interval(10000), 720U);
}

TEST(ListIds, FromNamesAndMadeUnique) {
  EXPECT_EQ(id_from_name("My List!"), "my-list");
  EXPECT_EQ(id_from_name("my list"), "my-list");
  EXPECT_EQ(id_from_name("  --my-list--  "), "my-list");
  // Both letters lie outside ASCII and count as separators, which never start an id, so nothing is
  // left and the default name is used.
  EXPECT_EQ(id_from_name("\xC3\xA4\xC3\xB6"), "list");
  // The accented letter and the space after it form one run and leave a single dash.
  EXPECT_EQ(id_from_name("Caf\xC3\xA9 2"), "caf-2");
  EXPECT_EQ(id_from_name(std::string(60, 'x')), std::string(36, 'x'));
  // A cut that ends in "-" loses it.
  EXPECT_EQ(id_from_name(std::string(35, 'x') + " yy"), std::string(35, 'x'));

  std::vector<model::ListSource> sources;
  // All three names reduce to "my-list". Each new source is added before the next id is made, so
  // the later ones see the earlier ids as taken and move on to 2 and 3.
  for (const char* name : {"My List!", "my list", "my-list"}) {
    model::ListSource s;
    s.id = unique_id(id_from_name(name), sources);
    sources.push_back(s);
  }
  EXPECT_EQ(sources[0].id, "my-list");
  EXPECT_EQ(sources[1].id, "my-list-2");
  EXPECT_EQ(sources[2].id, "my-list-3");
}

// Changes one field at a time on the same source, so each expectation builds on the values set
// before it.
TEST(ListSchedule, NextUpdate) {
  model::ListSource s;
  s.interval_hours = 24;
  EXPECT_FALSE(next_update(s));
  const auto t = time::Timestamp::from_civil(2025, 3, 1, 12, 0, 0);
  s.status.last_attempt = t;
  EXPECT_EQ(next_update(s), t.plus_seconds(3600)) << "never succeeded: an hour";
  // Success and attempt now have the same time, which counts as a successful attempt and switches
  // from the retry hour to the 24-hour interval.
  s.status.last_success = t;
  EXPECT_EQ(next_update(s), t.plus_seconds(std::int64_t{24} * 3600));
  s.interval_hours = 0;
  EXPECT_EQ(next_update(s), t.plus_seconds(3600));
  // Clamped to 720 hours, so the wait is 2,592,000 seconds.
  s.interval_hours = 1000;
  EXPECT_EQ(next_update(s), t.plus_seconds(std::int64_t{720} * 3600));
  // The success stays at `t`, 10 seconds before this attempt, so the retry hour applies and the
  // long interval set above is ignored.
  s.status.last_attempt = t.plus_seconds(10);  // the last attempt failed
  EXPECT_EQ(next_update(s), t.plus_seconds(10 + 3600));
}

TEST(ListRuleIds, VersionEightFromTheTextsHash) {
  const uuid::Uuid a = sha256_uuid("list:feodo:in:0");
  EXPECT_EQ(a, sha256_uuid("list:feodo:in:0"));
  EXPECT_NE(a, sha256_uuid("list:feodo:in:1"));
  // The upper half of byte 6 is the version; the next line checks that the top two bits of byte 8
  // are 10.
  EXPECT_EQ(a.bytes()[6] >> 4, 8);
  EXPECT_EQ(a.bytes()[8] & 0xC0, 0x80);
  // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 ...
  EXPECT_EQ(sha256_uuid("abc").to_string(), "ba7816bf-8f01-8fea-8141-40de5dae2223");
}

// Makes `n` ranges of one address each. The step of 2 leaves a gap between neighbours, so no two
// of them touch and the number of entries is exactly `n`.
std::vector<ipset::AddressRange> v4_hosts(std::size_t n) {
  std::vector<ipset::AddressRange> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = ipset::Uint128::from_u64(0x0B000000U + 2 * i);  // 11.0.0.0, 11.0.0.2, ...
    out.push_back({v, v, ipset::Family::V4});
  }
  return out;
}

TEST(IpListRules, ChunksOfAThousandInThenOut) {
  model::ListSource s;
  s.id = "feodo";
  s.name = "Feodo";
  const auto rules = ip_list_rules(s, "kesp", v4_hosts(2345), {});
  // 2345 ranges make chunks of 1000, 1000 and 345, each used once inbound and once outbound.
  ASSERT_EQ(rules.size(), 6U);
  const std::vector<std::string> labels = {"in 1/3",  "in 2/3",  "in 3/3",
                                           "out 1/3", "out 2/3", "out 3/3"};
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // The index in the hashed text starts again for each direction: rule 4 is "list:feodo:out:1"
    // and carries the label "out 2/3".
    const uuid::Uuid id =
        sha256_uuid(std::string("list:feodo:") + (i < 3 ? "in:" : "out:") + std::to_string(i % 3));
    EXPECT_EQ(rules[i].name,
              "kesp: list Feodo " + labels[i] + " [" + id.to_string().substr(0, 8) + "]");
    EXPECT_EQ(rules[i].description,
              backend::description(id, backend::RuleSource::list("feodo"), {}));
    EXPECT_EQ(rules[i].direction, i < 3 ? model::Direction::In : model::Direction::Out);
    EXPECT_EQ(rules[i].action, model::Action::Block);
    EXPECT_EQ(rules[i].grouping, "kesp");
    EXPECT_EQ(rules[i].profiles, backend::kAllProfiles);
  }
  // Entries are the commas plus one, which holds only for a text that is not empty.
  auto count = [](const std::string& list) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
  };
  EXPECT_EQ(count(rules[0].remote_addresses), 1000U);
  EXPECT_EQ(count(rules[2].remote_addresses), 345U);
  EXPECT_TRUE(rules[0].remote_addresses.starts_with("11.0.0.0,11.0.0.2,"));
  // Compares whole rules, so a change in id, label, address order or any other compared field
  // between two runs shows up here.
  EXPECT_EQ(ip_list_rules(s, "kesp", v4_hosts(2345), {}), rules) << "same rules every run";

  EXPECT_EQ(ip_list_rules(s, "kesp", v4_hosts(1000), {}).size(), 2U);
  // One range over the limit opens a second chunk, and with it one more rule in each direction.
  const auto four = ip_list_rules(s, "kesp", v4_hosts(1001), {});
  ASSERT_EQ(four.size(), 4U);
  EXPECT_TRUE(four[0].name.starts_with("kesp: list Feodo in 1/2 ["));
  // An empty list gives no rule at all, rather than a rule without addresses.
  EXPECT_TRUE(ip_list_rules(s, "kesp", {}, {}).empty());
  EXPECT_EQ(rule_count(2500), 6U);
  EXPECT_EQ(rule_count(1000), 2U);
  EXPECT_EQ(rule_count(0), 0U);
}

TEST(IpListRules, FamiliesShareAChunk) {
  model::ListSource s;
  s.id = "x";
  s.name = "X";
  const auto v6a = ipset::parse_range("2001:db8::/32").value();
  const auto v6b = ipset::parse_range("2001:db9::1").value();
  // 999 IPv4 hosts and the first IPv6 range fill the first chunk to 1000. The second IPv6 range is
  // left alone in the next one, which shows that the families are not chunked separately.
  const auto rules = ip_list_rules(s, "kesp", v4_hosts(999), std::vector{v6a, v6b});
  ASSERT_EQ(rules.size(), 4U);
  EXPECT_TRUE(rules[0].remote_addresses.ends_with(",2001:db8::/32"));
  EXPECT_EQ(rules[1].remote_addresses, "2001:db9::1");
}

}  // namespace
}  // namespace kesp::core::lists
