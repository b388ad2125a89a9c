// blocked.list, blocked.stats and dev.inject_blocked through the dispatcher: params, replies and
// the refusal of the injection outside the memory backend.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backend/testing/renamed_firewall.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::dispatch {
namespace {

using model::ClientKind;
using testing::DispatchFixture;
using testing::error_code_of;

// One event with a count of 3, shared by the tests here. The strings are raw, so the doubled
// backslashes reach the JSON parser and the program is read as C:\Apps\x.exe.
constexpr std::string_view kEvent =
    R"({"event":{"time":"2025-03-01T11:59:30Z","count":3,"program":"C:\\Apps\\x.exe",)"
    R"("direction":"out","protocol":"tcp","remote_address":"203.0.113.5","remote_port":443}})";

// Gives each test a started engine and a session already introduced as a CLI client, since
// dispatch refuses other methods before hello.
struct BlockedMethods : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(f.start());
    ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  }
  // Uses EXPECT because ASSERT macros need a function returning void. After a failure it returns a
  // null value, so the test goes on without reading an empty result.
  json::Value ok(std::string_view method, std::string_view params = {}) {
    const auto r = f.call(method, params);
    EXPECT_FALSE(r.error) << method << " " << params << ": " << (r.error ? r.error->message : "");
    return r.result ? *r.result : json::Value();
  }
  // Returns the message and not the code, because many different params mistakes share one code
  // and the text tells them apart.
  std::string error(std::string_view method, std::string_view params) {
    const auto r = f.call(method, params);
    EXPECT_TRUE(r.error) << method << " " << params;
    return r.error ? r.error->message : std::string();
  }

  DispatchFixture f;
};

// Injection just queues the event; the list changes when the engine ticks. That is why the first
// listing is still empty although the reply said queued.
TEST_F(BlockedMethods, AnInjectedEventIsListedAfterTheNextTick) {
  EXPECT_EQ(json::dump(ok("dev.inject_blocked", kEvent)), R"({"queued":true})");
  EXPECT_EQ(json::dump(ok("blocked.list")), R"({"available":true,"items":[]})");
  (void)f.engine->tick();
  ASSERT_FALSE(f.call("dev.inject_blocked", kEvent).error);  // a repeat within the minute
  (void)f.engine->tick();
  // Two injections of 3 become one entry with a count of 6. The filter "APPS" finds C:\Apps\x.exe,
  // so it ignores case and matches part of the path, and a null limit is accepted like an absent
  // one.
  EXPECT_EQ(json::dump(ok("blocked.list", R"({"limit":null,"program":"APPS"})")),
            R"({"available":true,"items":[{"time":"2025-03-01T11:59:30Z",)"
            R"("first_time":"2025-03-01T11:59:30Z","count":6,"program":"C:\\Apps\\x.exe",)"
            R"("direction":"out","protocol":"tcp","local_address":"",)"
            R"("remote_address":"203.0.113.5","remote_port":443}]})");
  // Params may also be an array read by position; the second element here filters the entry out.
  EXPECT_EQ(ok("blocked.list", R"([1,"other"])")["items"], json::Value::array());

  // Two hours give two buckets, starting at 11:00 and 12:00. The event at 11:59:30 falls in the
  // first, and the empty second one is still listed.
  const auto stats = ok("blocked.stats", R"({"hours":2,"top":1})");
  EXPECT_EQ(stats["total_attempts"], 6);
  EXPECT_EQ(stats["entries"], 1);
  EXPECT_EQ(stats["programs"], 1);
  EXPECT_EQ(json::dump(stats["hourly"]), R"([{"start":"2025-03-01T11:00:00Z","attempts":6},)"
                                         R"({"start":"2025-03-01T12:00:00Z","attempts":0}])");
  EXPECT_EQ(json::dump(stats["top_programs"]),
            R"([{"program":"C:\\Apps\\x.exe","attempts":6,"last_time":"2025-03-01T11:59:30Z"}])");
  EXPECT_EQ(json::dump(stats["top_remotes"]),
            R"([{"address":"203.0.113.5","attempts":6,"programs":1}])");
  // Without params the statistics span 168 hourly buckets, which is 7 days of 24 hours.
  EXPECT_EQ(ok("blocked.stats")["hourly"].size(), 168U);
}

TEST_F(BlockedMethods, ParamsThatDoNotRead) {
  struct Case {
    const char* method;
    const char* params;
    const char* message;
  };
  // Covers missing fields, wrong types, arrays of the wrong length and numbers out of range. For
  // example, 4294967296 is 2 to the power of 32, one more than a u32 can hold. The messages are
  // compared in full, so their wording is part of the contract.
  const std::vector<Case> cases = {
      {"dev.inject_blocked", "{}", "invalid params: missing field `event`"},
      {"dev.inject_blocked", "[]",
       "invalid params: invalid length 0, expected struct InjectBlockedParams with 1 element"},
      {"dev.inject_blocked", R"({"event":{"time":"2025-03-01T11:59:30Z","direction":"out"}})",
       "invalid params: missing field `protocol`"},
      {"dev.inject_blocked", R"({"event":["2025-03-01T11:59:00Z",null,1,null,null,"out"]})",
       "invalid params: invalid length 6, expected struct BlockedConnection with 15 elements"},
      {"blocked.list", R"({"limit":-1})",
       "invalid params: invalid value: integer `-1`, expected usize"},
      {"blocked.list", R"({"since":5})",
       "invalid params: invalid type: integer `5`, expected an RFC 3339 formatted date and time "
       "string"},
      {"blocked.list", R"([1,null,null,4])",
       "invalid params: invalid length 4, expected fewer "
       "elements in array"},
      {"blocked.stats", R"({"hours":4294967296})",
       "invalid params: invalid value: integer `4294967296`, expected u32"},
      {"blocked.stats", R"("x")",
       "invalid params: invalid type: string \"x\", expected struct BlockedStatsParams"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.method, c.params), c.message) << c.params;
  // Reading fails before anything is queued, so the refused injections leave no trace.
  EXPECT_TRUE(f.engine->injected_events.empty());
}

TEST(BlockedMethodsElsewhere, InjectionNeedsTheMemoryBackend) {
  DispatchFixture f;
  engine::EngineDeps deps = f.harness.deps();
  // The engine is started by hand because the backend has to be swapped before the engine takes
  // its dependencies. The wrapper takes over the harness backend, and what differs for the
  // injection check is the name it reports.
  deps.backend = std::make_unique<backend::testing::RenamedFirewall>(std::move(deps.backend));
  auto started = engine::Engine::start("kesp", std::move(deps));
  ASSERT_TRUE(started);
  f.engine.emplace(std::move(*started));
  ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  const auto refused = f.call("dev.inject_blocked", kEvent);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, "dev.inject_blocked is only available with the memory backend");
  EXPECT_EQ(error_code_of(refused), "E_UNSUPPORTED");
  // Params are read first.
  const auto unread = f.call("dev.inject_blocked", "{}");
  ASSERT_TRUE(unread.error);
  EXPECT_EQ(error_code_of(unread), "E_INVALID_ARGUMENT");
  EXPECT_TRUE(f.engine->injected_events.empty());
  // The refusal concerns the injection alone; listing still works with this backend.
  EXPECT_FALSE(f.call("blocked.list").error);
}

}  // namespace
}  // namespace kesp::core::dispatch
