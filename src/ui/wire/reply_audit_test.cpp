/*
 * Pins how replies with notifications, alerts and audit entries are read from JSON, down to the
 * exact error text, and that such records survive being written and read again. Small builders
 * make a well-formed reply, the cases change one part of it through `edit` or swap in another
 * value, and a table pairs the result with `<ok>` or the expected message. Records arrive either
 * as objects keyed by name or as arrays keyed by position, and both forms are covered. The
 * builders return a new value on every call and share nothing mutable, so cases can't affect one
 * another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/notification_results.hpp"
#include "core/api/rule_results.hpp"
#include "core/audit/audit_log.hpp"
#include "core/model/alert.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/wire/reply.hpp"
#include "ui/wire/testing/reply_reading.hpp"

namespace kesp::ui::wire {
namespace {

namespace json = core::json;
namespace api = core::api;
namespace model = core::model;
using core::audit::AuditEntry;
using namespace testing;

// Bare UUID text without JSON quotes, so code that splices it into JSON adds them. It must stay a
// valid UUID: the round-trip test dereferences the parsed result without checking it.
constexpr const char* kId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// A notification as the service writes one without publisher, pid and ports.
json::Value notification() {
  // The first piece has to be a `std::string`, since a literal and the `kId` pointer can't be
  // added. The pieces after it then join into one JSON text.
  return parse(std::string(R"({"id":")") + kId +
               R"(","program":"C:\\a.exe","program_name":"a.exe","services":[],)"
               R"("direction":"out","protocol":"tcp","remote_address":"1.2.3.4",)"
               R"("first_time":"2024-01-05T00:00:00Z","last_time":"2024-01-05T00:01:00Z",)"
               R"("attempts":2})");
}

// Wraps one item in an otherwise valid reply, so an error in a case comes from the item alone. The
// item may be any JSON, which lets cases pass an array or even `true` where an object is usual.
json::Value notifications(const json::Value& item) {
  json::Value v =
      parse(R"({"enabled":true,"available":false,"items":[],"exceptions":["C:\\b.exe"]})");
  v["items"].push_back(item);
  return v;
}

// Builds a notification in positional form from its first `elements` values. The record has 14
// positions, so 14 gives a complete one, less gives a truncated one and 15 adds one value too
// many. The count must not exceed 15, because the index into `all` isn't checked.
std::string notification_array(std::size_t elements) {
  // The order here is the wire order of the fields: id, program, program_name, publisher,
  // services, pid, direction, protocol, remote_address, remote_port, local_port, first_time,
  // last_time, attempts. The last `null` belongs to no field and serves only the overlong case. A
  // field added to the record needs its value at the same position here.
  const std::vector<std::string> all = {std::string("\"") + kId + "\"",
                                        R"("C:\\a.exe")",
                                        R"("a.exe")",
                                        "null",
                                        "[]",
                                        "null",
                                        R"("in")",
                                        "17",
                                        R"("")",
                                        "null",
                                        "null",
                                        R"("2024-01-05T00:00:00Z")",
                                        R"("2024-01-05T00:00:00Z")",
                                        "1",
                                        "null"};
  std::string out = "[";
  for (std::size_t i = 0; i < elements; ++i) {
    // Puts the comma before each element but the first, so no trailing comma can make the JSON
    // invalid.
    if (i) out += ",";
    out += all[i];
  }
  return out + "]";
}

// Three kinds of field behave differently here. `publisher`, `pid` and the ports may be absent or
// null; `services`, `remote_address` and `exceptions` may be absent but not null; `program_name`,
// `attempts` and `id` must be present. When several required keys are gone, the first in field
// order is named: without `attempts` and `id` the error is about `id`.
TEST(NotificationsReply, ReadingErrors) {
  // For short arrays the reported length is the position of the first required field that is
  // missing, not the size of the array. Three elements end after `program_name`; positions 3 to 5
  // can be left out, so the error comes at `direction`, position 6. Eight elements skip 8 to 10
  // and fail at `first_time`, position 11. Overlong arrays report their real size, 15. The number
  // cases sit on the edges of u32 and u16: 4294967295 fits and 4294967296 doesn't. `PID` passes
  // because keys are case-sensitive and unknown ones are ignored.
  expect_cases<api::NotificationsListResult>({
      {notifications(notification()), "<ok>"},
      {notifications(edit(notification(), {{"publisher", "null"},
                                           {"pid", "null"},
                                           {"remote_port", "null"},
                                           {"local_port", "null"}})),
       "<ok>"},
      {notifications(edit(notification(), {}, {"services", "remote_address"})), "<ok>"},
      {notifications(edit(notification(), {{"services", "null"}})),
       "invalid type: null, expected a sequence"},
      {notifications(edit(notification(), {{"remote_address", "null"}})),
       "invalid type: null, expected a string"},
      {notifications(edit(notification(), {{"program_name", "null"}})),
       "invalid type: null, expected a string"},
      {notifications(edit(notification(), {}, {"program_name"})), "missing field `program_name`"},
      {notifications(edit(notification(), {}, {"attempts", "id"})), "missing field `id`"},
      {notifications(edit(notification(), {{"attempts", "4294967296"}})),
       "invalid value: integer `4294967296`, expected u32"},
      {notifications(edit(notification(), {{"attempts", "4294967295"}})), "<ok>"},
      {notifications(edit(notification(), {{"pid", "-1"}})),
       "invalid value: integer `-1`, expected u32"},
      {notifications(edit(notification(), {{"pid", R"("4")"}})),
       "invalid type: string \"4\", expected u32"},
      {notifications(edit(notification(), {{"remote_port", "65536"}})),
       "invalid value: integer `65536`, expected u16"},
      {notifications(edit(notification(), {{"PID", "1"}})), "<ok>"},
      {notifications(parse(notification_array(14))), "<ok>"},
      {notifications(parse(notification_array(3))),
       "invalid length 6, expected struct Notification with 14 elements"},
      {notifications(parse(notification_array(8))),
       "invalid length 11, expected struct Notification with 14 elements"},
      {notifications(parse(notification_array(13))),
       "invalid length 13, expected struct Notification with 14 elements"},
      {notifications(parse(notification_array(15))),
       "invalid length 15, expected fewer elements in array"},
      {notifications(parse("true")), "invalid type: boolean `true`, expected struct Notification"},
      {edit(notifications(notification()), {}, {"exceptions"}), "<ok>"},
      {edit(notifications(notification()), {{"exceptions", "null"}}),
       "invalid type: null, expected a sequence"},
      {edit(notifications(notification()), {}, {"available"}), "missing field `available`"},
      {edit(notifications(notification()), {}, {"items", "enabled"}), "missing field `enabled`"},
      {parse(R"([true,false,[]])"), "<ok>"},
      {parse(R"([true,false,[],[]])"), "<ok>"},
      {parse(R"([true,false])"),
       "invalid length 2, expected struct NotificationsListResult with 4 elements"},
      {parse(R"([true,false,[],[],1])"), "invalid length 5, expected fewer elements in array"},
      {parse("null"), "invalid type: null, expected struct NotificationsListResult"},
  });
  // An `<ok>` in the table says only that reading succeeded. This read checks which values stand
  // in for the absent keys: empty containers, an empty string and unset optionals.
  const auto bare = read_ok<api::NotificationsListResult>(edit(
      notifications(edit(notification(), {}, {"services", "remote_address"})), {}, {"exceptions"}));
  EXPECT_TRUE(bare.exceptions.empty());
  // Must be an ASSERT: it ends the test on a wrong size, before `items[0]` would index an empty
  // vector.
  ASSERT_EQ(bare.items.size(), 1U);
  EXPECT_TRUE(bare.items[0].services.empty());
  EXPECT_EQ(bare.items[0].remote_address, "");
  EXPECT_FALSE(bare.items[0].publisher);
  EXPECT_FALSE(bare.items[0].pid);
  EXPECT_FALSE(bare.items[0].remote_port);
  EXPECT_FALSE(bare.items[0].local_port);
}

// A complete alert with all six fields. Its `object` is itself a record, so cases can replace it
// alone to reach the nested reader.
json::Value alert() {
  return parse(std::string(R"({"id":")") + kId +
               R"(","time":"2024-01-05T00:00:00Z","kind":"hash_match",)"
               R"("object":{"type":"hash","id":"ab"},"message":"m","state":"open"})");
}

// Builds the `{"items":[...]}` envelope that alert and audit replies share. An empty list leaves
// `items` as an empty array, which is a valid reply. The loop copies, as the elements of an
// initializer list are const.
json::Value items_of(std::initializer_list<json::Value> items) {
  json::Value v = parse(R"({"items":[]})");
  for (const auto& i : items) v["items"].push_back(i);
  return v;
}

// Covers the alert, its nested `object` and the envelope. One bad item fails the whole reply: a
// good alert followed by one without `message` gives the error, not a list of one.
TEST(AlertsReply, ReadingErrors) {
  using Alerts = api::ItemsResult<model::Alert>;
  // In `object` only `type` is required, so `["system"]` reads while `[]` stops at length 0. Enum
  // values are matched by their exact wire spelling, hence `hash_match` is known and `HashMatch`
  // isn't. The error lists the variants in order, so a new alert kind changes the expected text;
  // with just two variants the wording is "`open` or `acknowledged`" instead of "one of". The
  // extra `total` key is ignored, but `Items` doesn't count as `items`.
  expect_cases<Alerts>({
      {items_of({alert()}), "<ok>"},
      {items_of({}), "<ok>"},
      {edit(items_of({alert()}), {{"total", "3"}}), "<ok>"},
      {items_of({alert(), edit(alert(), {}, {"message"})}), "missing field `message`"},
      {items_of({edit(alert(), {{"object", R"({"type":"system"})"}})}), "<ok>"},
      {items_of({edit(alert(), {{"object", R"({"type":"system","id":null})"}})}), "<ok>"},
      {items_of({edit(alert(), {{"object", R"(["system"])"}})}), "<ok>"},
      {items_of({edit(alert(), {{"object", R"(["rule","x",1])"}})}),
       "invalid length 3, expected fewer elements in array"},
      {items_of({edit(alert(), {{"object", "[]"}})}),
       "invalid length 0, expected struct ObjectRef with 2 elements"},
      {items_of({edit(alert(), {{"object", R"({"id":"x"})"}})}), "missing field `type`"},
      {items_of({edit(alert(), {{"object", "null"}})}),
       "invalid type: null, expected struct ObjectRef"},
      {items_of({edit(alert(), {{"object", R"({"type":"rule","id":5})"}})}),
       "invalid type: integer `5`, expected a string"},
      {items_of({edit(alert(), {{"kind", R"("unreviewed_rules")"}})}), "<ok>"},
      {items_of({edit(alert(), {{"kind", R"("HashMatch")"}})}),
       "unknown variant `HashMatch`, expected one of `drift_adopted`, `drift_restored`, "
       "`conflict`, `apply_failed`, `block_events_unavailable`, `foreign_rule_adopted`, "
       "`hash_match`, `unreviewed_rules`"},
      {items_of({edit(alert(), {{"state", R"("acknowledged")"}})}), "<ok>"},
      {items_of({edit(alert(), {{"state", R"("closed")"}})}),
       "unknown variant `closed`, expected `open` or `acknowledged`"},
      {items_of({parse(std::string(R"([")") + kId +
                       R"(","2024-01-05T00:00:00Z","conflict",["rule"],"m","open"])")}),
       "<ok>"},
      {items_of({parse(std::string(R"([")") + kId +
                       R"(","2024-01-05T00:00:00Z","conflict",["rule"],"m"])")}),
       "invalid length 5, expected struct Alert with 6 elements"},
      {parse(R"({"Items":[]})"), "missing field `items`"},
      {parse("[]"), "invalid length 0, expected struct ItemsResult with 1 element"},
      {parse("[[]]"), "<ok>"},
      {parse("[[],[]]"), "invalid length 2, expected fewer elements in array"},
      {parse("null"), "invalid type: null, expected struct ItemsResult"},
  });
  // The absent `id` must come out as an unset optional, not as an empty string.
  const auto bare =
      read_ok<Alerts>(items_of({edit(alert(), {{"object", R"({"type":"system"})"}})}));
  ASSERT_EQ(bare.items.size(), 1U);
  EXPECT_FALSE(bare.items[0].object.id);
}

// Leaves out `reason`, `details` and the client's `pid`, the three values an entry can lack.
json::Value audit_entry() {
  return parse(R"({"time":"2024-01-05T00:00:00Z","client":{"kind":"cli","name":"kesp"},)"
               R"("action":"rule.create","object":{"type":"rule","id":"r1"}})");
}

// Checks that errors from the nested client and object records surface with their own text, naming
// `ClientRef` or an integer range rather than the entry around them.
TEST(AuditReply, ReadingErrors) {
  using Audit = api::ItemsResult<AuditEntry>;
  // By position an entry is time, client, action, object, reason, details. Four elements are
  // enough because the last two may be absent; three fail at length 3, where `object` belongs, and
  // seven are one too many. `details` takes any JSON, so `{"x":1}` passes there. With `object` and
  // `time` both removed, `time` is named because it comes first in the record.
  expect_cases<Audit>({
      {items_of({audit_entry()}), "<ok>"},
      {items_of({edit(audit_entry(), {{"reason", "null"}, {"details", "null"}})}), "<ok>"},
      {items_of({edit(audit_entry(), {{"reason", "5"}})}),
       "invalid type: integer `5`, expected a string"},
      {items_of({edit(audit_entry(), {{"action", "null"}})}),
       "invalid type: null, expected a string"},
      {items_of({edit(audit_entry(), {{"client", "null"}})}),
       "invalid type: null, expected struct ClientRef"},
      {items_of({edit(audit_entry(), {{"client", R"({"kind":"cli","name":"k","pid":-1})"}})}),
       "invalid value: integer `-1`, expected u32"},
      {items_of({edit(audit_entry(), {{"client", R"({"kind":"cli","name":"k","pid":"7"})"}})}),
       "invalid type: string \"7\", expected u32"},
      {items_of(
           {edit(audit_entry(), {{"client", R"({"kind":"cli","name":"k","pid":4294967296})"}})}),
       "invalid value: integer `4294967296`, expected u32"},
      {items_of({edit(audit_entry(), {{"client", R"({"name":"k"})"}})}), "missing field `kind`"},
      {items_of({edit(audit_entry(), {{"client", R"(["mcp","agent"])"}})}), "<ok>"},
      {items_of({edit(audit_entry(), {{"client", R"(["mcp"])"}})}),
       "invalid length 1, expected struct ClientRef with 3 elements"},
      {items_of({edit(audit_entry(), {{"client", R"(["mcp","a",1,2])"}})}),
       "invalid length 4, expected fewer elements in array"},
      {items_of({edit(audit_entry(), {}, {"object", "time"})}), "missing field `time`"},
      {items_of({edit(audit_entry(), {}, {"object"})}), "missing field `object`"},
      {items_of({parse(R"(["2024-01-05T00:00:00Z",["cli","kesp"],"a",["rule"]])")}), "<ok>"},
      {items_of({parse(R"(["2024-01-05T00:00:00Z",["cli","kesp"],"a",["rule"],null,{"x":1}])")}),
       "<ok>"},
      {items_of({parse(R"(["2024-01-05T00:00:00Z",["cli","kesp"],"a"])")}),
       "invalid length 3, expected struct AuditEntry with 6 elements"},
      {items_of({parse(R"(["2024-01-05T00:00:00Z",["cli","kesp"],"a",["rule"],null,1,2])")}),
       "invalid length 7, expected fewer elements in array"},
      {parse("[]"), "invalid length 0, expected struct ItemsResult with 1 element"},
  });

  // Absent `details` reads as a JSON null, whereas absent `reason` and `pid` read as unset
  // optionals, so the two need different checks.
  const auto bare = read_ok<Audit>(items_of({audit_entry()}));
  ASSERT_EQ(bare.items.size(), 1U);
  EXPECT_TRUE(bare.items[0].details.is_null());
  EXPECT_FALSE(bare.items[0].reason);
  EXPECT_FALSE(bare.items[0].client.pid);

  // Details must pass through untouched. The keys are deliberately not in alphabetical order, so a
  // reader that sorted them would change the dump, as would one that dropped the nested null or
  // altered -0.5.
  const auto detailed = read_ok<Audit>(
      items_of({edit(audit_entry(), {{"details", R"({"z":1,"a":[true,{"m":null}],"k":-0.5})"}})}));
  ASSERT_EQ(detailed.items.size(), 1U);
  EXPECT_EQ(detailed.items[0].details->dump(), R"({"z":1,"a":[true,{"m":null}],"k":-0.5})");

  // The positional form must fill the two missing trailing fields with the same values as the
  // keyed form does.
  const auto positional =
      read_ok<Audit>(items_of({parse(R"(["2024-01-05T00:00:00Z",["cli","kesp"],"a",["rule"]])")}));
  ASSERT_EQ(positional.items.size(), 1U);
  EXPECT_FALSE(positional.items[0].reason);
  EXPECT_TRUE(positional.items[0].details.is_null());
}

// Sends filled and nearly empty records through a round trip, so both the keys that are written
// and those that may be left out are exercised. The records are tested alone and inside their
// lists.
TEST(NotificationsReply, ReadsBackWhatTheServiceWrites) {
  api::Notification full;
  full.id = *core::uuid::Uuid::parse(kId);
  full.program = "C:\\a.exe";
  full.program_name = "a.exe";
  full.publisher = "Vendor";
  full.services = {"svc1", "svc2"};
  // The largest u32, which a signed 32-bit integer couldn't hold.
  full.pid = 4294967295U;
  full.direction = model::Direction::In;
  full.protocol = model::Protocol::from_ip_number(132);
  full.remote_address = "::1";
  // Zero is a present value and must not turn into an unset port on the way; 65535 below is the
  // other end of the range.
  full.remote_port = 0;
  full.local_port = 65535;
  full.first_time = at("2024-01-05T00:00:00Z");
  // The milliseconds must survive, or this time would read back equal to `first_time`.
  full.last_time = at("2024-01-05T00:00:00.999Z");
  full.attempts = 3;
  // Sets no optional field and leaves direction, protocol, services, remote address and attempts
  // at the defaults of the type, which have to survive the trip too.
  api::Notification sparse;
  sparse.id = *core::uuid::Uuid::parse(kId);
  sparse.program = "p";
  sparse.program_name = "p";
  sparse.first_time = at("2024-01-05T00:00:00Z");
  sparse.last_time = sparse.first_time;
  expect_round_trip(full);
  expect_round_trip(sparse);
  expect_round_trip(api::NotificationsListResult{true, true, {full, sparse}, {"C:\\x.exe"}});
  expect_round_trip(api::NotificationsListResult{false, false, {}, {}});

  const model::Alert a{*core::uuid::Uuid::parse(kId),
                       at("2024-01-05T00:00:00Z"),
                       model::AlertKind::ForeignRuleAdopted,
                       model::ObjectRef{model::ObjectType::Rule, "r1"},
                       "adopted",
                       model::AlertState::Acknowledged};
  // Pairs an empty message with a system object, to contrast with the filled alert above.
  const model::Alert b{*core::uuid::Uuid::parse(kId),
                       at("2024-01-05T00:00:01Z"),
                       model::AlertKind::DriftAdopted,
                       model::ObjectRef::system(),
                       "",
                       model::AlertState::Open};
  expect_round_trip(a);
  expect_round_trip(b);
  expect_round_trip(api::ItemsResult<model::Alert>{{a, b}});
  expect_round_trip(api::ItemsResult<model::Alert>{});
  expect_round_trip(model::ObjectRef::system());
  expect_round_trip(model::ClientRef{model::ClientKind::Test, "t", 1});
  expect_round_trip(model::ClientRef{model::ClientKind::Gui, "kesp-ui", std::nullopt});

  // Fills every field. The details mix nested objects, a fraction, a negative number and a string,
  // with `b` before `a` so that key order matters.
  AuditEntry full_entry{at("2024-01-05T00:00:00.5Z"),
                        model::ClientRef{model::ClientKind::Mcp, "agent", 9},
                        "rule.update",
                        model::ObjectRef{model::ObjectType::Wildcard, std::string(kId)},
                        std::string("why"),
                        parse(R"({"before":{"b":1,"a":2},"after":[1.5,-3,"x"]})")};
  AuditEntry sparse_entry{
      at("2024-01-05T00:00:00Z"),
      model::ClientRef{model::ClientKind::Service, "kesp-service", std::nullopt},
      "service.start",
      model::ObjectRef::system(),
      std::nullopt,
      json::Value()};
  // An empty object is not the same as null details, so it has to come back as an object rather
  // than as nothing.
  AuditEntry empty_details = sparse_entry;
  empty_details.details = json::Value::object();
  expect_round_trip(full_entry);
  expect_round_trip(sparse_entry);
  expect_round_trip(empty_details);
  expect_round_trip(api::ItemsResult<AuditEntry>{{full_entry, sparse_entry, empty_details}});
  // Reading accepts null for both keys, as the table above shows, so a round trip alone need not
  // notice a writer that emits nulls. These checks require that the keys be left out altogether.
  EXPECT_FALSE(json::to_value(sparse_entry).contains("details"));
  EXPECT_FALSE(json::to_value(sparse_entry).contains("reason"));
}

}  // namespace
}  // namespace kesp::ui::wire
