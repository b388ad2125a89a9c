/*
 * Checks how the status and hello replies are read from JSON, both as objects with keys and as
 * arrays in field order. status(), hello() and the array text in kTen are valid input, which the
 * tests edit, cut or extend before comparing the values read or the exact error text. Nested
 * records are tested through a whole status with one key replaced, so their errors appear as a
 * caller reading a status gets them. The write tests go the other way, from filled and nearly
 * empty records to JSON and back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/hello.hpp"
#include "core/api/status_records.hpp"
#include "ui/wire/reply.hpp"
#include "ui/wire/testing/reply_reading.hpp"

namespace kesp::ui::wire {
namespace {

namespace json = core::json;
namespace api = core::api;
namespace model = core::model;
using namespace testing;

// A status as the service writes it, without the keys it leaves out when they have no value.
json::Value status() {
  // The values differ from the defaults where there is one: mcp_enabled is false, the flags that
  // default to false are true, and open_notifications and guard_pending are not 0. A default that
  // replaced a value sent would thus be noticed. profile appears as null because it is written
  // even when empty, whereas monitor, profile_return, last_reconcile and learning_until are left
  // out.
  return parse(
      R"({"enabled":true,"backend":"memory","rule_group":"kesp","mcp_write_enabled":false,)"
      R"("mcp_enabled":false,"counts":{"managed":1,"wildcards":2,"derived":3,)"
      R"("derived_conflict":0},"open_alerts":4,"watcher":{"roots":["C:\\"],"healthy":true},)"
      R"("block_events":{"available":false,"reason":"no log"},"profile":null,)"
      R"("profile_applied":true,"profile_conflict":true,"notifications_enabled":true,)"
      R"("open_notifications":2,"learning":true,"guard_enabled":true,"guard_pending":5})");
}

// The first ten fields in the array form, through `block_events`.
constexpr const char* kTen =
    R"(true,"memory","kesp",false,true,[1,2,3,4],0,null,[["C:\\"],true],[true])";

TEST(StatusReply, AbsentKeysTakeTheirDefaults) {
  // With the keys present, the values sent must win over the defaults: mcp_enabled is false here
  // although its absence means true.
  const auto full = read_ok<api::StatusResult>(status());
  EXPECT_FALSE(full.mcp_enabled);
  EXPECT_EQ(full.counts, (api::Counts{1, 2, 3, 0}));
  EXPECT_EQ(full.block_events.reason, "no log");
  EXPECT_TRUE(full.guard_enabled);

  // Removes nine keys that status() sends but a reply may lack. Eight of them had values other
  // than their defaults, so the checks below see a real change, such as guard_pending going from 5
  // to 0.
  const auto bare = read_ok<api::StatusResult>(edit(
      status(), {},
      {"mcp_enabled", "profile", "profile_applied", "profile_conflict", "notifications_enabled",
       "open_notifications", "learning", "guard_enabled", "guard_pending"}));
  // The exception among the defaults: a missing mcp_enabled means true, while the other flags fall
  // back to false.
  EXPECT_TRUE(bare.mcp_enabled);
  EXPECT_FALSE(bare.profile_applied);
  EXPECT_FALSE(bare.profile_conflict);
  EXPECT_FALSE(bare.notifications_enabled);
  EXPECT_FALSE(bare.learning);
  EXPECT_FALSE(bare.guard_enabled);
  EXPECT_EQ(bare.open_notifications, 0U);
  EXPECT_EQ(bare.guard_pending, 0U);
  EXPECT_FALSE(bare.profile);

  // These five fields accept null as well as absence. Except for profile they are not in status(),
  // so the edit adds their keys.
  const auto nulls = read_ok<api::StatusResult>(edit(status(), {{"profile", "null"},
                                                                {"monitor", "null"},
                                                                {"profile_return", "null"},
                                                                {"last_reconcile", "null"},
                                                                {"learning_until", "null"}}));
  EXPECT_FALSE(nulls.profile);
  EXPECT_FALSE(nulls.monitor);
  EXPECT_FALSE(nulls.profile_return);
  EXPECT_FALSE(nulls.last_reconcile);
  EXPECT_FALSE(nulls.learning_until);
}

TEST(StatusReply, ReadingErrors) {
  const std::string ten = kTen;
  // Starts with a comma so that it can follow kTen inside one pair of brackets. The eleven values,
  // from profile to monitor, fill positions 10 to 20 and bring the array to its full 21.
  const std::string eleven_more = R"(,null,false,false,null,false,0,false,null,false,0,null)";
  // Unknown keys are skipped whatever they hold, and names are case-sensitive, so "Enabled" with 7
  // does not disturb enabled. In a short array the reported length is the position of the first
  // required field without a value. Seven elements give 8, because last_reconcile at position 7
  // may be missing but watcher at 8 may not; four give 5, because mcp_enabled has a default and
  // counts comes next.
  expect_cases<api::StatusResult>({
      {status(), "<ok>"},
      {edit(status(), {{"x", R"([1,{"y":null}])"}, {"Enabled", "7"}}), "<ok>"},
      {edit(status(), {{"learning", "null"}}), "invalid type: null, expected a boolean"},
      {edit(status(), {{"mcp_enabled", "null"}}), "invalid type: null, expected a boolean"},
      {edit(status(), {}, {"counts"}), "missing field `counts`"},
      {edit(status(), {}, {"enabled", "counts"}), "missing field `enabled`"},
      {edit(status(), {}, {"block_events", "watcher"}), "missing field `watcher`"},
      {edit(status(), {{"open_alerts", "-1"}}), "invalid value: integer `-1`, expected usize"},
      {edit(status(), {{"open_alerts", "2.5"}}),
       "invalid type: floating point `2.5`, expected usize"},
      {edit(status(), {{"open_alerts", "18446744073709551615"}}), "<ok>"},
      {edit(status(), {{"guard_pending", "\"1\""}}), "invalid type: string \"1\", expected usize"},
      {edit(status(), {{"backend", "1"}}), "invalid type: integer `1`, expected a string"},
      {edit(status(), {{"profile", "\"High\""}}),
       "unknown variant `High`, expected one of `high`, `medium`, `low`, `off`"},
      {edit(status(), {{"profile", "\"off\""}}), "<ok>"},
      {edit(status(), {{"last_reconcile", "\"2024-01-05T10:20:30Z\""}}), "<ok>"},
      {edit(status(), {{"learning_until", "5"}}),
       "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {parse("\"on\""), "invalid type: string \"on\", expected struct StatusResult"},
      {parse("null"), "invalid type: null, expected struct StatusResult"},
      {parse("7"), "invalid type: integer `7`, expected struct StatusResult"},
      {parse("[" + ten + "]"), "<ok>"},
      {parse("[" + ten + eleven_more + "]"), "<ok>"},
      {parse(R"([true,"memory","kesp",false,true,[1,2,3,4],0,null,[["C:\\"],true]])"),
       "invalid length 9, expected struct StatusResult with 21 elements"},
      {parse(R"([true,"memory","kesp",false,true,[1,2,3,4],0])"),
       "invalid length 8, expected struct StatusResult with 21 elements"},
      {parse(R"([true,"memory","kesp",false])"),
       "invalid length 5, expected struct StatusResult with 21 elements"},
      {parse("[]"), "invalid length 0, expected struct StatusResult with 21 elements"},
      {parse("[" + ten + eleven_more + ",1]"),
       "invalid length 22, expected fewer elements in array"},
  });
}

// The array stops after block_events, and the later fields must end up as they do for absent keys
// in an object.
TEST(StatusReply, ATenElementArrayTakesTheAbsentValues) {
  const auto s = read_ok<api::StatusResult>(parse(std::string("[") + kTen + "]"));
  EXPECT_TRUE(s.enabled);
  // The array order is managed, wildcards, derived, derived_conflict, so a swap of two counts
  // would show in these four different numbers.
  EXPECT_EQ(s.counts, (api::Counts{1, 2, 3, 4}));
  EXPECT_EQ(s.watcher, (api::WatcherStatus{{"C:\\"}, true}));
  EXPECT_TRUE(s.block_events.available);
  // The inner array [true] is short as well, which leaves reason empty.
  EXPECT_FALSE(s.block_events.reason);
  EXPECT_FALSE(s.profile);
  EXPECT_FALSE(s.profile_applied);
  EXPECT_EQ(s.open_notifications, 0U);
  EXPECT_FALSE(s.monitor);
}

TEST(StatusReply, NestedRecords) {
  // One key to replace in an otherwise valid status. `value` is JSON text, and `expected` is the
  // error message, or <ok> when the status is read.
  struct Nested {
    const char* key;
    const char* value;
    std::string expected;
  };
  // reason may be absent in both forms, so [true] is enough for block_events and [true,false] for
  // monitor, yet the element count in the messages includes it. Strings in messages are printed
  // with escapes: the JSON text "C:\\" means a single backslash, and the error shows it doubled
  // again. A time without an offset, such as 2024-01-05T10:20:30, counts as ending too early,
  // because RFC 3339 requires Z or a numeric offset.
  const std::vector<Nested> cases = {
      {"counts", "[1,2,3,4]", "<ok>"},
      {"counts", "[1,2,3]", "invalid length 3, expected struct Counts with 4 elements"},
      {"counts", "[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
      {"counts", R"({"managed":1,"wildcards":2,"derived_conflict":0})", "missing field `derived`"},
      {"counts", R"({"managed":1,"wildcards":-2,"derived":3,"derived_conflict":0})",
       "invalid value: integer `-2`, expected usize"},
      {"counts", "null", "invalid type: null, expected struct Counts"},
      {"watcher", R"([["a","b"],false])", "<ok>"},
      {"watcher", R"([["a"]])", "invalid length 1, expected struct WatcherStatus with 2 elements"},
      {"watcher", "{}", "missing field `roots`"},
      {"watcher", R"({"roots":[]})", "missing field `healthy`"},
      {"watcher", R"({"roots":[1],"healthy":true})",
       "invalid type: integer `1`, expected a string"},
      {"watcher", R"({"roots":"C:\\","healthy":true})",
       "invalid type: string \"C:\\\\\", expected a sequence"},
      {"block_events", R"({"available":true})", "<ok>"},
      {"block_events", "[true]", "<ok>"},
      {"block_events", R"([true,"why"])", "<ok>"},
      {"block_events", "[true,null,1]", "invalid length 3, expected fewer elements in array"},
      {"block_events", "[]", "invalid length 0, expected struct BlockEventsStatus with 2 elements"},
      {"block_events", R"({"reason":"x"})", "missing field `available`"},
      {"block_events", R"({"available":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"monitor", R"({"enabled":true})", "missing field `available`"},
      {"monitor", R"({"available":true})", "missing field `enabled`"},
      {"monitor", "[true,false]", "<ok>"},
      {"monitor", R"([true,false,"off"])", "<ok>"},
      {"monitor", "[true]", "invalid length 1, expected struct MonitorStatus with 3 elements"},
      {"monitor", R"({"enabled":1,"available":true})",
       "invalid type: integer `1`, expected a boolean"},
      {"monitor", R"({"enabled":true,"available":true,"reason":5})",
       "invalid type: integer `5`, expected a string"},
      {"profile_return", R"({"to":"low","at":"2024-01-05T10:20:30Z"})", "<ok>"},
      {"profile_return", R"(["low","2024-01-05T10:20:30Z"])", "<ok>"},
      {"profile_return", R"(["low"])",
       "invalid length 1, expected struct ProfileReturn with 2 elements"},
      {"profile_return", R"(["low","2024-01-05T10:20:30Z",1])",
       "invalid length 3, expected fewer elements in array"},
      {"profile_return", R"({"at":"2024-01-05T10:20:30Z"})", "missing field `to`"},
      {"profile_return", "{}", "missing field `to`"},
      {"profile_return", R"({"to":"low"})", "missing field `at`"},
      {"profile_return", R"({"to":"low","at":"2024-01-05T10:20:30"})", "premature end of input"},
  };
  // Each case starts from a fresh status(), so only the replaced key can cause an error. The
  // messages do not say which nested record failed, so the key and value are printed with a
  // mismatch.
  for (const auto& c : cases)
    EXPECT_EQ(read_error<api::StatusResult>(edit(status(), {{c.key, c.value}})), c.expected)
        << c.key << " " << c.value;
}

TEST(StatusReply, ReadsBackWhatTheServiceWrites) {
  // Sets all 21 fields, so that the optional ones are written and read with values too.
  api::StatusResult full;
  full.enabled = true;
  full.backend = "windows";
  full.rule_group = "kesp";
  full.mcp_write_enabled = true;
  // False has to be written out here, because a reply without this key reads back as true.
  full.mcp_enabled = false;
  // The last count is the largest 64-bit unsigned value. A double cannot hold it exactly, so it
  // must stay an integer throughout.
  full.counts = {1, 2, 3, 18446744073709551615ULL};
  full.open_alerts = 9;
  // Half a second here and microseconds in learning_until: fractions of different lengths must
  // come back unchanged.
  full.last_reconcile = at("2024-01-05T10:20:30.5Z");
  full.watcher = {{"C:\\Program Files", "D:\\"}, false};
  full.block_events = {true, "audit policy off"};
  full.profile = model::Profile::Low;
  full.profile_applied = true;
  full.profile_conflict = true;
  full.profile_return = model::ProfileReturn{model::Profile::High, at("2024-01-06T00:00:00Z")};
  full.notifications_enabled = true;
  full.open_notifications = 3;
  full.learning = true;
  full.learning_until = at("2024-01-07T00:00:00.123456Z");
  full.guard_enabled = true;
  full.guard_pending = 4;
  full.monitor = model::MonitorStatus{true, false, std::string("no driver")};
  expect_round_trip(full);

  // Only three fields are set, so the optional ones go through the round trip empty.
  api::StatusResult sparse;
  sparse.backend = "memory";
  sparse.rule_group = "kesp-test";
  sparse.watcher = {{}, true};
  expect_round_trip(sparse);
  // The reader treats null and a missing key alike for these fields, so the round trip cannot tell
  // which was written and the JSON itself is checked. profile is written as null, while monitor
  // and last_reconcile are left out.
  const json::Value written = json::to_value(sparse);
  EXPECT_TRUE(written.at("profile").is_null());
  EXPECT_FALSE(written.contains("monitor"));
  EXPECT_FALSE(written.contains("last_reconcile"));

  // Covers an empty reason in both records, since `full` sets a reason in each.
  expect_round_trip(model::MonitorStatus{true, true, std::nullopt});
  expect_round_trip(model::BlockEventsStatus{false, std::nullopt});
}

// mcp_enabled is false, the opposite of what its absence means, so a reader that ignored the key
// would be noticed.
json::Value hello() {
  return parse(R"({"server_version":"0.2.0","protocol_version":1,"enabled":true,)"
               R"("mcp_write_enabled":false,"mcp_enabled":false,"rule_group":"kesp",)"
               R"("backend":"memory"})");
}

TEST(HelloReply, ReadingErrors) {
  // protocol_version has to fit 32 bits: 4294967295 is the largest value accepted, and one more is
  // refused. In the array form, four elements report length 5, because mcp_enabled at position 4
  // has a default and rule_group at 5 does not. Six elements report 6, the position of backend.
  expect_cases<api::HelloResult>({
      {hello(), "<ok>"},
      {edit(hello(), {{"protocol_version", "4294967296"}}),
       "invalid value: integer `4294967296`, expected u32"},
      {edit(hello(), {{"protocol_version", "4294967295"}}), "<ok>"},
      {edit(hello(), {{"protocol_version", "1.0"}}),
       "invalid type: floating point `1.0`, expected u32"},
      {edit(hello(), {}, {"backend"}), "missing field `backend`"},
      {edit(hello(), {}, {"backend", "server_version"}), "missing field `server_version`"},
      {edit(hello(), {}, {"mcp_enabled"}), "<ok>"},
      {parse(R"(["0.2.0",1,true,false,true,"kesp","memory"])"), "<ok>"},
      {parse(R"(["0.2.0",1,true,false,true,"kesp"])"),
       "invalid length 6, expected struct HelloResult with 7 elements"},
      {parse(R"(["0.2.0",1,true,false])"),
       "invalid length 5, expected struct HelloResult with 7 elements"},
      {parse(R"(["0.2.0",1,true,false,true,"kesp","memory",null])"),
       "invalid length 8, expected fewer elements in array"},
      {parse("true"), "invalid type: boolean `true`, expected struct HelloResult"},
  });
  // The successful reads above do not show which value was used. Without the key it must be true,
  // and the false that hello() sends must be kept.
  EXPECT_TRUE(read_ok<api::HelloResult>(edit(hello(), {}, {"mcp_enabled"})).mcp_enabled);
  EXPECT_FALSE(read_ok<api::HelloResult>(hello()).mcp_enabled);
}

// server_version and protocol_version are not set, so they are written with the values a new
// HelloResult has. mcp_enabled is false, which survives only if its key is written.
TEST(HelloReply, ReadsBackWhatTheServiceWrites) {
  api::HelloResult h;
  h.enabled = true;
  h.mcp_write_enabled = true;
  h.mcp_enabled = false;
  h.rule_group = "kesp";
  h.backend = "memory";
  expect_round_trip(h);
}

}  // namespace
}  // namespace kesp::ui::wire
