/*
 * Exercises how alerts, object references and client references turn into JSON and back, with
 * literal texts on one side and built values on the other. Objects and positional arrays are both
 * read, and output is compared character by character, so member order and omitted members count.
 * Error cases that parse first and then call from_value see messages without a position, while
 * from_text adds line and column. The last tests cover the process's own client reference, newly
 * raised alerts and the debug texts.
 */
#include "core/model/alert.hpp"

#include <gtest/gtest.h>

#include "core/json/value.hpp"

namespace kesp::core::model {
namespace {

constexpr std::string_view kAlertId = "5b1e2c3d-4f5a-4b6c-8d7e-9f0a1b2c3d4e";

// `extra` goes in right before the closing brace, so it must be empty or start with a comma.
// Without it the object has no `state`, which ReadingErrors relies on to get a missing field.
std::string alert_object(std::string_view extra = "") {
  return std::string(R"({"id":")") + std::string(kAlertId) +
         R"(","time":"2024-05-01T12:34:56.120Z","kind":"conflict",)"
         R"("object":{"type":"derived","id":"d1"},"message":"m")" +
         std::string(extra) + "}";
}

TEST(AlertJson, ObjectAndArrayFormsReadAlike) {
  // `note` is a member Alert does not know, with a nested value, so the reader has to skip a whole
  // subtree. That it is dropped shows in the dump further down, which ends after `state`.
  auto a = json::from_text<Alert>(alert_object(R"(,"state":"open","note":{"x":[1]})"));
  ASSERT_TRUE(a.has_value()) << a.error().message;
  EXPECT_EQ(a->kind, AlertKind::Conflict);
  EXPECT_EQ(a->object, (ObjectRef{ObjectType::Derived, "d1"}));
  EXPECT_EQ(a->state, AlertState::Open);
  // In the array form position takes the place of the key: id, time, kind, object, message, state,
  // with the object reference as an inner array of type and id.
  auto arr = json::from_text<Alert>(std::string(R"([")") + std::string(kAlertId) +
                                    R"(","2024-05-01T12:34:56.120Z","conflict",)"
                                    R"(["derived","d1"],"m","open"])");
  ASSERT_TRUE(arr.has_value()) << arr.error().message;
  EXPECT_EQ(*arr, *a);
  EXPECT_EQ(a->to_json_pretty(),
            "{\n  \"id\": \"5b1e2c3d-4f5a-4b6c-8d7e-9f0a1b2c3d4e\",\n"
            "  \"time\": \"2024-05-01T12:34:56.120Z\",\n  \"kind\": \"conflict\",\n"
            "  \"object\": {\n    \"type\": \"derived\",\n    \"id\": \"d1\"\n  },\n"
            "  \"message\": \"m\",\n  \"state\": \"open\"\n}");
  // The dump must give back the input text minus `note`, which pins the member order and the three
  // fraction digits in `.120Z`.
  EXPECT_EQ(json::dump(a->to_value()), alert_object(R"(,"state":"open")"));
  EXPECT_EQ(*json::from_value<Alert>(a->to_value()), *a);
}

TEST(AlertJson, ReadingErrors) {
  EXPECT_EQ(json::from_value<Alert>(*json::parse(alert_object())).error().message,
            "missing field `state`");
  EXPECT_EQ(
      json::from_value<Alert>(*json::parse(alert_object(R"(,"state":"Open")"))).error().message,
      "unknown variant `Open`, expected `open` or `acknowledged`");
  // Both `kind` and `message` are absent here, yet the error names `kind`, the earlier of the two
  // in field order.
  EXPECT_EQ(json::from_value<Alert>(*json::parse(std::string(R"({"id":")") + std::string(kAlertId) +
                                                 R"(","time":"2024-05-01T00:00:00Z",)"
                                                 R"("object":{"type":"system"},"state":"open"})"))
                .error()
                .message,
            "missing field `kind`");
  // Column 25 is the closing quote of the second `kind`: brace 1, key 2 to 7, colon 8, value 9 to
  // 18, comma 19, key 20 to 25. The repeat is refused at the key, before its value.
  EXPECT_EQ(json::from_text<Alert>(R"({"kind":"conflict","kind":"conflict"})").error().message,
            "duplicate field `kind` at line 1 column 25");
  // The elements end with the message, so the required `state` has no value, and the array is
  // refused by its length instead of as a missing field.
  auto five = json::from_value<Alert>(
      *json::parse(std::string(R"([")") + std::string(kAlertId) +
                   R"(","2024-05-01T12:34:56Z","conflict",{"type":"system"},"m"])"));
  EXPECT_EQ(five.error().message, "invalid length 5, expected struct Alert with 6 elements");
  EXPECT_EQ(json::from_value<Alert>(json::Value(1)).error().message,
            "invalid type: integer `1`, expected struct Alert");
  EXPECT_EQ(json::from_value<ObjectRef>(json::Value(true)).error().message,
            "invalid type: boolean `true`, expected struct ObjectRef");
  EXPECT_EQ(json::from_value<ClientRef>(json::Value("x")).error().message,
            "invalid type: string \"x\", expected struct ClientRef");
}

TEST(ObjectRefJson, IdOnlyWhenSet) {
  const ObjectRef sys = ObjectRef::system();
  EXPECT_EQ(sys.to_json(), R"({"type":"system"})");
  EXPECT_EQ(json::dump(sys.to_value()), R"({"type":"system"})");
  EXPECT_EQ(sys.to_json_pretty(), "{\n  \"type\": \"system\"\n}");
  // A null id reads as unset, and writing then leaves the member out, so null does not survive a
  // round trip.
  auto null_id = json::from_text<ObjectRef>(R"({"type":"rule","id":null,"note":1})");
  ASSERT_TRUE(null_id.has_value());
  EXPECT_FALSE(null_id->id.has_value());
  EXPECT_EQ(null_id->to_json(), R"({"type":"rule"})");
  EXPECT_EQ(*json::from_text<ObjectRef>(R"(["rule"])"), (ObjectRef{ObjectType::Rule, {}}));
  EXPECT_EQ(*json::from_text<ObjectRef>(R"(["rule","foreign:00ff"])"),
            (ObjectRef{ObjectType::Rule, "foreign:00ff"}));
  // The expected count is the full field count, 2, although one element is enough for a reference
  // whose id is unset.
  EXPECT_EQ(json::from_value<ObjectRef>(*json::parse("[]")).error().message,
            "invalid length 0, expected struct ObjectRef with 2 elements");
  EXPECT_FALSE(json::from_value<ObjectRef>(*json::parse(R"({"type":"rule","id":5})")));
  EXPECT_EQ(json::from_value<ObjectRef>(*json::parse(R"({"id":"x"})")).error().message,
            "missing field `type`");
}

TEST(ClientRefJson, PidRangeAndOmission) {
  const ClientRef c{ClientKind::Mcp, "claude", 42};
  EXPECT_EQ(c.to_json(), R"({"kind":"mcp","name":"claude","pid":42})");
  EXPECT_EQ(json::dump(c.to_value()), c.to_json());
  EXPECT_EQ(c.to_json_pretty(),
            "{\n  \"kind\": \"mcp\",\n  \"name\": \"claude\",\n  \"pid\": 42\n}");
  // Members may come out of field order, here `name` before `kind`; the output restores the order
  // and drops the null pid.
  auto null_pid = json::from_text<ClientRef>(R"({"name":"x","kind":"cli","pid":null})");
  ASSERT_TRUE(null_pid.has_value());
  EXPECT_EQ(null_pid->to_json(), R"({"kind":"cli","name":"x"})");
  // 4294967295 is 2^32 - 1, the largest std::uint32_t, so this pid just fits. One more, a negative
  // number and a fraction must be refused, not wrapped or rounded.
  EXPECT_TRUE(json::from_text<ClientRef>(R"({"kind":"cli","name":"x","pid":4294967295})"));
  for (std::string_view bad : {"4294967296", "-1", "1.5"})
    EXPECT_FALSE(json::from_text<ClientRef>(std::string(R"({"kind":"cli","name":"x","pid":)") +
                                            std::string(bad) + "}"))
        << bad;
  EXPECT_EQ(json::from_value<ClientRef>(*json::parse(R"({"kind":"cli"})")).error().message,
            "missing field `name`");
  EXPECT_EQ(json::from_value<ClientRef>(*json::parse(R"({"pid":1})")).error().message,
            "missing field `kind`");
  EXPECT_EQ(*json::from_text<ClientRef>(R"(["gui","kesp-ui"])"),
            (ClientRef{ClientKind::Gui, "kesp-ui", {}}));
  EXPECT_EQ(*json::from_text<ClientRef>(R"(["gui","kesp-ui",7])"),
            (ClientRef{ClientKind::Gui, "kesp-ui", 7}));
  // One element leaves the required `name` unfilled; two would do, since only `pid` may be left
  // off the end.
  EXPECT_EQ(json::from_value<ClientRef>(*json::parse(R"(["gui"])")).error().message,
            "invalid length 1, expected struct ClientRef with 3 elements");
}

TEST(ClientRefService, ThisProcess) {
  const ClientRef s = ClientRef::service();
  EXPECT_EQ(s.kind, ClientKind::Service);
  EXPECT_EQ(s.name, "kesp-service");
  // This has to be an ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(s.pid.has_value());
  EXPECT_EQ(*s.pid, current_process_id());
  EXPECT_NE(*s.pid, 0U);
  EXPECT_EQ(s.to_json(),
            R"({"kind":"service","name":"kesp-service","pid":)" + std::to_string(*s.pid) + "}");
}

TEST(AlertRaise, NewOpenAlert) {
  // The arguments are the same twice and the ids must still differ, so two alerts about one object
  // remain separate records.
  const Alert a = Alert::raise(AlertKind::HashMatch, ObjectRef{ObjectType::Hash, "h"}, "m");
  const Alert b = Alert::raise(AlertKind::HashMatch, ObjectRef{ObjectType::Hash, "h"}, "m");
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.state, AlertState::Open);
  // Whatever raise fills in by itself must survive the pretty text, or the reread alert would not
  // compare equal.
  EXPECT_EQ(*json::from_text<Alert>(a.to_json_pretty()), a);
}

TEST(AlertDebugText, KindNamesAndObjects) {
  // The debug name is the enumerator's spelling, not the wire text: DriftAdopted here,
  // `drift_adopted` in JSON.
  EXPECT_EQ(alert_kind_name(AlertKind::DriftAdopted), "DriftAdopted");
  EXPECT_EQ(alert_kind_name(AlertKind::BlockEventsUnavailable), "BlockEventsUnavailable");
  EXPECT_EQ(alert_kind_name(AlertKind::UnreviewedRules), "UnreviewedRules");
  EXPECT_EQ(object_debug_text(ObjectRef::system()), "ObjectRef { kind: System, id: None }");
  // The id holds a quote, a backslash and a newline; each must come out escaped, which keeps the
  // debug text on one line.
  EXPECT_EQ(object_debug_text(ObjectRef{ObjectType::Rule, std::string("a\"b\\c\n")}),
            "ObjectRef { kind: Rule, id: Some(\"a\\\"b\\\\c\\n\") }");
  EXPECT_EQ(object_debug_text(ObjectRef{ObjectType::Hash, std::string("h")}),
            "ObjectRef { kind: Hash, id: Some(\"h\") }");
}

}  // namespace
}  // namespace kesp::core::model
