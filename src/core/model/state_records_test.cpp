// Settings, profile, guard and list records: their defaults, omission rules and reader errors.

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/model/guard_state.hpp"
#include "core/model/list_source.hpp"
#include "core/model/lists_state.hpp"
#include "core/model/profile_state.hpp"
#include "core/model/settings.hpp"

namespace kesp::core::model {
namespace {

// Expects the read to fail and returns its message. If the text is accepted after all, the empty
// string returned cannot start with a non-empty expected prefix, so expect_errors reports the case
// as well. EXPECT is used because gtest's ASSERT macros need a function returning void.
template <class T>
std::string read_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

// Falls back to a default T after a failed read, so the caller's later checks still run; T must
// therefore be default constructible. The message is guarded because `error()` may be asked for
// only when there is no value.
template <class T>
T read_ok(std::string_view text) {
  auto r = json::from_text<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : T{};
}

// Uses the default layout, which has no spaces or line breaks, so expected texts can be compared
// character by character.
template <class T>
std::string compact(const T& v) {
  return json::to_text(v);
}

// Only the start of the message is given, because the reader may append more, such as the position
// or the list of accepted variants.
struct ErrorCase {
  std::string text;
  std::string error_start;
};

// A case that fails does not stop the loop, so one run shows all the texts whose message differs.
template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    const std::string e = read_error<T>(c.text);
    EXPECT_TRUE(e.starts_with(c.error_start)) << c.text << " gave: " << e;
  }
}

// Four of the sixteen fields are missing from the text: `learning_until`, `learning_excluded`,
// `profile_return` and `notify_exceptions`, which hold nothing by default. `profile` holds nothing
// either but is still written, as null. Comparing the whole text also fixes the key order.
TEST(SettingsTest, EmptyObjectIsDefaultAndWritesTwelveKeys) {
  const auto s = read_ok<Settings>("{}");
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(compact(s),
            R"({"enabled":true,"rule_group":"kesp","mcp_write_enabled":false,"mcp_enabled":true,)"
            R"("orphan_grace_secs":3600,"rescan_interval_secs":600,"reconcile_interval_secs":30,)"
            R"("profile":null,"notifications_enabled":true,"ignore_secs":600,"learning":false,)"
            R"("monitor_enabled":true})");
}

TEST(SettingsTest, OptionalKeysAppearOnlyWhenSet) {
  // The offset time 12:00+02:00 must come back as 10:00Z, since times are written in UTC. The
  // explicitly empty `notify_exceptions` and the unknown nested `extra` are accepted here and must
  // both be gone from the output.
  auto s = read_ok<Settings>(
      R"({"profile":"low","learning_until":"2024-05-01T12:00:00+02:00","learning_excluded":["a"],)"
      R"("profile_return":{"to":"medium","at":"2024-05-01T13:00:00Z"},"notify_exceptions":[],)"
      R"("extra":{"x":[1,2]}})");
  EXPECT_EQ(s.profile, Profile::Low);
  const std::string out = compact(s);
  EXPECT_NE(out.find(R"("profile":"low")"), std::string::npos);
  // One unbroken piece is searched for, so it also proves the neighbours: nothing stands between
  // `profile_return` and `monitor_enabled`, where a non-empty `notify_exceptions` would be.
  EXPECT_NE(out.find(R"("learning_until":"2024-05-01T10:00:00Z","learning_excluded":["a"],)"
                     R"("profile_return":{"to":"medium","at":"2024-05-01T13:00:00Z"},)"
                     R"("monitor_enabled":true})"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("notify_exceptions"), std::string::npos);
  EXPECT_EQ(out.find("extra"), std::string::npos);

  // A null reads the same as an absent key, which lets the null written for an unset profile be
  // loaded again.
  EXPECT_EQ(read_ok<Settings>(R"({"profile":null})").profile, std::nullopt);
  // In the array form values go to fields by position, so the single element lands in `enabled`.
  // Setting that back to true must give the defaults, which shows that the other fields were not
  // touched.
  auto arr = read_ok<Settings>("[false]");
  EXPECT_FALSE(arr.enabled);
  arr.enabled = true;
  EXPECT_EQ(arr, Settings{});
}

// Values are not coerced: the string "true" is no boolean and -1 is no unsigned number. Variant
// names are case-sensitive, so `High` is unknown, and a repeated key is refused rather than
// letting the later value win.
TEST(SettingsTest, ReaderErrors) {
  expect_errors<Settings>({
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled`"},
      {R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"profile_return":{"to":"low"}})", "missing field `at`"},
      {R"({"profile":"High"})", "unknown variant `High`"},
      {R"({"ignore_secs":-1})", "invalid value: integer `-1`, expected u64"},
  });
}

TEST(ProfileRecordsTest, DefaultsAndOmissions) {
  const auto ps = read_ok<ProfileState>("{}");
  EXPECT_EQ(compact(ps), R"({"restore_attempts":[],"conflict":false})");
  // The outer array is the record and the inner one its first field, so the single time ends up in
  // `restore_attempts`.
  EXPECT_EQ(read_ok<ProfileState>(R"([["2024-01-01T00:00:00Z"]])").restore_attempts.size(), 1u);

  // `taken_at` alone is enough to read a snapshot. `policies` is written even when empty, while an
  // unset `audit_failure` is left out.
  const auto snap = read_ok<Snapshot>(R"({"taken_at":"2024-01-01T00:00:00Z"})");
  EXPECT_TRUE(snap.policies.empty());
  EXPECT_FALSE(snap.audit_failure.has_value());
  EXPECT_EQ(compact(snap), R"({"taken_at":"2024-01-01T00:00:00Z","policies":[]})");
  // Unset and false are different states of `audit_failure`: false must be written, or a reload
  // would turn it into unset.
  auto with_false = snap;
  with_false.audit_failure = false;
  EXPECT_EQ(compact(with_false),
            R"({"taken_at":"2024-01-01T00:00:00Z","policies":[],"audit_failure":false})");
  EXPECT_EQ(read_ok<Snapshot>(R"(["2024-01-01T00:00:00Z"])"), snap);
}

TEST(ProfileRecordsTest, ReaderErrors) {
  // An array that ends too early names the length reached and the record's full field count,
  // whereas an object names the missing key. The empty array stops at position 0, so the message
  // says length 0 of 3 even though `taken_at` is the one field an object needs.
  expect_errors<Snapshot>({{R"({"policies":[]})", "missing field `taken_at`"},
                           {"[]", "invalid length 0, expected struct Snapshot with 3 elements"}});
  expect_errors<NetworkPolicy>({
      {R"({"network":"work","firewall_enabled":true,"default_inbound_action":"block",)"
       R"("default_outbound_action":"allow"})",
       "unknown variant `work`, expected one of `domain`, `private`, `public`"},
      {R"(["domain",true,"block"])",
       "invalid length 3, expected struct NetworkPolicy with 4 elements"},
  });
  expect_errors<ProfileReturn>(
      {{R"({"to":"low"})", "missing field `at`"},
       {R"(["low"])", "invalid length 1, expected struct ProfileReturn with 2 elements"}});
}

TEST(ProfileRecordsTest, InitialPoliciesOfTheMemoryFirewall) {
  const auto p = initial_network_policies();
  // Fatal, because the lines below index the list and would read past its end if it were shorter.
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[1].network, NetworkKind::Private);
  EXPECT_EQ(p[2].network, NetworkKind::Public);
  EXPECT_EQ(json::to_value(p[0]),
            json::parse(R"({"network":"domain","firewall_enabled":true,)"
                        R"("default_inbound_action":"block","default_outbound_action":"allow"})")
                .value());
}

// A complete rule object that the guard cases splice into larger texts, either after a `"rule":`
// key or as the second element of a pending rule in array form.
constexpr std::string_view kFwRule =
    R"({"name":"r","description":"d","grouping":"g","application":null,"service":null,)"
    R"("direction":"in","action":"allow","protocol":6,"local_ports":"","remote_ports":"",)"
    R"("remote_addresses":"","enabled":true,"profiles":7})";

// Lists given as empty and lists not given produce the same text, while `enabled` is written even
// when false.
TEST(GuardStateTest, WritesOnlyNonEmptyLists) {
  EXPECT_EQ(compact(read_ok<GuardState>("{}")), R"({"enabled":false})");
  EXPECT_EQ(
      compact(read_ok<GuardState>(
          R"({"enabled":true,"accepted":[],"pending":[],"disabled":[],"trusted_groups":[]})")),
      R"({"enabled":true})");
  // The keys arrive in another order than they are written: `accepted` must come out before
  // `trusted_groups`. Inside the list nothing is sorted or merged, so `b`, `a`, `b` keeps both its
  // order and its duplicate, and the key `unknown` is dropped.
  const auto g = read_ok<GuardState>(
      R"({"trusted_groups":["Core"],"accepted":["b","a","b"],"unknown":[{"x":1}]})");
  EXPECT_EQ(compact(g), R"({"enabled":false,"accepted":["b","a","b"],"trusted_groups":["Core"]})");
}

TEST(GuardStateTest, ElementRecords) {
  // The count is 2^64-1, the largest value of the field's type. A reader passing through a double
  // or a signed integer could not return it exactly.
  const std::string pending =
      std::string(R"({"pending":[{"fingerprint":"00ff","rule":)") + std::string(kFwRule) +
      R"(,"count":18446744073709551615,"first_seen":"2024-01-01T00:00:00Z"}]})";
  const auto g = read_ok<GuardState>(pending);
  ASSERT_EQ(g.pending.size(), 1u);
  EXPECT_EQ(g.pending[0].count, 18446744073709551615u);
  EXPECT_EQ(g.pending[0].rule.protocol, 6);
  // Writing and reading again must give an equal record, which covers the nested rule and the
  // largest count in one check.
  EXPECT_EQ(read_ok<GuardState>(compact(g)), g);

  // The element's fields have no fallback: leaving out `count` or `fingerprint` fails, and so does
  // a null `first_seen`. In the array forms 1.5 and -1 are refused as counts. The last array
  // supplies all five fields of the guard record, so its sixth element is reported as trailing
  // characters, not as a wrong length.
  expect_errors<GuardState>({
      {R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"pending":[],"pending":[]})", "duplicate field `pending`"},
      {R"({"pending":[{"fingerprint":"f","rule":)" + std::string(kFwRule) +
           R"(,"first_seen":"2024-01-01T00:00:00Z"}]})",
       "missing field `count`"},
      {R"({"pending":[{"rule":)" + std::string(kFwRule) +
           R"(,"first_seen":"2024-01-01T00:00:00Z"}]})",
       "missing field `fingerprint`"},
      {R"({"pending":[{"fingerprint":"f","rule":)" + std::string(kFwRule) +
           R"(,"count":1,"first_seen":null}]})",
       "invalid type: null, expected an RFC 3339 formatted date and time string"},
      {R"({"pending":[["f",)" + std::string(kFwRule) + R"(,1]]})",
       "invalid length 3, expected struct PendingRule with 4 elements"},
      {R"({"disabled":[["f",)" + std::string(kFwRule) + R"(,1.5,"2024-01-01T00:00:00Z"]]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"pending":[["f",)" + std::string(kFwRule) + R"(,-1,"2024-01-01T00:00:00Z"]]})",
       "invalid value: integer `-1`, expected u64"},
      {"[true,[],[],[],[],1]", "trailing characters"},
      {"1", "invalid type: integer `1`, expected struct GuardState"},
  });
}

// Id, name, url and kind are enough in either form. The nested `status` is written even when
// nothing was given for it, reduced to its count and its flag, and null for the optional
// `keep_days` and `auth_key` equals leaving them out.
TEST(ListSourceTest, DefaultsAndWrittenForm) {
  const auto s = read_ok<ListSource>(R"({"id":"x","name":"X","url":"https://a","kind":"ip"})");
  EXPECT_EQ(s.interval_hours, 24u);
  EXPECT_EQ(compact(s),
            R"({"id":"x","name":"X","url":"https://a","kind":"ip","enabled":false,"builtin":false,)"
            R"("interval_hours":24,"status":{"entries":0,"unchanged":false}})");
  EXPECT_EQ(read_ok<ListSource>(R"(["x","X","https://a","ip"])"), s);
  EXPECT_EQ(
      read_ok<ListSource>(
          R"({"id":"x","name":"X","url":"https://a","kind":"ip","keep_days":null,"auth_key":null})"),
      s);
  // A kind may also be a map with one key and a null value, but it is written back as the plain
  // string. An interval of 0 is a given value, so the default of 24 must not replace it. In
  // `status` the unknown `size` is skipped and the null `error_time` is not written.
  const auto h = read_ok<ListSource>(
      R"({"id":"x","name":"X","url":"u","kind":{"hash":null},"interval_hours":0,)"
      R"("status":{"size":3,"etag":"e","error_time":null}})");
  EXPECT_EQ(h.kind, ListKind::Hash);
  EXPECT_EQ(h.interval_hours, 0u);
  EXPECT_EQ(json::to_value(h.status),
            json::parse(R"({"entries":0,"etag":"e","unchanged":false})").value());
  EXPECT_NE(compact(h).find(R"("kind":"hash")"), std::string::npos);
}

// With both `id` and `url` absent, `id` is the one reported, as it comes first in the record.
// 4294967296 is 2^32, one more than a u32 can hold, so it must fail instead of wrapping to 0.
TEST(ListSourceTest, ReaderErrors) {
  expect_errors<ListSource>({
      {R"({"id":"x","name":"X","kind":"ip"})", "missing field `url`"},
      {R"({"name":"X","kind":"ip"})", "missing field `id`"},
      {R"(["x","X","u"])", "invalid length 3, expected struct ListSource with 10 elements"},
      {R"({"id":"x","name":"X","url":"u","kind":"IP"})",
       "unknown variant `IP`, expected `ip` or `hash`"},
      {R"({"id":"x","name":"X","url":"u","kind":"ip","interval_hours":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"x","name":"X","url":"u","kind":"ip","interval_hours":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"x","name":"X","url":"u","kind":"ip","status":{"entries":1.5}})",
       "invalid type: floating point `1.5`, expected usize"},
  });
  // These read from a parsed value instead of text, and the messages are compared whole, so no
  // line or column may follow them. Both an empty map and one with two keys fail, since exactly
  // one key must name the kind.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"{}", "invalid value: map, expected map with a single key"},
           {R"({"ip":null,"hash":null})", "invalid value: map, expected map with a single key"},
           {"1", "invalid type: integer `1`, expected string or map"}}) {
    auto r = json::from_value<ListKind>(json::parse(text).value());
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, error);
  }
  EXPECT_EQ(json::from_value<ListKind>(json::parse(R"({"hash":null})").value()), ListKind::Hash);
}

// A client object spliced in wherever a hash exception needs its `created_by`.
constexpr std::string_view kClient = R"({"kind":"cli","name":"kesp"})";

// Unlike the guard record, this one writes its empty lists and its empty map too.
TEST(ListsStateTest, DefaultWritesAllSevenKeys) {
  EXPECT_EQ(compact(read_ok<ListsState>("{}")),
            R"({"sources":[],"exceptions":[],"hash_exceptions":[],"file_hashes":{},)"
            R"("hash_matches":[],"conflict":false,"restore_attempts":[]})");
  // By position, the first element fills `sources` and the second `exceptions`; the five fields
  // not given keep their defaults.
  const auto two = read_ok<ListsState>(R"([[],["10.0.0.0/8"]])");
  EXPECT_EQ(two.exceptions, std::vector<std::string>{"10.0.0.0/8"});
  // An empty array does not pass for an empty `file_hashes` map. The last text has one element
  // more than the seven fields.
  expect_errors<ListsState>(
      {{R"({"conflict":true,"conflict":false})", "duplicate field `conflict`"},
       {R"({"file_hashes":[]})", "invalid type: sequence, expected a map"},
       {"[[],[],[],{},[],false,[],1]", "trailing characters"}});
}

// The first exception has no `reason` and the second an empty one, and the output must keep them
// apart. In `file_hashes` the key `a` occurs twice: map keys may repeat, unlike record fields, and
// the later value `A2` wins. The map is written sorted, so `a` precedes `b` though it was read
// after it, and the absent `size` appears as 0.
TEST(ListsStateTest, HashRecords) {
  const auto s = read_ok<ListsState>(
      std::string(
          R"({"hash_exceptions":[{"sha256":"AB","created_at":"2024-01-01T00:00:00Z","created_by":)") +
      std::string(kClient) +
      R"(},{"sha256":"cd","reason":"","created_at":"2024-01-01T00:00:00Z","created_by":)" +
      std::string(kClient) +
      R"(}],"file_hashes":{"b":{"path":"B","checked_at":"2024-01-01T00:00:00Z"},)"
      R"("a":{"path":"A1","checked_at":"2024-01-01T00:00:00Z"},"a":{"path":"A2","checked_at":"2024-01-01T00:00:00Z"}}})");
  ASSERT_EQ(s.hash_exceptions.size(), 2u);
  EXPECT_EQ(s.hash_exceptions[0].sha256, "AB");  // loaded unchanged
  const std::string out = compact(s);
  EXPECT_NE(out.find(R"({"sha256":"AB","created_at")"), std::string::npos);
  EXPECT_NE(out.find(R"({"sha256":"cd","reason":"","created_at")"), std::string::npos);
  EXPECT_NE(
      out.find(R"("file_hashes":{"a":{"path":"A2","size":0,"checked_at":"2024-01-01T00:00:00Z"},)"
               R"("b":{"path":"B","size":0,"checked_at":"2024-01-01T00:00:00Z"}})"),
      std::string::npos)
      << out;

  expect_errors<HashException>(
      {{R"({"sha256":"a","created_at":"2024-01-01T00:00:00Z"})", "missing field `created_by`"}});
  expect_errors<HashMatch>(
      {{R"({"path":"p","sha256":"s","found_at":"2024-01-01T00:00:00Z"})", "missing field `lists`"},
       {R"(["p","s",[]])", "invalid length 3, expected struct HashMatch with 4 elements"}});
  // The length reported is not the number of elements given. The second to fifth fields can be
  // filled without input, so reading `["p"]` gets as far as the sixth, which cannot, and the
  // message says 5.
  expect_errors<FileHash>(
      {{R"(["p"])", "invalid length 5, expected struct FileHash with 6 elements"}});
}

TEST(ListsStateTest, HashMatchOrder) {
  // Builds a match in the record's member order; `t` is its time in Unix seconds.
  auto m = [](std::string path, std::string sha, std::vector<std::string> lists, std::int64_t t) {
    return HashMatch{std::move(path), std::move(sha), std::move(lists),
                     time::Timestamp::from_unix(t)};
  };
  // Paths compare by byte value without folding case: `Z` (0x5A) comes before `a` (0x61), though a
  // comparison that ignored case would put them the other way round.
  EXPECT_TRUE(HashMatch::less(m("C:\\Z.exe", "a", {}, 0), m("C:\\a.exe", "a", {}, 0)));
  EXPECT_FALSE(HashMatch::less(m("C:\\a.exe", "a", {}, 0), m("C:\\Z.exe", "a", {}, 0)));
  // A list that is the beginning of another sorts first, so `{a}` is less than `{a, b}`.
  EXPECT_TRUE(HashMatch::less(m("p", "s", {"a"}, 0), m("p", "s", {"a", "b"}, 0)));
  // The hash outranks the lists: `a` before `b` decides, although `z` against `a` would say the
  // opposite.
  EXPECT_TRUE(HashMatch::less(m("p", "a", {"z"}, 0), m("p", "b", {"a"}, 0)));
  // As signed chars 0xC3 would be -61 and sort before 0x7F, which is 127.
  EXPECT_TRUE(
      HashMatch::less(m("p", "s", {"\x7f"}, 0), m("p", "s", {"\xc3\xa9"}, 0)));  // unsigned bytes
  // Times 1 and 2 give false in both directions, so the time takes no part in the order and such
  // matches count as equivalent when sorting.
  EXPECT_FALSE(HashMatch::less(m("p", "s", {"a"}, 1), m("p", "s", {"a"}, 2)));
  EXPECT_FALSE(HashMatch::less(m("p", "s", {"a"}, 2), m("p", "s", {"a"}, 1)));
}

}  // namespace
}  // namespace kesp::core::model
