// notifications.list, notifications.decide, notifications.set_exceptions and
// settings.set_learning through the dispatcher: params, replies, and a change taken back whole
// when its save fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"
#include "core/memory/dev_system_info.hpp"

namespace kesp::core::dispatch {
namespace {

using model::ClientKind;
using testing::DispatchFixture;
using testing::error_code_of;

// Runs the notification and learning methods as a Cli caller against an engine over in-memory
// ports, from JSON text to reply. An outbound attempt is injected, one engine tick turns it into a
// pending notification, and the tests then decide it, cover it with an exception or leave it
// alone. The fixture helpers build the JSON and check for success; the tests compare replies,
// engine state, firewall rules and audit entries. The engine must start before settings are
// touched, and hello must succeed before the other calls.
struct NotificationMethods : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(f.start());
    f.settings().profile = model::Profile::Medium;
    ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  }
  // An unchecked downcast: it holds only while the harness supplies a DevSystemInfo as the
  // engine's system port.
  memory::DevSystemInfo& system() {
    return static_cast<memory::DevSystemInfo&>(*f.engine->deps.system);
  }
  // One tick's intake of an outbound attempt; the new notification's id.
  std::string notify(std::string_view program, std::optional<std::uint32_t> pid = std::nullopt) {
    // The text is assembled piece by piece so that `pid` can be left out altogether; the closing
    // `}}` ends both the event and the params object.
    std::string params = R"({"event":{"time":"2025-03-01T11:59:30Z","program":)";
    // Windows paths hold backslashes, which must be escaped to stay valid JSON.
    json::append_quoted(params, program);
    if (pid) params += R"(,"pid":)" + std::to_string(*pid);
    params += R"(,"direction":"out","protocol":"tcp","remote_address":"203.0.113.5"}})";
    EXPECT_FALSE(f.call("dev.inject_blocked", params).error);
    (void)f.engine->tick();
    // The newest notification is taken from the back, so the id belongs to this attempt only if
    // the tick added one for it. With nothing pending the test is marked failed and the id is
    // empty.
    const auto& pending = f.engine->notifications.pending;
    EXPECT_FALSE(pending.empty());
    return pending.empty() ? std::string() : pending.back().id.to_string();
  }
  // A call that is expected to succeed. An error is reported without stopping the test, and the
  // caller then gets a null value instead of a result.
  json::Value ok(std::string_view method, const std::string& params = {}) {
    const auto r = f.call(method, params);
    EXPECT_FALSE(r.error) << method << " " << params << ": " << (r.error ? r.error->message : "");
    return r.result ? *r.result : json::Value();
  }
  // `rest` is the remaining members without braces: id X and `"decision":"ignore"` give
  // `{"id":"X","decision":"ignore"}`.
  static std::string decide(const std::string& id, std::string_view rest) {
    return R"({"id":")" + id + R"(",)" + std::string(rest) + "}";
  }

  DispatchFixture f;
};

TEST_F(NotificationMethods, ListAndDecide) {
  // The unknown member `x` is ignored here, and an empty list still answers all four keys.
  EXPECT_EQ(json::dump(ok("notifications.list", R"({"x":1})")),
            R"({"enabled":true,"available":true,"items":[],"exceptions":[]})");
  // Tied to pid 4711 before the attempt is injected with the same pid, which is how the
  // notification comes to name the service.
  system().set_services(4711, {"Dnscache"});
  const std::string id = notify("C:\\Apps\\a.exe", 4711);
  const auto listed = ok("notifications.list");
  ASSERT_EQ(listed["items"].size(), 1U);
  // Comparing the dumped text also pins the key order. Both times are the event's own 11:59:30,
  // and they are equal because there has been one attempt.
  EXPECT_EQ(json::dump(listed["items"][0]),
            R"({"id":")" + id +
                R"(","program":"C:\\Apps\\a.exe","program_name":"a.exe","services":["Dnscache"],)"
                R"("pid":4711,"direction":"out","protocol":"tcp","remote_address":"203.0.113.5",)"
                R"("first_time":"2025-03-01T11:59:30Z","last_time":"2025-03-01T11:59:30Z",)"
                R"("attempts":1})");

  // No service is sent, yet the rule is limited to Dnscache: it comes from the notification. The
  // hour runs from the decision at 12:00:00, not from the attempt at 11:59:30, so the rule expires
  // at 13:00:00.
  const auto rule = ok("notifications.decide", decide(id, R"("decision":"allow","duration":"1h")"));
  EXPECT_EQ(rule["rule"]["origin"], "notification");
  EXPECT_EQ(rule["rule"]["name"], "a.exe (Dnscache)");
  EXPECT_EQ(rule["rule"]["service"], "Dnscache");
  EXPECT_EQ(rule["rule"]["description"], "allow from a notification (1 hour)");
  EXPECT_EQ(rule["rule"]["expires_at"], "2025-03-01T13:00:00Z");
  EXPECT_EQ(ok("notifications.list")["items"], json::Value::array());

  // Without a pid this time; ignoring it answers a null rule.
  const std::string other = notify("C:\\Apps\\b.exe");
  EXPECT_EQ(json::dump(ok("notifications.decide", decide(other, R"("decision":"ignore")"))),
            R"({"rule":null})");
  // The first ignore removed the notification, so deciding the same id again is an error and not a
  // silent success.
  const auto gone = f.call("notifications.decide", decide(other, R"("decision":"ignore")"));
  EXPECT_EQ(error_code_of(gone), "E_NOT_FOUND");
  EXPECT_EQ(gone.error->message, "notification '" + other + "' not found");

  const auto audits = f.audit_entries();
  const auto ignored = std::find_if(audits.begin(), audits.end(), [](const audit::AuditEntry& e) {
    return e.action == "notification.ignore";
  });
  // Stops the test here, since the iterator is dereferenced below.
  ASSERT_NE(ignored, audits.end());
  EXPECT_EQ(ignored->client.kind, ClientKind::Cli);
  EXPECT_EQ(ignored->object.id, other);
}

TEST_F(NotificationMethods, ParamsThatDoNotRead) {
  struct Case {
    const char* method;
    const char* params;
    const char* message;
  };
  // Covers a missing field, an unknown variant and a wrong type. The `maybe` row has a well-formed
  // id that matches no notification, and still the answer is about the decision: params are read
  // before the notification is looked up.
  const std::vector<Case> cases = {
      {"notifications.decide", R"({"decision":"allow"})", "invalid params: missing field `id`"},
      {"notifications.decide",
       R"({"id":"00000000-0000-4000-8000-000000000001","decision":"maybe"})",
       "invalid params: unknown variant `maybe`, expected one of `allow`, `block`, `ignore`"},
      {"notifications.set_exceptions", "{}", "invalid params: missing field `exceptions`"},
      {"settings.set_learning", R"({"hours":"1"})",
       "invalid params: invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : cases) {
    const auto r = f.call(c.method, c.params);
    ASSERT_TRUE(r.error) << c.params;
    EXPECT_EQ(r.error->message, c.message) << c.params;
  }
}

TEST_F(NotificationMethods, ExceptionsAndLearningAnswerTheSettings) {
  notify("C:\\Apps\\a.exe");
  // The entry is stored without its surrounding spaces, and the pending notification for a.exe,
  // which it now covers, is dropped at once.
  const auto set = ok("notifications.set_exceptions", R"({"exceptions":[" C:\\Apps\\* "]})");
  EXPECT_EQ(set["notify_exceptions"], json::Value::array({"C:\\Apps\\*"}));
  EXPECT_TRUE(f.engine->notifications.pending.empty());
  // This one reads as a list of strings, so it passes the params reader and is refused by the
  // pattern check, which names the field.
  const auto bad = f.call("notifications.set_exceptions", R"({"exceptions":["C:\\[x]\\*"]})");
  EXPECT_EQ(error_code_of(bad), "E_INVALID_ARGUMENT");
  EXPECT_EQ(testing::error_details_of(bad)["field"], "exceptions");

  // One hour from the fixture's 12:00:00 gives 13:00:00.
  const auto learning = ok("settings.set_learning", R"({"enabled":true,"hours":1})");
  EXPECT_EQ(learning["learning"], true);
  EXPECT_EQ(learning["learning_until"], "2025-03-01T13:00:00Z");
  // `hours` alone is refused even though learning is already on: `enabled` must come in the same
  // request.
  const auto refused = f.call("settings.set_learning", R"({"hours":1})");
  EXPECT_EQ(refused.error->message, "only together with enabled: true");
}

TEST_F(NotificationMethods, AHundredThousandExceptionsAreRefusedAndChangeNothing) {
  // A list that is not empty, so that "unchanged" can be told from "cleared" at the end.
  ok("notifications.set_exceptions", R"({"exceptions":["C:\\Kept\\*"]})");
  json::Value list = json::Value::array();
  for (int i = 0; i < 100'000; ++i) list.push_back("C:\\Apps\\p" + std::to_string(i) + ".exe");
  json::Value params = json::Value::object();
  params["exceptions"] = std::move(list);
  const auto refused = f.call("notifications.set_exceptions", json::dump(params));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "at most 100 entries");
  EXPECT_EQ(testing::error_details_of(refused)["field"], "exceptions");
  EXPECT_EQ(f.settings().notify_exceptions, std::vector<std::string>{"C:\\Kept\\*"});
}

// Each write whose save fails leaves the state, the firewall, the pending notifications and the
// audit log as they were, and answers the save's error.
TEST_F(NotificationMethods, AFailedSaveTakesTheChangeBack) {
  system().set_signer("C:\\Apps\\signed.exe", "Signer");
  const std::string id = notify("C:\\Apps\\a.exe");
  notify("C:\\Apps\\signed.exe");
  // Copies taken after both notifications arrived and before saves begin to fail, so any
  // difference later comes from the writes below.
  const auto state = f.engine->state;
  const auto rules = f.firewall->rules();
  const std::size_t audits = f.audit_entries().size();
  f.saves->fail_saves = true;
  // Each write would otherwise have an effect to undo; the pattern `C:\Apps\*`, for one, covers
  // both pending programs.
  const std::vector<std::pair<const char*, std::string>> writes = {
      {"notifications.decide", decide(id, R"("decision":"block")")},
      {"notifications.set_exceptions", R"({"exceptions":["C:\\Apps\\*"]})"},
      {"settings.set_learning", R"({"enabled":true})"},
  };
  for (const auto& [method, params] : writes) {
    const auto r = f.call(method, params);
    ASSERT_TRUE(r.error) << method;
    EXPECT_EQ(r.error->message, f.saves->error().message) << method;
    EXPECT_EQ(f.engine->state, state) << method;
    EXPECT_EQ(f.firewall->rules(), rules) << method;
    EXPECT_EQ(f.engine->notifications.pending.size(), 2U) << method;
    // The patterns are held outside `state`, so comparing `state` alone would not show a leftover
    // one.
    EXPECT_TRUE(f.engine->notify_exception_patterns.empty()) << method;
    EXPECT_EQ(f.audit_entries().size(), audits) << method;
  }
  // The same decision goes through once saves work, which shows that the id stayed usable; two
  // pending become one.
  f.saves->fail_saves = false;
  ASSERT_FALSE(f.call("notifications.decide", decide(id, R"("decision":"block")")).error);
  EXPECT_EQ(f.engine->notifications.pending.size(), 1U);
}

TEST(NotificationMethodsAccess, LearningIsForHumans) {
  DispatchFixture f;
  ASSERT_TRUE(f.start());
  // Both MCP switches are on, so the refusal below cannot come from them.
  f.settings().mcp_enabled = true;
  f.settings().mcp_write_enabled = true;
  ASSERT_FALSE(f.hello(ClientKind::Mcp).error);
  const auto refused = f.call("settings.set_learning", R"({"enabled":true})");
  ASSERT_TRUE(refused.error);
  EXPECT_FALSE(f.settings().learning);
  // The counterpart: the same session may change the exceptions, so it is learning that is closed
  // to it and not writing as such.
  EXPECT_FALSE(f.call("notifications.set_exceptions", R"({"exceptions":[]})").error);
}

}  // namespace
}  // namespace kesp::core::dispatch
