// The status, alert and switch methods through the dispatcher, and the method table as a whole:
// every row reaches an operation.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/dispatch/method_table.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::dispatch {
namespace {

using backend::testing::FwOp;
using model::ClientKind;
using testing::DispatchFixture;
using testing::error_code_of;

// Checks that each row of the method table leads to an operation, then tests status, the service
// and settings switches, and alerts through the dispatcher. The table test calls `route` directly,
// with no hello and no session, and accepts any error that is not about the protocol or an unknown
// method. The later tests use a session that has said hello, elevated unless they ask otherwise.
// Saves and firewall calls are made to fail in turn to show what is kept and what is undone.
TEST(MethodTable, EveryRowReachesItsOperation) {
  DispatchFixture f;
  ASSERT_TRUE(f.start());
  const CallContext context{model::ClientRef{ClientKind::Cli, "tester", 7}, std::nullopt};
  std::set<std::string_view> seen;
  ASSERT_EQ(method_table().size(), 53U);
  for (const Method& m : method_table()) {
    seen.insert(m.name);
    SCOPED_TRACE(std::string(m.name));
    EXPECT_NE(m.route, nullptr);
    for (const char* params : {"{}", "null"}) {
      auto value = json::parse(params).value();
      auto got = route(m.name, *f.engine, value, context);
      if (!got) {
        EXPECT_NE(got.error().code, api::ErrorCode::Protocol) << got.error().message;
        EXPECT_EQ(got.error().message.find("unknown method"), std::string::npos);
      }
    }
  }
  EXPECT_EQ(seen.size(), 53U);  // names are distinct
  EXPECT_EQ(route("Status", *f.engine, json::Value::object(), context).error().message,
            "unknown method 'Status'");
}

// A started engine with a Cli client. `admin` is put straight into the session before hello, as
// accepting an elevated connection would do, and hello leaves it as it was.
struct StatusSession {
  DispatchFixture f;

  explicit StatusSession(bool admin = true) {
    f.session.admin = admin;
    EXPECT_TRUE(f.start());
    EXPECT_FALSE(f.hello(ClientKind::Cli).error);
  }

  // For calls that must succeed: an error fails the test but lets it run on with a null value.
  json::Value ok(std::string_view method, std::string_view params = {}) {
    auto r = f.call(method, params);
    EXPECT_FALSE(r.error) << method << ": " << (r.error ? r.error->message : "");
    return r.result ? *r.result : json::Value();
  }
};

TEST(StatusMethod, IgnoresItsParamsAndAgreesWithHello) {
  StatusSession env;
  const json::Value plain = env.ok("status");
  EXPECT_EQ(env.ok("status", R"({"x":1})"), plain);
  // A second hello on the same connection is accepted and answers the current values.
  const json::Value hello = *env.f.hello(ClientKind::Cli).result;
  for (const char* key : {"enabled", "mcp_enabled", "mcp_write_enabled", "rule_group", "backend"})
    EXPECT_EQ(plain[key], hello[key]) << key;
}

TEST(ServiceSetEnabled, OffRefusesWritesAnswersReadsAndTakesTheSwitchBack) {
  StatusSession env;
  // While the service is off, rules.create is refused, but status, the MCP write switch and the
  // switch back on still work; without the last there would be no way out.
  EXPECT_EQ(json::dump(env.ok("service.set_enabled", R"({"enabled":false})")),
            R"({"enabled":false})");
  auto refused = env.f.call("rules.create", R"({"name":"x","direction":"out","action":"allow"})");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(error_code_of(refused), "E_DISABLED");
  EXPECT_EQ(refused.error->message,
            "kesp is disabled (after a reset); run 'kesp enable' in an elevated shell");
  EXPECT_EQ(env.ok("status")["enabled"], false);
  EXPECT_EQ(
      json::dump(env.ok("settings.set_mcp_write", R"({"enabled":true})")["mcp_write_enabled"]),
      "true");
  EXPECT_EQ(json::dump(env.ok("service.set_enabled", R"({"enabled":true})")),
            R"({"enabled":true})");
  EXPECT_EQ(env.ok("status")["enabled"], true);
}

TEST(ServiceSetEnabled, ASwitchOnWhoseSaveFailsTouchesNoFirewall) {
  StatusSession env;
  // Created through the engine itself, with an empty caller, because only the resulting rule
  // matters here.
  ASSERT_TRUE(env.f.engine->create_rule(
      [] {
        model::RuleSpec s;
        s.name = "web";
        s.program = "C:\\Apps\\web.exe";
        return s;
      }(),
      model::Origin::Manual, std::nullopt, false, CallContext{}));
  // The name is copied now, as it is the only way to recognise the rule in the firewall later.
  const std::string name = env.f.engine->state.rules[0].firewall_name;
  env.ok("service.set_enabled", R"({"enabled":false})");
  // Takes the rule out of the firewall behind the engine's back while the state still lists it.
  // Switching on now has a rule to restore, so an unchanged AddRule count means something.
  std::erase_if(env.f.firewall->held_rules(), [&](const auto& r) { return r.name == name; });

  const auto adds = env.f.plan->calls(FwOp::AddRule);
  env.f.saves->fail_saves = true;
  auto failed = env.f.call("service.set_enabled", R"({"enabled":true})");
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->message, "I/O error: No space left on device");
  EXPECT_FALSE(env.f.settings().enabled);
  // No rule was added although one was missing, so the save comes before any firewall call.
  EXPECT_EQ(env.f.plan->calls(FwOp::AddRule), adds);

  // Saved: the rule comes back; a refused rule is the answer while the switch stays on.
  env.f.saves->fail_saves = false;
  env.ok("service.set_enabled", R"({"enabled":false})");
  // The other half of that order: the save now succeeds and the firewall fails, so the caller gets
  // E_BACKEND while the switch remains on.
  env.f.plan->fail_every(FwOp::AddRule);
  auto refused = env.f.call("service.set_enabled", R"({"enabled":true})");
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(error_code_of(refused), "E_BACKEND");
  EXPECT_TRUE(env.f.settings().enabled);
  env.f.plan->clear_all();
  // Off and on again with all faults cleared, so that switching on restores the missing rule.
  env.ok("service.set_enabled", R"({"enabled":false})");
  env.ok("service.set_enabled", R"({"enabled":true})");
  EXPECT_TRUE(std::any_of(env.f.firewall->held_rules().begin(), env.f.firewall->held_rules().end(),
                          [&](const auto& r) { return r.name == name; }));
}

TEST(SwitchMethods, ElevatedOnesRefuseAPlainCallerAndAuditTheRefusal) {
  // A session without elevation.
  StatusSession env(false);
  for (const char* method :
       {"settings.set_mcp_write", "settings.set_mcp_enabled", "service.set_enabled"}) {
    auto r = env.f.call(method, R"({"enabled":true})");
    ASSERT_TRUE(r.error) << method;
    EXPECT_EQ(error_code_of(r), "E_ADMIN_REQUIRED");
    EXPECT_EQ(r.error->message,
              std::string("'") + method + "' requires an elevated (administrator) caller");
  }
  // Notifications are anyone's.
  EXPECT_EQ(env.ok("settings.set_notifications", R"({"enabled":false})")["notifications_enabled"],
            false);
  EXPECT_EQ(env.ok("settings.get")["notifications_enabled"], false);
  // Three refusals and the one notifications change make four; hello and settings.get add no
  // entries.
  EXPECT_EQ(env.f.audit_entries().size(), 4U);
}

TEST(AlertsMethods, AckOfAConflictAlertIsTakenBackWithItsGroup) {
  StatusSession env;
  auto& e = *env.f.engine;
  model::DerivedRule d;
  d.id = uuid::Uuid::parse("0b4e7a0e-5b5b-4c3e-9f2a-1d2c3b4a5f60").value();
  d.status = model::DerivedStatus::Conflict;
  // The derived rule and its alert are placed by hand. The alert names the rule by type and id
  // text, and that link is what lets an acknowledgement reach the rule.
  e.state.derived.push_back(d);
  e.raise_alert(model::AlertKind::Conflict, {model::ObjectType::Derived, d.id.to_string()},
                "in conflict");
  const std::string alert_id = e.alerts.back().id.to_string();

  const json::Value listed = env.ok("alerts.list");
  ASSERT_EQ(listed["items"].size(), 1U);
  EXPECT_EQ(listed["items"][0]["id"], alert_id);

  env.f.saves->fail_saves = true;
  auto failed = env.f.call("alerts.ack", R"({"all":true})");
  ASSERT_TRUE(failed.error);
  // A failed acknowledgement must be undone in three places: the alert in memory, the rule's
  // status and the stored alert.
  EXPECT_EQ(e.alerts.back().state, model::AlertState::Open);
  EXPECT_EQ(e.state.derived[0].status, model::DerivedStatus::Conflict);
  // Read from the harness's own store, past the wrapper that makes saves fail.
  EXPECT_EQ(env.f.harness.store.load_alerts()->back().state, model::AlertState::Open);

  env.f.saves->fail_saves = false;
  // Acknowledging the conflict alert also moves its rule from Conflict to Active.
  EXPECT_EQ(json::dump(env.ok("alerts.ack", R"({"id":")" + alert_id + R"("})")),
            R"({"acknowledged":1})");
  EXPECT_EQ(e.state.derived[0].status, model::DerivedStatus::Active);
  // The default lists open alerts only, so the acknowledged one shows up only under `all`.
  EXPECT_EQ(env.ok("alerts.list")["items"].size(), 0U);
  EXPECT_EQ(env.ok("alerts.list", R"({"state":"all"})")["items"].size(), 1U);
  // Empty params read without error; it is the operation that asks for one of the two and names
  // `id` as the field.
  auto missing = env.f.call("alerts.ack", "{}");
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->message, "either id or all=true is required");
  EXPECT_EQ(json::dump(testing::error_details_of(missing)), R"({"field":"id"})");
}

}  // namespace
}  // namespace kesp::core::dispatch
