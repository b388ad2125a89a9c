/*
 * Checks the client side of the params records against exact JSON and against the service's
 * reader. Most tables call written(), which sends a record through to_params_value and turns
 * either outcome into one string, so successes and refusals share the same comparison. The
 * round-trip test then feeds the written value to read_params and compares records, once for each
 * field set alone and once for each field taken away. Separate tests cover the search for invalid
 * text in free JSON and the counting in LimitedList.
 */
#include "core/api/params.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/hello.hpp"
#include "core/api/method_params.hpp"
#include "core/api/monitor_records.hpp"
#include "core/api/rule_params.hpp"
#include "core/audit/audit_log.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::api {
namespace {

using model::Protocol;
using time::Timestamp;
using uuid::Uuid;

// Both helpers dereference the parse result without checking it, so they are only for literals
// that are known to parse.
Timestamp at(std::string_view text) { return *Timestamp::parse_rfc3339(text); }
Uuid uuid_of(std::string_view text) { return *Uuid::parse(text); }

// Parsed from upper case while kIdText is lower case, so each expected text built from kIdText
// also checks that ids are written in lower case.
const Uuid kId = uuid_of("0B1C2D3E-4F50-4A6B-8C7D-8E9FA0B1C2D3");
constexpr std::string_view kIdText = "0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3";

// The `error: ` prefix keeps a refusal from being mistaken for JSON, and lets a table row expect a
// failure in the same column as a result.
template <class T>
std::string written(const T& record) {
  auto v = to_params_value(record);
  if (!v) return "error: " + v.error().message;
  // This dumps the value that to_params_value parsed back from its own text, so the key order in
  // the expected strings holds only as long as both the field table and json::Value keep it.
  return json::dump(*v);
}

// A record with only the fields that `fill` sets.
template <class T, class F>
T patch_of(F fill) {
  // Value initialization leaves each field that `fill` does not touch at its default, which for a
  // patch means unset and therefore not written.
  T v{};
  fill(v);
  return v;
}

// The other fields keep their defaults, which the tables below expect as direction `out`, action
// `allow`, protocol `any` and enabled `true`, with the empty texts left out.
RuleSpec spec_named(std::string name) {
  RuleSpec s;
  s.name = std::move(name);
  return s;
}

// A default-constructed Protocol is written as `any`. The priority has no default here, because
// rows with 3, 0 and -5 each check how it is written.
WildcardSpec wildcard(std::int32_t priority, Protocol protocol = {}) {
  WildcardSpec s;
  s.name = "w";
  s.pattern = "C:\\Apps\\*\\run.exe";
  s.priority = priority;
  s.protocol = protocol;
  return s;
}

// A record with every field set to something other than its default.
RuleSpec full_rule_spec() {
  // The values are matched to members by position, so this list must follow the declaration order
  // of RuleSpec. Neighbouring texts differ (`80` and `443`) so that two swapped members show up in
  // the expected JSON.
  return RuleSpec{"n",
                  "C:\\p.exe",
                  "svc",
                  model::Direction::In,
                  model::Action::Block,
                  Protocol::tcp(),
                  "80",
                  "443",
                  "10.0.0.1",
                  false,
                  "d"};
}

// The empty texts are set, not missing: in a patch they clear a field and must be written as `""`.
// Protocol 47 is used because it is written as a number, unlike the named ones.
RulePatch full_rule_patch() {
  return RulePatch{"n",
                   "",
                   "",
                   model::Direction::In,
                   model::Action::Block,
                   Protocol::from_ip_number(47),
                   "",
                   "443",
                   "",
                   false,
                   ""};
}

// Uses a port range, an address prefix and a negative priority, so the round trip covers more than
// plain single values.
WildcardSpec full_wildcard_spec() {
  return WildcardSpec{"w",
                      "C:\\A\\*.exe",
                      model::Direction::In,
                      model::Action::Block,
                      Protocol::udp(),
                      "53",
                      "1-1024",
                      "10.0.0.0/8",
                      -5,
                      false,
                      "d"};
}

// Several values equal the defaults of a WildcardSpec: `any`, 0 and true. In a patch they are
// still set values, so leaving them out as defaults would lose the change.
WildcardPatch full_wildcard_patch() {
  return WildcardPatch{
      "w",  "C:\\B\\*", model::Direction::Out, model::Action::Allow, Protocol::any(), "", "", "", 0,
      true, ""};
}

// `got` is computed while the table is being built, so every row has been written before the first
// one is compared.
struct WrittenCase {
  const char* what;
  std::string got;
  std::string expected;
};

// A mismatch does not end the loop; `what` names the row, since the line reported is the same for
// all of them.
void expect_written(const std::vector<WrittenCase>& cases) {
  for (const WrittenCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// Optional fields are filled here so that the place of their keys is pinned too. Values are
// normalized on the way: 12:20:30+02:00 is expected as 10:20:30Z. A nested patch with nothing set
// still appears as `"patch":{}`, because the key belongs to the outer record and only the fields
// inside it are unset.
TEST(ParamsWriter, EveryRecordWritesItsKeysInTableOrder) {
  // The raw strings cannot hold a variable, so rows with an id close the literal, add this text
  // and open the next one.
  const std::string id(kIdText);
  expect_written({
      {"hello", written(HelloParams{kProtocolVersion, model::ClientKind::Gui, "kesp-ui"}),
       R"({"protocol_version":1,"client_kind":"gui","client_name":"kesp-ui"})"},
      {"rules.list full",
       written(RulesListParams{model::OwnerFilter::Foreign, "t", "C:\\p.exe", model::Direction::In,
                               model::Action::Block, false, model::Origin::FilterList, kId, 50, 0}),
       R"({"owner":"foreign","text":"t","program":"C:\\p.exe","direction":"in","action":"block",)"
       R"("enabled":false,"origin":"filter_list","wildcard_id":")" +
           id + R"(","limit":50,"offset":0})"},
      {"rules.create full", written(RuleCreateParams{spec_named("n"), 300, true, "why"}),
       R"({"spec":{"name":"n","direction":"out","action":"allow","protocol":"any","enabled":true},)"
       R"("expires_in_secs":300,"until_restart":true,"reason":"why"})"},
      {"rules.update full", written(RuleUpdateParams{"fw-rule{1}", RulePatch{}, 3, "r"}),
       R"({"id":"fw-rule{1}","patch":{},"expected_revision":3,"reason":"r"})"},
      {"delete full", written(DeleteParams{"abc", "r"}), R"({"id":"abc","reason":"r"})"},
      {"wildcards.preview full", written(WildcardPreviewParams{"C:\\A\\*", 10}),
       R"({"pattern":"C:\\A\\*","limit":10})"},
      {"wildcards.create full", written(WildcardCreateParams{wildcard(3), true, "r"}),
       R"({"spec":{"name":"w","pattern":"C:\\Apps\\*\\run.exe","direction":"out","action":"allow",)"
       R"("protocol":"any","priority":3,"enabled":true},"confirm_broad":true,"reason":"r"})"},
      {"wildcards.update full", written(WildcardUpdateParams{"x", WildcardPatch{}, 2, true, "r"}),
       R"({"id":"x","patch":{},"expected_revision":2,"confirm_broad":true,"reason":"r"})"},
      {"alerts.list all", written(AlertsListParams{model::AlertFilter::All}), R"({"state":"all"})"},
      {"alerts.ack one", written(AlertsAckParams{kId, false, "r"}),
       R"({"id":")" + id + R"(","all":false,"reason":"r"})"},
      {"set flag full", written(SetFlagParams{true, "r"}), R"({"enabled":true,"reason":"r"})"},
      {"profile.set full", written(ProfileSetParams{model::Profile::Off, 90, "r"}),
       R"({"profile":"off","minutes":90,"reason":"r"})"},
      {"decide full",
       written(DecideParams{kId, model::Decision::Ignore, model::RuleDuration::FiveMinutes,
                            "Dnscache", "r"}),
       R"({"id":")" + id +
           R"(","decision":"ignore","duration":"5m","service":"Dnscache","reason":"r"})"},
      {"decide until restart",
       written(
           DecideParams{kId, model::Decision::Allow, model::RuleDuration::UntilRestart, {}, {}}),
       R"({"id":")" + id + R"(","decision":"allow","duration":"until_restart"})"},
      {"blocked.list full",
       written(BlockedListParams{20, "C:\\p.exe", at("2024-01-05T12:20:30+02:00")}),
       R"({"limit":20,"program":"C:\\p.exe","since":"2024-01-05T10:20:30Z"})"},
      {"blocked.stats full", written(BlockedStatsParams{24, 5}), R"({"hours":24,"top":5})"},
      {"traffic.stats full", written(TrafficStatsParams{24, 5}), R"({"hours":24,"top":5})"},
      {"traffic.live full", written(TrafficLiveParams{60}), R"({"seconds":60})"},
      {"connections.list full",
       written(ConnectionsListParams{at("2024-01-05T00:00:00Z"), "C:\\p.exe", "1.1", true, 7}),
       R"({"since":"2024-01-05T00:00:00Z","program":"C:\\p.exe","text":"1.1","internet_only":true,)"
       R"("limit":7})"},
      {"audit.list full",
       written(audit::AuditQuery{at("2024-01-01T00:00:00Z"), at("2024-01-02T00:00:00Z"), 100,
                                 "rule.create", model::ClientKind::Mcp}),
       R"({"since":"2024-01-01T00:00:00Z","until":"2024-01-02T00:00:00Z","limit":100,)"
       R"("action":"rule.create","client_kind":"mcp"})"},
      {"rule spec full", written(full_rule_spec()),
       R"({"name":"n","program":"C:\\p.exe","service":"svc","direction":"in","action":"block",)"
       R"("protocol":"tcp","local_ports":"80","remote_ports":"443","remote_addresses":"10.0.0.1",)"
       R"("enabled":false,"description":"d"})"},
      {"rule patch full", written(full_rule_patch()),
       R"({"name":"n","program":"","service":"","direction":"in","action":"block","protocol":47,)"
       R"("local_ports":"","remote_ports":"443","remote_addresses":"","enabled":false,)"
       R"("description":""})"},
      {"wildcard spec full", written(full_wildcard_spec()),
       R"({"name":"w","pattern":"C:\\A\\*.exe","direction":"in","action":"block","protocol":"udp",)"
       R"("local_ports":"53","remote_ports":"1-1024","remote_addresses":"10.0.0.0/8",)"
       R"("priority":-5,"enabled":false,"description":"d"})"},
      {"wildcard patch full", written(full_wildcard_patch()),
       R"({"name":"w","pattern":"C:\\B\\*","direction":"out","action":"allow","protocol":"any",)"
       R"("local_ports":"","remote_ports":"","remote_addresses":"","priority":0,"enabled":true,)"
       R"("description":""})"},
  });
}

// Separates three kinds of field. Unset optionals vanish, as in `{}` for an empty RulePatch. Plain
// flags and filters are written even at their default, such as `"internet_only":false`. An
// optional that holds zero counts as set: without minutes the profile row gives only `profile`,
// while 0 minutes adds `"minutes":0`.
TEST(ParamsWriter, UnsetAndDefaultFields) {
  const std::string id(kIdText);
  expect_written({
      {"traffic.live empty", written(TrafficLiveParams{}), "{}"},
      {"blocked.stats empty", written(BlockedStatsParams{}), "{}"},
      {"traffic.stats empty", written(TrafficStatsParams{}), "{}"},
      {"blocked.list empty", written(BlockedListParams{}), "{}"},
      {"audit.list empty", written(audit::AuditQuery{}), "{}"},
      {"rule patch empty", written(RulePatch{}), "{}"},
      {"wildcard patch empty", written(WildcardPatch{}), "{}"},
      // Keys that hold the value the service assumes when they are absent are still written.
      {"rules.list for every owner", written(RulesListParams{}), R"({"owner":"all"})"},
      {"alerts.list open", written(AlertsListParams{}), R"({"state":"open"})"},
      {"decide permanent",
       written(DecideParams{kId, model::Decision::Block, model::RuleDuration::Permanent, {}, {}}),
       R"({"id":")" + id + R"(","decision":"block","duration":"permanent"})"},
      {"connections.list empty", written(ConnectionsListParams{}), R"({"internet_only":false})"},
      {"wildcards.create", written(WildcardCreateParams{wildcard(0), false, {}}),
       R"({"spec":{"name":"w","pattern":"C:\\Apps\\*\\run.exe","direction":"out","action":"allow",)"
       R"("protocol":"any","priority":0,"enabled":true},"confirm_broad":false})"},
      {"wildcards.update", written(WildcardUpdateParams{"x", WildcardPatch{}, {}, false, {}}),
       R"({"id":"x","patch":{},"confirm_broad":false})"},
      {"set flag off", written(SetFlagParams{false, {}}), R"({"enabled":false})"},
      {"profile.set", written(ProfileSetParams{model::Profile::Low, {}, {}}),
       R"({"profile":"low"})"},
      {"profile.set 0 minutes", written(ProfileSetParams{model::Profile::Low, 0, {}}),
       R"({"profile":"low","minutes":0})"},
      {"delete", written(DeleteParams{"abc", {}}), R"({"id":"abc"})"},
      {"preview", written(WildcardPreviewParams{"p", {}}), R"({"pattern":"p"})"},
      {"rules.update", written(RuleUpdateParams{"r1", RulePatch{}, {}, {}}),
       R"({"id":"r1","patch":{}})"},
      // until_restart is only ever written as true.
      {"rules.create not until restart", written(RuleCreateParams{spec_named("n"), {}, false, {}}),
       R"({"spec":{"name":"n","direction":"out","action":"allow","protocol":"any","enabled":true}})"},
      {"rules.create until restart", written(RuleCreateParams{spec_named("n"), {}, true, {}}),
       R"({"spec":{"name":"n","direction":"out","action":"allow","protocol":"any","enabled":true},)"
       R"("until_restart":true})"},
      {"ack all", written(AlertsAckParams{{}, true, {}}), R"({"all":true})"},
      {"ack all with reason", written(AlertsAckParams{{}, true, "done"}),
       R"({"all":true,"reason":"done"})"},
      // Empty texts of a RuleSpec are left out; a text of blanks is not empty.
      {"RuleSpec blanks", written([] {
         RuleSpec s = spec_named("n");
         // One blank here and two in the description must come out at the same length, which shows
         // that the writer does not trim.
         s.local_ports = " ";
         s.description = "  ";
         return s;
       }()),
       R"({"name":"n","direction":"out","action":"allow","protocol":"any","local_ports":" ",)"
       R"("enabled":true,"description":"  "})"},
      // A patch that clears a text writes the empty text.
      {"patch clears local ports",
       written(patch_of<RulePatch>([](auto& p) { p.local_ports = ""; })), R"({"local_ports":""})"},
      {"patch clears program", written(patch_of<RulePatch>([](auto& p) { p.program = ""; })),
       R"({"program":""})"},
      {"wildcard patch priority 0",
       written(patch_of<WildcardPatch>([](auto& p) { p.priority = 0; })), R"({"priority":0})"},
  });
}

// Covers the values whose written form differs from how they were given, or could be damaged on
// the way through text and back, since to_params_value parses what it has written.
TEST(ParamsWriter, NumbersProtocolsTimesAndTexts) {
  // Only the protocol is set, so the whole output is that one key and the rows can vary the value
  // alone.
  auto protocol = [](Protocol p) {
    return written(patch_of<RulePatch>([p](auto& r) { r.protocol = p; }));
  };
  // The limit and the program stay unset, which leaves `since` as the only key.
  auto since = [](std::string_view t) { return written(BlockedListParams{{}, {}, at(t)}); };
  // Fractions of a second are written with 0, 3, 6 or 9 digits, the fewest that lose nothing: .5
  // becomes .500 and .1234567 becomes .123456700. Offsets are turned into UTC, so
  // 00:20:30.25-01:00 gives 01:20:30.250Z. A protocol number that has a name is written as the
  // name: 6 gives `tcp` and 58 gives `icmpv6`, while 0, 47 and 255 stay numbers. The row of
  // control characters passes its length, 6, because the text ends in a zero byte that would
  // otherwise be cut off.
  expect_written({
      {"priority -5", written(wildcard(-5)),
       R"({"name":"w","pattern":"C:\\Apps\\*\\run.exe","direction":"out","action":"allow",)"
       R"("protocol":"any","priority":-5,"enabled":true})"},
      {"priority min", written(patch_of<WildcardPatch>([](auto& p) {
         // The smallest value has no positive counterpart in 32 bits, so this fails if the sign is
         // split off in the same width. The next row does the same for the top of u64, which a
         // double could not hold exactly.
         p.priority = std::numeric_limits<std::int32_t>::min();
       })),
       R"({"priority":-2147483648})"},
      {"u64 max",
       written(
           RuleCreateParams{spec_named("n"), std::numeric_limits<std::uint64_t>::max(), false, {}}),
       R"({"spec":{"name":"n","direction":"out","action":"allow","protocol":"any","enabled":true},)"
       R"("expires_in_secs":18446744073709551615})"},
      {"protocol 47", protocol(Protocol::from_ip_number(47)), R"({"protocol":47})"},
      {"protocol 0", protocol(Protocol::from_ip_number(0)), R"({"protocol":0})"},
      {"protocol 255", protocol(Protocol::from_ip_number(255)), R"({"protocol":255})"},
      {"protocol 6 is tcp", protocol(Protocol::from_ip_number(6)), R"({"protocol":"tcp"})"},
      {"protocol tcp", protocol(Protocol::tcp()), R"({"protocol":"tcp"})"},
      {"protocol icmpv4", protocol(*Protocol::parse("ICMP")), R"({"protocol":"icmpv4"})"},
      {"protocol icmpv6", protocol(Protocol::from_ip_number(58)), R"({"protocol":"icmpv6"})"},
      {"protocol any", protocol(*Protocol::parse("*")), R"({"protocol":"any"})"},
      {"whole second", since("2024-01-05T12:00:00Z"), R"({"since":"2024-01-05T12:00:00Z"})"},
      {"half a second", since("2024-01-05T12:00:00.5Z"), R"({"since":"2024-01-05T12:00:00.500Z"})"},
      {"microseconds", since("2024-01-05T12:00:00.123456Z"),
       R"({"since":"2024-01-05T12:00:00.123456Z"})"},
      {"tenth of a microsecond", since("2024-01-05T12:00:00.1234567Z"),
       R"({"since":"2024-01-05T12:00:00.123456700Z"})"},
      {"one nanosecond", since("2024-01-05T12:00:00.000000001Z"),
       R"({"since":"2024-01-05T12:00:00.000000001Z"})"},
      {"offset to utc", since("2024-01-05T00:20:30.25-01:00"),
       R"({"since":"2024-01-05T01:20:30.250Z"})"},
      {"line feed and quote", written(DeleteParams{"a\"b\nc", "tab\there\\"}),
       R"({"id":"a\"b\nc","reason":"tab\there\\"})"},
      {"control characters", written(DeleteParams{std::string("\x01\x1f\b\f\r\0", 6), {}}),
       R"({"id":"\u0001\u001f\b\f\r\u0000"})"},
      {"non-ascii unescaped", written(DeleteParams{"C:\\Programme\\Über\xe2\x80\xa8", {}}),
       "{\"id\":\"C:\\\\Programme\\\\Über\xe2\x80\xa8\"}"},
      {"uuid lower case",
       written(AlertsAckParams{uuid_of("FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"), false, {}}),
       R"({"id":"ffffffff-ffff-4fff-bfff-ffffffffffff","all":false})"},
  });
}

// A refusal must name the field, with a dotted path for nested records. The last row is the
// counterpart: a complete four-byte sequence is accepted and written unescaped.
TEST(ParamsWriter, TextThatIsNotUtf8IsRefused) {
  // The bad byte follows valid characters, so checking only the start of a text would miss it. It
  // sits in the nested spec, hence the expected path `spec.name`.
  const RuleCreateParams create{spec_named("ok\xff"), {}, false, {}};
  // `\xc3` opens a two-byte sequence that never gets its second byte.
  const WildcardUpdateParams update{
      "x", patch_of<WildcardPatch>([](auto& p) { p.description = "\xc3"; }), {}, false, {}};
  // The rows differ in the way the bytes are wrong: `\xff` occurs nowhere in UTF-8, `\xed\xa0\x80`
  // encodes a surrogate, `\xe2\x82` stops one byte short and `\xc0\xaf` spells a slash in two
  // bytes instead of one.
  expect_written({
      {"id", written(DeleteParams{"\xff", {}}), "error: `id` holds text that is not valid UTF-8"},
      {"optional reason", written(DeleteParams{"a", "ok\xed\xa0\x80"}),
       "error: `reason` holds text that is not valid UTF-8"},
      {"nested spec", written(create), "error: `spec.name` holds text that is not valid UTF-8"},
      {"nested patch", written(update),
       "error: `patch.description` holds text that is not valid UTF-8"},
      {"truncated sequence",
       written(patch_of<audit::AuditQuery>([](auto& q) { q.action = "\xe2\x82"; })),
       "error: `action` holds text that is not valid UTF-8"},
      {"overlong form", written(DeleteParams{"\xc0\xaf", {}}),
       "error: `id` holds text that is not valid UTF-8"},
      {"valid multibyte", written(DeleteParams{"\xf0\x9f\x94\xa5", {}}),
       "{\"id\":\"\xf0\x9f\x94\xa5\"}"},
  });
}

TEST(ParamsWriter, InvalidTextPathsInFreeJson) {
  // The bad bytes are put in after parsing, so the search is tested apart from what the parser
  // itself would accept.
  auto path = [](std::string_view text_json, auto mutate) {
    json::Value v = *json::parse(text_json);
    mutate(v);
    auto p = invalid_text_path(v);
    // The `at ` prefix is needed because an empty path is a real answer: it yields `at `, for the
    // value itself, and stays distinct from `valid`.
    return p ? "at " + *p : std::string("valid");
  };
  // In the member name row the new key of the inner object is the bad text, and the expected path
  // stops at `a`, the object that holds it. The nested row shows the joining: `b` below `[0]`
  // below `a` reads `a[0].b`.
  expect_written({
      {"valid", path(R"({"a":[1,"x",{"b":"é"}]})", [](json::Value&) {}), "valid"},
      {"array element", path(R"({"a":[1,"x"]})", [](json::Value& v) { v["a"][1] = "\xff"; }),
       "at a[1]"},
      {"nested object", path(R"({"a":[{"b":1}]})", [](json::Value& v) { v["a"][0]["b"] = "\xc3"; }),
       "at a[0].b"},
      {"member name", path(R"({"a":{}})", [](json::Value& v) { v["a"]["\xff"] = 1; }), "at a"},
      {"whole value", path(R"("x")", [](json::Value& v) { v = "\xff"; }), "at "},
  });
  // With no path there is nothing to put between backquotes, so the message takes a form of its
  // own.
  EXPECT_EQ(invalid_text_error("").message, "text is not valid UTF-8");
}

// The service's params reader gives back the record the writer was given.
template <class T>
void expect_round_trip(const T& record, const std::string& what) {
  // Goes through the same value a client would send, not through its dumped text; the dump serves
  // only for the failure messages.
  auto v = to_params_value(record);
  // A failed ASSERT returns from this helper only, so the remaining round trips of the caller
  // still run.
  ASSERT_TRUE(v) << what << ": " << v.error().message;
  auto back = read_params<T>(*v);
  ASSERT_TRUE(back) << what << ": " << back.error().message << " in " << json::dump(*v);
  // Compares with the record's own ==, so a member that is missing from the field table is noticed
  // as soon as a test sets it to something other than its default.
  EXPECT_TRUE(*back == record) << what << ": " << json::dump(*v);
}

// `base` and `full`, each field of `full` alone over `base`, and `full` without each field.
template <class T>
void round_trips(const char* name, const T& base, const T& full) {
  // Both records must be readable as they stand. `full` should differ from `base` in each field,
  // since a field equal in both makes its two cases repeat the ones here.
  expect_round_trip(base, std::string(name) + " base");
  expect_round_trip(full, std::string(name) + " full");
  // `get` leads from a record to the object that holds the member. The fields come from the same
  // table as the codec, so a new field is covered as soon as it is listed. Two fields, as in
  // TrafficStatsParams, make 2 + 2 * 2 = 6 round trips.
  auto visit = [&](const auto& f, auto get) {
    T with = base;
    get(with).*(f.member) = get(full).*(f.member);
    expect_round_trip(with, std::string(name) + " with " + std::string(f.key));
    // Taking one field away from a full record shows that a left-out key does not disturb the
    // others.
    T without = full;
    get(without).*(f.member) = get(base).*(f.member);
    expect_round_trip(without, std::string(name) + " without " + std::string(f.key));
  };
  json::detail::visit_fields<T>(std::identity{}, visit);
}

TEST(ParamsWriter, EveryRecordRoundTripsThroughTheServiceReader) {
  // All nine digits of the fraction are in use, so a writer or reader that stopped at microseconds
  // would give back a different time.
  const Timestamp t1 = at("2024-01-05T12:00:00.123456789Z");
  const Timestamp t2 = at("2024-01-06T00:00:00.5Z");
  // The quote and the line feed in the name have to survive escaping and reading back.
  round_trips("hello", HelloParams{1, model::ClientKind::Cli, "kesp"},
              HelloParams{7, model::ClientKind::Gui, "kesp-ui \"x\"\n"});
  // Limit 0 and the empty text are edge values that must come back equal to what was given.
  round_trips("rules.list", RulesListParams{},
              RulesListParams{model::OwnerFilter::Kesp, "", "C:\\p.exe", model::Direction::Out,
                              model::Action::Allow, true, model::Origin::Learning, kId, 0, 9});
  round_trips("rules.create", RuleCreateParams{spec_named("n"), {}, false, {}},
              RuleCreateParams{full_rule_spec(), 60, true, ""});
  // Revision 0 in the full record against an unset one in the base: the two must not merge. The
  // nested patch carries texts set to empty, which have to stay set.
  round_trips("rules.update", RuleUpdateParams{"r", RulePatch{}, {}, {}},
              RuleUpdateParams{"fw:{x}", full_rule_patch(), 0, "r"});
  round_trips("delete", DeleteParams{"a", {}}, DeleteParams{"b", "r"});
  round_trips("wildcards.preview", WildcardPreviewParams{"p", {}}, WildcardPreviewParams{"q", 3});
  round_trips("wildcards.create", WildcardCreateParams{wildcard(0), false, {}},
              WildcardCreateParams{full_wildcard_spec(), true, "r"});
  round_trips("wildcards.update", WildcardUpdateParams{"a", WildcardPatch{}, {}, false, {}},
              WildcardUpdateParams{"b", full_wildcard_patch(), 4, true, "r"});
  round_trips("alerts.list", AlertsListParams{}, AlertsListParams{model::AlertFilter::All});
  // The full record has both an id and `all`, and is read back without an error: the record does
  // not make the two exclude each other.
  round_trips("alerts.ack", AlertsAckParams{}, AlertsAckParams{kId, true, "r"});
  round_trips("set flag", SetFlagParams{}, SetFlagParams{true, "r"});
  round_trips("profile.set", ProfileSetParams{model::Profile::High, {}, {}},
              ProfileSetParams{model::Profile::Off, 15, "r"});
  round_trips(
      "decide", DecideParams{kId, model::Decision::Allow, model::RuleDuration::Permanent, {}, {}},
      DecideParams{Uuid::nil(), model::Decision::Block, model::RuleDuration::OneHour, "svc", "r"});
  round_trips("blocked.list", BlockedListParams{}, BlockedListParams{1, "p", t1});
  // A `top` of 0 here and `hours` of 0 in the next line must return as set values, not as unset
  // ones.
  round_trips("blocked.stats", BlockedStatsParams{}, BlockedStatsParams{168, 0});
  round_trips("traffic.stats", TrafficStatsParams{}, TrafficStatsParams{0, 20});
  round_trips("traffic.live", TrafficLiveParams{}, TrafficLiveParams{300});
  round_trips("connections.list", ConnectionsListParams{},
              ConnectionsListParams{t2, "p", "t", true, 5});
  round_trips("audit.list", audit::AuditQuery{},
              audit::AuditQuery{t1, t2, 10, "rule.delete", model::ClientKind::Service});
  // Specs and patches normally travel inside another record. Here they are params on their own, so
  // a failure points at their own tables and not at the outer one.
  round_trips("rule spec", spec_named("n"), full_rule_spec());
  round_trips("rule patch", RulePatch{}, full_rule_patch());
  round_trips("wildcard spec", wildcard(0), full_wildcard_spec());
  round_trips("wildcard patch", WildcardPatch{}, full_wildcard_patch());
}

// The order of the checks in take() matters: the repeat test comes before the limit test, so a
// full list still accepts entries it already holds.
TEST(LimitedList, KeepsUpToTheLimitAndTellsRepeatsFromTheFirstOnePast) {
  LimitedList l(2);
  EXPECT_EQ(l.take("a"), LimitedList::Step::Keep);
  EXPECT_EQ(l.take("a"), LimitedList::Step::Repeat);
  EXPECT_EQ(l.take("b"), LimitedList::Step::Keep);
  EXPECT_EQ(l.take("b"), LimitedList::Step::Repeat);  // a repeat at the limit is still one
  // Two keys are kept and the limit is 2, so the first new key is turned away and is not stored.
  EXPECT_EQ(l.take("c"), LimitedList::Step::OverLimit);
  // Kept counts distinct keys, here `a` and `b`. Examined counts each call, the two repeats and
  // the refused one included, which makes 5.
  EXPECT_EQ(l.kept(), 2U);
  EXPECT_EQ(l.examined(), 5U);
  // With a limit of 0 the very first key is already past it, since 0 kept is not below 0.
  LimitedList none(0);
  EXPECT_EQ(none.take("a"), LimitedList::Step::OverLimit);
}

}  // namespace
}  // namespace kesp::core::api
