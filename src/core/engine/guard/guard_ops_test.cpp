// The rule guard through the dispatcher, with the memory firewall as the other programs' store.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/guard_results.hpp"
#include "core/backend/testing/faulty_firewall.hpp"
#include "core/backend/testing/renamed_firewall.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::engine {
namespace {

using backend::testing::FwOp;
using dispatch::testing::DispatchFixture;
using dispatch::testing::error_code_of;
using model::AlertKind;
using model::AlertState;
using model::ClientKind;

// Accepted totals below are built from this number plus the rules a test adds. One expected JSON
// text spells the sum out as 4, so a change to the seeded rules has to reach that text as well.
constexpr std::size_t kSeeded = 3;  // the memory firewall's rules of other programs

// The three arguments go through append_quoted, which supplies their quotes; the other fields are
// fixed. Two calls with equal arguments therefore describe identical rules, which is how the twin
// rules further down come about.
std::string foreign_rule(std::string_view name, std::string_view group = "Other",
                         std::string_view ports = "8080") {
  std::string p = R"({"name":)";
  json::append_quoted(p, name);
  p += R"(,"description":"","grouping":)";
  json::append_quoted(p, group);
  p += R"(,"application":null,"service":null,"direction":"in","action":"allow","protocol":6,)";
  p += R"("local_ports":)";
  json::append_quoted(p, ports);
  p += R"(,"remote_ports":"","remote_addresses":"","enabled":true,"profiles":2147483647})";
  return p;
}

// Starts the engine and says hello as a Cli client, so each test begins with a session and the
// guard still off. The constructor uses EXPECT because gtest's ASSERT macros return from the
// function and cannot be used in a constructor; a failed start is recorded and the test goes on.
struct Guard {
  Guard() {
    EXPECT_TRUE(f.start());
    EXPECT_FALSE(f.hello(ClientKind::Cli).error);
  }

  // A failure is reported with the method and its parameters, and the caller gets a null value
  // instead of a dereferenced empty result. The checks that follow then fail on their own terms.
  json::Value ok(std::string_view method, std::string_view params = "{}") {
    auto r = f.call(method, params);
    EXPECT_FALSE(r.error) << method << " " << params << ": " << (r.error ? r.error->message : "");
    return r.result ? *r.result : json::Value();
  }
  void add(std::string_view name, std::string_view group = "Other",
           std::string_view ports = "8080") {
    // Puts the rule into the firewall through the dev method. Tests with the guard on call pass()
    // after this and before they read the pending rules.
    ok("dev.foreign_rule", R"({"add":)" + foreign_rule(name, group, ports) + "}");
  }
  // guard.set without changes: one detection pass.
  json::Value pass() { return ok("guard.set", "{}"); }

  // Returns copies, so a list taken before a pass does not change with it. Tests call this again
  // after each step that may replace or settle an alert.
  std::vector<model::Alert> alerts(AlertState state) {
    std::vector<model::Alert> out;
    for (const auto& a : f.engine->alerts)
      if (a.kind == AlertKind::UnreviewedRules && a.state == state) out.push_back(a);
    return out;
  }
  std::vector<audit::AuditEntry> audits(std::string_view action) {
    std::vector<audit::AuditEntry> out;
    for (auto& e : f.audit_entries())
      if (e.action == action) out.push_back(e);
    return out;
  }
  // The id comes from the view and so carries the review prefix that guard.decide reports back.
  // With too few pending rules, at() throws instead of reading past the end.
  std::string pending_id(std::size_t i = 0) { return f.engine->guard_view().pending.at(i).id; }

  DispatchFixture f;
};

TEST(GuardOps, OffPassChangesNothingAndOnAcceptsWhatIsThere) {
  Guard g;
  g.add("early");
  // Counted after the add, so whatever that call saved is not charged to the detection pass.
  const auto saves = g.f.saves->saves;
  ASSERT_TRUE(g.f.engine->guard_detect(g.f.firewall->rules()));
  EXPECT_EQ(g.f.saves->saves, saves);
  EXPECT_TRUE(g.f.engine->state.guard.pending.empty());

  const auto view = g.ok("guard.set", R"({"enabled":true})");
  // Turning the guard on takes the rules present at that moment as the baseline: 3 seeded plus
  // "early" gives 4, and none of them waits for review.
  EXPECT_EQ(view["accepted"], kSeeded + 1);
  EXPECT_TRUE(view["pending"].empty());
  const auto set = g.audits("guard.set");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(json::dump(set[0].details), R"({"enabled":true,"accepted":4,"trusted_groups":[]})");
  // The next pass finds nothing and saves nothing.
  const auto before = g.f.saves->saves;
  ASSERT_TRUE(g.f.engine->guard_detect(g.f.firewall->rules()));
  EXPECT_EQ(g.f.saves->saves, before);
  EXPECT_TRUE(g.audits("guard.detected").empty());
}

TEST(GuardOps, NewRulesArePendingWithOneAlertThatNamesTheFirstThree) {
  Guard g;
  g.ok("guard.set", R"({"enabled":true})");
  g.add("fourth");
  auto view = g.pass();
  ASSERT_EQ(view["pending"].size(), 1u);
  EXPECT_EQ(view["pending"][0]["count"], 1);
  EXPECT_EQ(view["pending"][0]["rule"]["name"], "fourth");
  const auto detected = g.audits("guard.detected");
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].details["count"], 1);
  // The audit entry refers to the pending rule by the same id the view shows, so the two can be
  // matched.
  EXPECT_EQ(detected[0].object.id, view["pending"][0]["id"].get<std::string>());
  auto open = g.alerts(AlertState::Open);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].message,
            "1 new or changed firewall rule(s) of other programs wait for review (latest: "
            "fourth); 'kesp guard' or the Rules page");

  // An acknowledged alert stays; the open one is replaced by one with the total.
  g.f.engine->alerts.back().state = AlertState::Acknowledged;
  // Added out of order on purpose: the alert must list them by name as a1, b2, c3. The total is 4
  // because "fourth" still waits, while the names cover only what this pass found.
  g.add("c3");
  g.add("a1");
  g.add("b2");
  g.pass();
  open = g.alerts(AlertState::Open);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].message,
            "4 new or changed firewall rule(s) of other programs wait for review (latest: a1, "
            "b2, c3); 'kesp guard' or the Rules page");
  // This is the alert acknowledged above; the new total neither reopens nor removes it.
  EXPECT_EQ(g.alerts(AlertState::Acknowledged).size(), 1u);

  // Five more make 4 + 5 = 9 waiting. Only v, w and x are named, and the ellipsis stands for y and
  // z.
  for (const char* n : {"v", "w", "x", "y", "z"}) g.add(n);
  g.pass();
  open = g.alerts(AlertState::Open);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].message,
            "9 new or changed firewall rule(s) of other programs wait for review (latest: v, w, "
            "x, \u2026); 'kesp guard' or the Rules page");
}

TEST(GuardOps, TrustedGroupInOtherCaseIsAcceptedWithoutReview) {
  Guard g;
  // The first name is trimmed to "Backup Tools". The second equals it once both are in lower case
  // and is dropped, so the first spelling is the one kept.
  g.ok("guard.set", R"({"enabled":true,"trusted_groups":["  Backup Tools ","backup tools"]})");
  EXPECT_EQ(g.f.engine->state.guard.trusted_groups, std::vector<std::string>{"Backup Tools"});
  g.add("backup", "BACKUP TOOLS");
  g.add("blank", "");
  const auto view = g.pass();
  ASSERT_EQ(view["pending"].size(), 1u);
  EXPECT_EQ(view["pending"][0]["rule"]["name"], "blank");
  const auto trusted = g.audits("guard.trusted");
  ASSERT_EQ(trusted.size(), 1u);
  EXPECT_EQ(trusted[0].details["name"], "backup");
  // The pass was started by a Cli client, yet the acceptance is recorded under Service with the
  // guard's own reason, because no person decided it.
  EXPECT_EQ(trusted[0].client.kind, ClientKind::Service);
  EXPECT_EQ(trusted[0].reason, "rule guard");

  // 201 characters is one more than kMaxGroupNameChars allows. The refusal must leave the earlier
  // list in place, which the check after it confirms.
  auto refused = g.f.call("guard.set", R"({"trusted_groups":[")" + std::string(201, 'g') + "\"]}");
  EXPECT_EQ(error_code_of(refused), "E_INVALID_ARGUMENT");
  EXPECT_EQ(g.f.engine->state.guard.trusted_groups, std::vector<std::string>{"Backup Tools"});
}

TEST(GuardOps, DecisionsAcceptDisableAndEnableAndSettleTheAlert) {
  Guard g;
  g.ok("guard.set", R"({"enabled":true})");
  g.add("twin");
  g.add("twin");
  g.add("lone", "Other", "9090");
  g.pass();
  auto view = g.f.engine->guard_view();
  ASSERT_EQ(view.pending.size(), 2u);
  // Records found in one pass come by name, so "lone" is first although it was added last. The two
  // identical twins share one record with count 2.
  EXPECT_EQ(view.pending[0].rule.name, "lone");
  EXPECT_EQ(view.pending[1].count, 2u);
  const std::string lone = view.pending[0].id;
  const std::string twin = view.pending[1].id;

  // Accept given without the prefix and in capitals: decided carries the canonical id.
  const std::string bare = twin.substr(7);
  std::string upper = bare;
  // The cast to unsigned char is needed because toupper has undefined behaviour for negative
  // values other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto accepted = g.ok("guard.decide", R"({"ids":[")" + upper + R"("],"decision":"accept"})");
  EXPECT_EQ(json::dump(accepted), R"({"decided":[")" + twin + R"("],"rules_changed":0})");
  // One id settles every copy its record counts: both twins are accepted, giving 3 + 2 = 5.
  // Accepting leaves the firewall alone, hence rules_changed 0 above.
  EXPECT_EQ(g.f.engine->state.guard.accepted.size(), kSeeded + 2);
  EXPECT_EQ(g.alerts(AlertState::Open).size(), 1u);  // lone still waits

  auto disabled = g.ok("guard.decide", R"({"ids":[")" + lone + R"("],"decision":"disable"})");
  EXPECT_EQ(disabled["rules_changed"], 1);
  // "lone" was the last pending rule, so disabling it leaves nothing to review and the alert is
  // settled.
  EXPECT_TRUE(g.alerts(AlertState::Open).empty());
  for (const auto& r : g.f.firewall->rules()) {
    if (r.name == "lone") {
      EXPECT_FALSE(r.enabled);
    }
  }
  view = g.f.engine->guard_view();
  ASSERT_EQ(view.disabled.size(), 1u);
  EXPECT_NE(view.disabled[0].id, lone);  // the disabled copy's fingerprint
  EXPECT_FALSE(view.disabled[0].rule.enabled);
  // The next pass neither reports nor drops it.
  g.pass();
  EXPECT_EQ(g.f.engine->guard_view().disabled.size(), 1u);
  EXPECT_TRUE(g.f.engine->state.guard.pending.empty());

  // Enabling needs the id from the disabled record, since the id under which the rule was pending
  // no longer names it.
  const std::string off_id = view.disabled[0].id;
  auto enabled = g.ok("guard.decide", R"({"ids":[")" + off_id + R"("],"decision":"enable"})");
  EXPECT_EQ(enabled["rules_changed"], 1);
  EXPECT_TRUE(g.f.engine->state.guard.disabled.empty());
  // A rule enabled through guard.decide counts as accepted, so this pass must not report it.
  // Enabled outside kesp it would wait for review again.
  g.pass();
  EXPECT_TRUE(g.f.engine->state.guard.pending.empty());
  EXPECT_EQ(g.audits("guard.enable").size(), 1u);
  EXPECT_EQ(g.audits("guard.disable").size(), 1u);
  EXPECT_EQ(g.audits("guard.accept").size(), 1u);
}

TEST(GuardOps, APendingRuleDeletedOutsideGoesAndTheAlertIsAcknowledged) {
  Guard g;
  g.ok("guard.set", R"({"enabled":true})");
  g.add("gone");
  g.pass();
  ASSERT_EQ(g.alerts(AlertState::Open).size(), 1u);
  // Removes the rule behind the guard's back. The next pass drops the pending record, and the
  // alert is kept as acknowledged instead of being deleted.
  g.ok("dev.foreign_rule", R"({"remove":"gone"})");
  g.pass();
  EXPECT_TRUE(g.f.engine->state.guard.pending.empty());
  EXPECT_TRUE(g.alerts(AlertState::Open).empty());
  EXPECT_EQ(g.alerts(AlertState::Acknowledged).size(), 1u);
}

TEST(GuardOps, RemovingAForeignRuleThatIsNotThereIsNotFound) {
  Guard g;
  g.add("there");
  const auto r = g.f.call("dev.foreign_rule", R"({"remove":"missing"})");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(error_code_of(r), "E_NOT_FOUND");
  // Compared with the text not_found builds, so the dev method has to use the common wording for a
  // missing rule.
  EXPECT_EQ(r.error->message, api::KespError::not_found("rule", "missing").message);
  g.ok("dev.foreign_rule", R"({"remove":"there"})");
  // Gone now: a second removal finds nothing either.
  EXPECT_EQ(error_code_of(g.f.call("dev.foreign_rule", R"({"remove":"there"})")), "E_NOT_FOUND");
}

TEST(GuardOps, ADecisionThatFailsPartWayKeepsAndSavesWhatItDecided) {
  Guard g;
  g.ok("guard.set", R"({"enabled":true})");
  g.add("one");
  g.pass();
  const std::string id = g.pending_id();
  // Has the correct form of a review id, so it passes the format check and fails only when it is
  // looked up, after the first id has been decided.
  const std::string missing = "review:0000000000000000";
  const auto saves = g.f.saves->saves;
  auto r = g.f.call("guard.decide",
                    R"({"ids":[")" + id + R"(",")" + missing + R"("],"decision":"accept"})");
  EXPECT_EQ(error_code_of(r), "E_NOT_FOUND");
  // The error names what was done before it, beside the not-found details.
  const json::Value details = dispatch::testing::error_details_of(r);
  EXPECT_EQ(details["id"], missing);
  EXPECT_EQ(json::dump(details["partial"]), R"({"decided":[")" + id + R"("],"rules_changed":0})");
  EXPECT_TRUE(g.f.engine->state.guard.pending.empty());
  // The call returned an error, but the accepted rule must still be saved, or a restart would
  // bring it back as pending.
  EXPECT_GT(g.f.saves->saves, saves);
  EXPECT_EQ(g.audits("guard.accept").size(), 1u);
  EXPECT_TRUE(g.alerts(AlertState::Open).empty());

  // The backend failing on the second of two disables.
  g.add("p1", "Other", "1");
  g.add("p2", "Other", "2");
  g.pass();
  // Both ids are read before the call, because p1 leaves the pending list once it is disabled and
  // the positions shift.
  const std::string p1 = g.pending_id(0);
  const std::string p2 = g.pending_id(1);
  // The first disable goes through and the second fails, so p1 is reported as decided with one
  // rule changed, while p2 stays pending and can be decided again.
  g.f.plan->fail_nth(FwOp::SetEnabledMatching, 2);
  r = g.f.call("guard.decide", R"({"ids":[")" + p1 + R"(",")" + p2 + R"("],"decision":"disable"})");
  EXPECT_EQ(error_code_of(r), "E_BACKEND");
  EXPECT_EQ(json::dump(dispatch::testing::error_details_of(r)["partial"]),
            R"({"decided":[")" + p1 + R"("],"rules_changed":1})");
  EXPECT_EQ(g.f.engine->state.guard.disabled.size(), 1u);
  ASSERT_EQ(g.f.engine->state.guard.pending.size(), 1u);
  EXPECT_EQ(g.audits("guard.disable").size(), 1u);
}

TEST(GuardOps, RefusalsWithTheirTexts) {
  Guard g;
  g.ok("guard.set", R"({"enabled":true})");
  struct Case {
    std::string params;
    std::string field;
    std::string message;
  };
  // In the last case the first id is well formed but not pending, yet the error names the second.
  // The form of all ids is thus checked before any is looked up or decided.
  const std::vector<Case> cases = {
      {R"({"all":true,"decision":"disable"})", "all",
       "only 'accept' can be applied to all pending rules"},
      {R"({"decision":"accept"})", "ids", "no review id given"},
      {R"({"ids":["review:0123456789abcdef","review:xyz"],"decision":"accept"})", "ids",
       "'review:xyz' is not a review id"},
  };
  for (const auto& c : cases) {
    auto r = g.f.call("guard.decide", c.params);
    // ASSERT, because the next line dereferences the error.
    ASSERT_TRUE(r.error) << c.params;
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_EQ(error_code_of(r), "E_INVALID_ARGUMENT");
    EXPECT_EQ(dispatch::testing::error_details_of(r)["field"], c.field);
  }
  // Accepting all with nothing pending is a success with an empty result, not an error.
  auto all = g.ok("guard.decide", R"({"all":true,"decision":"accept"})");
  EXPECT_EQ(json::dump(all), R"({"decided":[],"rules_changed":0})");

  // Rules of kesp's own are not the dev method's to touch.
  g.ok("rules.create", R"({"spec":{"name":"mine","direction":"out","action":"block"}})");
  // Finds the name under which the firewall holds the rule just created, by its "kesp:" prefix, to
  // offer it to the dev method for removal and for adding.
  std::string kesp_name;
  for (const auto& r : g.f.firewall->rules())
    if (r.name.starts_with("kesp:")) kesp_name = r.name;
  ASSERT_FALSE(kesp_name.empty());
  std::string remove = R"({"remove":)";
  json::append_quoted(remove, kesp_name);
  remove += "}";
  auto r = g.f.call("dev.foreign_rule", remove);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "only rules of other programs");
  EXPECT_EQ(dispatch::testing::error_details_of(r)["field"], "remove");
  r = g.f.call("dev.foreign_rule", R"({"add":)" + foreign_rule(kesp_name, "kesp") + "}");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(dispatch::testing::error_details_of(r)["field"], "add");
}

TEST(GuardOps, TurningOnWithUnreadableRulesKeepsTheOldTrustedGroups) {
  Guard g;
  g.ok("guard.set", R"({"trusted_groups":["Old"]})");
  // Turning on has to read the rules to accept them as the baseline. When that fails, neither the
  // switch nor the new group may stick, although both came in the same call.
  g.f.plan->fail_every(FwOp::ListRules);
  auto r = g.f.call("guard.set", R"({"enabled":true,"trusted_groups":["New"]})");
  EXPECT_EQ(error_code_of(r), "E_BACKEND");
  EXPECT_EQ(g.f.engine->state.guard.trusted_groups, std::vector<std::string>{"Old"});
  EXPECT_FALSE(g.f.engine->state.guard.enabled);
}

TEST(GuardOps, ASetWhoseSaveFailsIsUndoneAndNotAudited) {
  Guard g;
  const auto audits = g.audits("guard.set").size();
  g.f.saves->fail_saves = true;
  auto r = g.f.call("guard.set", R"({"enabled":true})");
  EXPECT_TRUE(r.error);
  EXPECT_FALSE(g.f.engine->state.guard.enabled);
  // The baseline was part of the failed change, so it is undone along with the switch.
  EXPECT_TRUE(g.f.engine->state.guard.accepted.empty());
  EXPECT_EQ(g.audits("guard.set").size(), audits);
}

TEST(GuardOps, ADecisionWhoseSaveFailsIsTakenBackInTheFirewallToo) {
  Guard g;
  g.ok("guard.set", R"({"enabled":true})");
  g.add("kept on");
  g.pass();
  // A full copy, so the comparison after the failed save covers the whole guard state and not just
  // the pending list.
  const model::GuardState before = g.f.engine->state.guard;
  const auto audits = g.f.audit_entries().size();
  g.f.saves->fail_saves = true;
  auto r =
      g.f.call("guard.decide", R"({"ids":[")" + g.pending_id() + R"("],"decision":"disable"})");
  EXPECT_TRUE(r.error);
  EXPECT_EQ(g.f.engine->state.guard, before);
  EXPECT_EQ(g.f.audit_entries().size(), audits);
  // The rule must be enabled in the firewall again. Otherwise the restored pending record would
  // describe an enabled rule that no longer exists there.
  for (const auto& rule : g.f.firewall->rules()) {
    if (rule.name == "kept on") {
      EXPECT_TRUE(rule.enabled);
    }
  }
}

TEST(GuardOps, OffForgetsPendingAndAnMcpClientCannotDecide) {
  Guard g;
  g.ok("guard.set", R"({"enabled":true})");
  g.add("x");
  g.pass();
  auto view = g.ok("guard.set", R"({"enabled":false})");
  EXPECT_EQ(view["enabled"], false);
  EXPECT_TRUE(view["pending"].empty());
  // Turning off drops the pending "x" without accepting it, so only the 3 seeded rules remain
  // accepted.
  EXPECT_EQ(view["accepted"], kSeeded);
  EXPECT_TRUE(g.alerts(AlertState::Open).empty());
  // Off and on again accepts what exists now, the former pending rule included.
  view = g.ok("guard.set", R"({"enabled":true})");
  EXPECT_EQ(view["accepted"], kSeeded + 1);

  // With MCP and its write access both on, the refusal below shows that a decision needs more than
  // write access; listing still works for the same client.
  g.f.settings().mcp_enabled = true;
  g.f.settings().mcp_write_enabled = true;
  EXPECT_FALSE(g.f.hello(ClientKind::Mcp).error);
  EXPECT_FALSE(g.f.call("guard.list").error);
  EXPECT_EQ(error_code_of(g.f.call("guard.decide", R"({"all":true,"decision":"accept"})")),
            "E_ADMIN_REQUIRED");
}

TEST(GuardOps, DevForeignRuleNeedsTheMemoryBackend) {
  // Uses the engine harness instead of the dispatcher fixture, because the backend has to be
  // wrapped before the engine starts.
  testing::EngineHarness h;
  auto deps = h.deps();
  // The old backend is moved into the wrapper before the result is assigned, so deps.backend ends
  // up owning the wrapper.
  deps.backend = std::make_unique<backend::testing::RenamedFirewall>(std::move(deps.backend));
  auto e = Engine::start("kesp", std::move(deps));
  ASSERT_TRUE(e);
  e->claim_thread();
  auto st = e->dev_foreign_rule(api::DevForeignRuleParams{});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, api::ErrorCode::Unsupported);
  EXPECT_EQ(st.error().message, "dev.foreign_rule is only available with the memory backend");
}

}  // namespace
}  // namespace kesp::core::engine
