// Alerts as users read and acknowledge them, the status report and the service-wide switches,
// on the in-memory firewall behind the fault-injecting one, with the manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api/method_params.hpp"
#include "core/api/profile_view.hpp"
#include "core/api/rule_results.hpp"
#include "core/api/status_records.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rules_test_fixture.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::engine {
namespace {

using backend::testing::FwOp;
using model::AlertKind;
using model::AlertState;
using model::Direction;
using model::ObjectRef;
using model::ObjectType;
using model::Profile;
using std::chrono::seconds;
using testing::RulesFixture;

// Runs an Engine inside RulesFixture and checks what alert, status and switch calls leave in its
// memory, its stores, the audit log and the firewall. A test seeds state through calls or by
// writing straight into the engine's members, makes a call as cli(), then compares memory with
// what the harness's store loads. Failures come from two places: flags in f.h.faults break a store
// call, while f.plan breaks chosen firewall operations. A fault flag stays in force until it is
// cleared, so it is set only after the setup that must be saved.
constexpr std::string_view kStatusApp = "C:\\Apps\\a.exe";

Caller cli() { return RulesFixture::cli(); }

// The alert raised last, by its position in the list.
model::Alert& raise(RulesFixture& f, std::string message, AlertKind kind = AlertKind::ApplyFailed,
                    ObjectRef object = ObjectRef::system()) {
  f.e().raise_alert(kind, std::move(object), std::move(message));
  // The reference points into the engine's alert list, so finish with it, or copy the id, before
  // another alert is raised and the list can move.
  return f.e().alerts.back();
}

api::AlertsAckParams ack_all() {
  api::AlertsAckParams p;
  p.all = true;
  return p;
}

api::AlertsAckParams ack_id(const uuid::Uuid& id) {
  api::AlertsAckParams p;
  // all keeps its default here, so this asks for one alert only; the cases that need both set all
  // afterwards.
  p.id = id;
  return p;
}

std::vector<std::string> messages(const api::ItemsResult<model::Alert>& items) {
  std::vector<std::string> out;
  out.reserve(items.items.size());
  // Reducing alerts to their texts lets one comparison check both which alerts came back and in
  // what order, as long as a test gives each its own text.
  for (const auto& a : items.items) out.push_back(a.message);
  return out;
}

model::DerivedRule& make_derived(RulesFixture& f, std::string_view program = kStatusApp) {
  // The file has to exist before the wildcard is created, because that call derives rules from the
  // files it finds. Without a match the list could be empty and back() below would be undefined.
  f.h.files->add_file(program);
  auto w = f.e().create_wildcard(RulesFixture::wspec("apps", "C:\\Apps\\*.exe"), true, cli());
  // EXPECT rather than ASSERT, because ASSERT returns without a value and works only in functions
  // returning void.
  EXPECT_TRUE(w) << (w ? "" : w.error().message);
  return f.e().state.derived.back();
}

// A derived rule put into conflict the way drift repair does it, with its conflict alert.
model::Alert& conflict_of(RulesFixture& f, model::DerivedRule& d) {
  d.status = model::DerivedStatus::Conflict;
  const auto now = f.h.clock.wall();
  // Three entries at the same instant. The failed-save test counts them again afterwards, so
  // changing the number here means changing it there.
  f.e().state.restore_attempts[d.id] = {now, now, now};
  // The object holds the derived rule's id as text, which is the link an acknowledgement follows
  // from the alert to the rule.
  return raise(f, "rule in conflict", AlertKind::Conflict,
               ObjectRef{ObjectType::Derived, d.id.to_string()});
}

TEST(AlertsList, NewestFirstAndOpenLeavesAcknowledgedOut) {
  RulesFixture f;
  raise(f, "first");
  // Writing the state through the reference goes round ack_alerts, so this test of the listing
  // does not depend on acknowledging.
  raise(f, "second").state = AlertState::Acknowledged;
  raise(f, "third");
  // The engine appends new alerts at the back, so the held order is first, second, third and the
  // listing must reverse it. Open then drops the second and leaves third, first.
  EXPECT_EQ(messages(f.e().list_alerts(model::AlertFilter::Open)),
            (std::vector<std::string>{"third", "first"}));
  EXPECT_EQ(messages(f.e().list_alerts(model::AlertFilter::All)),
            (std::vector<std::string>{"third", "second", "first"}));
}

TEST(AlertsAck, CountsWhatWasOpenAndAuditsItsIds) {
  struct Case {
    const char* name;
    // A function rather than finished parameters, since the ids it picks from exist only once the
    // loop has raised that case's alerts.
    std::function<api::AlertsAckParams(const std::vector<uuid::Uuid>&)> params;
    std::uint64_t acknowledged;
    std::vector<std::size_t> ids;  // positions of the alerts acknowledged here
  };
  // Alerts 0, 2 and 4 open; 1 and 3 acknowledged.
  const std::vector<Case> cases = {
      {"all", [](const auto&) { return ack_all(); }, 3, {0, 2, 4}},
      {"one open", [](const auto& ids) { return ack_id(ids[2]); }, 1, {2}},
      {"one already acknowledged", [](const auto& ids) { return ack_id(ids[1]); }, 0, {}},
      {"an acknowledged one and all",
       [](const auto& ids) {
         // The id names alert 3, already acknowledged, and all is set as well. The id neither
         // narrows the request nor adds to the count: alerts 0, 2 and 4 are still the ones
         // acknowledged.
         auto p = ack_id(ids[3]);
         p.all = true;
         return p;
       },
       3,
       {0, 2, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RulesFixture f;
    std::vector<uuid::Uuid> ids;
    for (int i = 0; i < 5; ++i) {
      auto& a = raise(f, "alert " + std::to_string(i));
      if (i % 2 == 1) a.state = AlertState::Acknowledged;
      ids.push_back(a.id);
    }
    // An earlier failure of the store makes no difference once it writes again.
    f.h.faults->save_alerts = true;
    // With the store failing, this sixth alert is held in memory only. It is marked acknowledged
    // so that the expected counts, at most 3, stay those of the five alerts above.
    raise(f, "unsaved").state = AlertState::Acknowledged;
    f.h.faults->save_alerts = false;

    auto got = f.e().ack_alerts(c.params(ids), cli());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.acknowledged);
    json::Value expected_ids = json::Value::array();
    // Ids are expected in raising order, so "all" gives those of alerts 0, 2 and 4. For an alert
    // that was already acknowledged the array is empty, yet one audit entry is still required.
    for (std::size_t i : c.ids) expected_ids.push_back(ids[i].to_string());
    const auto audits = f.audits("alerts.ack");
    ASSERT_EQ(audits.size(), 1U);
    EXPECT_EQ(audits[0].details["count"], c.acknowledged);
    EXPECT_EQ(audits[0].details["ids"], expected_ids);
    EXPECT_EQ(audits[0].object, ObjectRef::system());
    EXPECT_EQ(audits[0].reason, "test");
    // alerts.json is written even when nothing changed, the unsaved alert with it.
    EXPECT_EQ(f.h.store.load_alerts().value(), f.e().alerts);
    // Five alerts from the loop plus the one whose first save failed: an acknowledgement writes
    // the whole list, not just the alerts it changed.
    EXPECT_EQ(f.h.store.load_alerts()->size(), 6U);
  }
}

TEST(AlertsAck, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    api::AlertsAckParams params;
    api::ErrorCode code;
    std::string message;
  };
  // Well formed but carried by no alert raised here, so the request gets past parsing and fails on
  // the lookup. Being fixed, it can be spelled out in the expected message.
  const auto unknown = uuid::Uuid::parse("0b4e7a0e-5b5b-4c3e-9f2a-1d2c3b4a5f60").value();
  const std::vector<Case> cases = {
      {"neither id nor all",
       {},
       api::ErrorCode::InvalidArgument,
       "either id or all=true is required"},
      {"an unknown id", ack_id(unknown), api::ErrorCode::NotFound,
       "alert '0b4e7a0e-5b5b-4c3e-9f2a-1d2c3b4a5f60' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RulesFixture f;
    raise(f, "open one");
    auto got = f.e().ack_alerts(c.params, cli());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
    // A refusal must come before any change: the alert stays open and no audit entry is written.
    EXPECT_EQ(f.e().alerts.back().state, AlertState::Open);
    EXPECT_TRUE(f.audits("alerts.ack").empty());
  }

  // An unknown id together with all, while nothing is open, names the id.
  RulesFixture f;
  // With nothing open, all alone would have nothing to do. Expecting NotFound shows that the id is
  // checked even then, instead of the call answering 0.
  raise(f, "closed").state = AlertState::Acknowledged;
  auto p = ack_id(unknown);
  p.all = true;
  auto got = f.e().ack_alerts(p, cli());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, api::ErrorCode::NotFound);
  EXPECT_EQ(got.error().details, json::parse(R"({"kind":"alert",
      "id":"0b4e7a0e-5b5b-4c3e-9f2a-1d2c3b4a5f60"})")
                                     .value());
}

TEST(AlertsAck, AConflictAlertMakesItsDerivedRuleActiveAgain) {
  RulesFixture f;
  auto& d = make_derived(f);
  // Id and firewall name are copied, so the later checks do not rest on a reference into a list
  // the engine may change.
  const auto id = d.id;
  const std::string fw_name = d.firewall_name;
  const auto& alert = conflict_of(f, d);
  // Read after the setup, whose own saves are counted too, so that the difference below belongs to
  // the acknowledgement alone.
  const auto saves = f.h.faults->state_saves;

  auto got = f.e().ack_alerts(ack_id(alert.id), cli());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, 1U);
  EXPECT_EQ(f.e().state.derived[0].status, model::DerivedStatus::Active);
  // The restore history must go together with the conflict status; this checks that the rule's
  // whole entry is removed and not merely emptied.
  EXPECT_FALSE(f.e().state.restore_attempts.contains(id));
  EXPECT_EQ(f.h.faults->state_saves, saves + 1);
  EXPECT_EQ(f.h.store.load_state()->derived[0].status, model::DerivedStatus::Active);

  // Drift repair acts on it again.
  std::erase_if(f.fw->held_rules(), [&](const model::FwRule& r) { return r.name == fw_name; });
  ASSERT_TRUE(f.e().reconcile_drift());
  EXPECT_TRUE(f.rule_named(fw_name).has_value());
}

TEST(AlertsAck, AConflictAlertOfADeletedDerivedRuleSavesNoState) {
  RulesFixture f;
  auto& d = make_derived(f);
  const auto& alert = conflict_of(f, d);
  const auto alert_id = alert.id;
  // The alert's object now names a rule that is gone, and d must not be used from here on. The
  // acknowledgement still counts 1, but with no rule to change the state save count has to stay as
  // it was.
  f.e().state.derived.clear();
  const auto saves = f.h.faults->state_saves;

  auto got = f.e().ack_alerts(ack_id(alert_id), cli());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 1U);
  EXPECT_EQ(f.e().alerts.back().state, AlertState::Acknowledged);
  EXPECT_EQ(f.h.faults->state_saves, saves);
}

TEST(AlertsAck, AFailedSaveTakesTheAcknowledgementBack) {
  struct Case {
    const char* name;
    // Acknowledging a conflict touches two stores, alerts and state. Each case breaks one of them,
    // and whichever fails, both halves in memory must be back as they were.
    bool fail_alerts;
    bool fail_state;
  };
  const std::vector<Case> cases = {
      {"alerts.json", true, false},
      {"state.json", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RulesFixture f;
    auto& d = make_derived(f);
    const auto id = d.id;
    // Only the id is kept, because the reference from conflict_of would not survive a change of
    // the alert list.
    const auto alert_id = conflict_of(f, d).id;
    f.h.faults->save_alerts = c.fail_alerts;
    f.h.faults->save_state = c.fail_state;

    auto got = f.e().ack_alerts(ack_all(), cli());
    ASSERT_FALSE(got);
    // The text comes from the harness's injected(), so finding it proves the call failed for the
    // intended reason and not because of a broken setup.
    EXPECT_NE(got.error().message.find("injected"), std::string::npos) << got.error().message;
    // Looked up by id and not taken from the back, so the check holds wherever the alert stands in
    // the list.
    const auto alert = std::find_if(f.e().alerts.begin(), f.e().alerts.end(),
                                    [&](const model::Alert& a) { return a.id == alert_id; });
    ASSERT_NE(alert, f.e().alerts.end());
    EXPECT_EQ(alert->state, AlertState::Open);
    EXPECT_EQ(f.e().state.derived[0].status, model::DerivedStatus::Conflict);
    // The three attempts recorded by conflict_of must be back in full; at() throws if the entry is
    // missing altogether.
    EXPECT_EQ(f.e().state.restore_attempts.at(id).size(), 3U);
    EXPECT_TRUE(f.audits("alerts.ack").empty());

    // What is stored again agrees with what is held.
    f.h.faults->save_alerts = false;
    f.h.faults->save_state = false;
    // Matters most when the state save fails: if the alerts were already written as acknowledged
    // by then, memory alone being put back would leave the store disagreeing with it.
    const auto stored = f.h.store.load_alerts();
    ASSERT_TRUE(stored);
    for (const auto& a : *stored) {
      if (a.id == alert_id) {
        EXPECT_EQ(a.state, AlertState::Open);
      }
    }
  }
}

// ---- status

std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  // Keys come out in the order the value iterates them, and the status test compares that order as
  // well as the names.
  for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(Status, ReportsEveryFieldFromItsSource) {
  RulesFixture f;
  ASSERT_TRUE(f.e().create_rule(RulesFixture::spec("web", "C:\\Apps\\web.exe"),
                                model::Origin::Manual, std::nullopt, false, cli()));
  auto& d = make_derived(f);
  // Set before the rescan below, which adds a second derived rule and may move the list that d
  // refers to.
  d.status = model::DerivedStatus::Conflict;
  f.h.files->add_file("C:\\Apps\\b.exe");
  ASSERT_TRUE(f.e().rescan_programs());
  raise(f, "open");
  raise(f, "closed").state = AlertState::Acknowledged;
  f.e().state.guard.enabled = true;
  // Only the number of entries reaches the status, so default-made ones will do. Guard and
  // notifications get different sizes, 2 and 3, so that mixing them up would show.
  f.e().state.guard.pending.resize(2);
  f.e().notifications.pending.resize(3);
  f.e().watcher = WatcherStatus{{"C:\\Apps"}, false};

  const api::StatusResult s = f.e().status();
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.backend, "memory");
  EXPECT_EQ(s.rule_group, "kesp");
  // In order: managed, wildcards, derived, derived in conflict. The rule web is the 1 managed
  // rule, apps the 1 wildcard, a.exe and b.exe give 2 derived rules, and the one for a.exe is the
  // 1 in conflict.
  EXPECT_EQ(s.counts, (api::Counts{1, 1, 2, 1}));
  // Two alerts were raised and one of them was marked acknowledged, which leaves 1.
  EXPECT_EQ(s.open_alerts, 1U);
  EXPECT_FALSE(s.last_reconcile.has_value());
  EXPECT_EQ(s.watcher, (WatcherStatus{{"C:\\Apps"}, false}));
  EXPECT_EQ(s.block_events, (model::BlockEventsStatus{true, std::nullopt}));
  EXPECT_EQ(s.open_notifications, 3U);
  EXPECT_TRUE(s.guard_enabled);
  EXPECT_EQ(s.guard_pending, 2U);
  // Enabled, available, and no reason, since the harness's traffic source reports itself able to
  // run.
  EXPECT_EQ(s.monitor, (model::MonitorStatus{true, true, std::nullopt}));

  // No profile, no reconciliation, learning off: 18 keys, the profile null.
  const json::Value before = json::to_value(s);
  EXPECT_EQ(keys_of(before),
            (std::vector<std::string>{
                "enabled", "backend", "rule_group", "mcp_write_enabled", "mcp_enabled", "counts",
                "open_alerts", "watcher", "block_events", "profile", "profile_applied",
                "profile_conflict", "notifications_enabled", "open_notifications", "learning",
                "guard_enabled", "guard_pending", "monitor"}));
  EXPECT_TRUE(before["profile"].is_null());
  EXPECT_EQ(json::dump(before["counts"]),
            R"({"managed":1,"wildcards":1,"derived":2,"derived_conflict":1})");
  EXPECT_EQ(json::dump(before["watcher"]), R"({"roots":["C:\\Apps"],"healthy":false})");

  // Then every optional one.
  ASSERT_TRUE(f.e().reconcile_drift());
  ASSERT_TRUE(f.e().set_profile_for(Profile::Medium, std::nullopt, cli()));
  // Low is set with a time on top of a Medium that has none. That leaves a profile_return in the
  // settings, one of the three keys that were absent before.
  ASSERT_TRUE(f.e().set_profile_for(Profile::Low, 30, cli()));
  f.e().state.settings.learning = true;
  f.e().state.settings.learning_until = f.h.clock.wall().plus_seconds(3600);
  const api::StatusResult after = f.e().status();
  EXPECT_EQ(after.last_reconcile, f.e().last_reconcile);
  EXPECT_EQ(after.profile, Profile::Low);
  EXPECT_TRUE(after.profile_applied);
  EXPECT_EQ(after.profile_return, f.e().state.settings.profile_return);
  // The 18 keys from before plus last_reconcile, profile_return and learning_until. Each new key
  // shifts those after it: last_reconcile takes place 7 from watcher, profile_return then follows
  // profile_conflict at 13, and learning_until follows learning at 17.
  EXPECT_EQ(keys_of(json::to_value(after)).size(), 21U);
  EXPECT_EQ(keys_of(json::to_value(after))[7], "last_reconcile");
  EXPECT_EQ(keys_of(json::to_value(after))[13], "profile_return");
  EXPECT_EQ(keys_of(json::to_value(after))[17], "learning_until");
}

TEST(Status, TheMonitorTurnedOffSaysSoWhateverItsSourceReports) {
  RulesFixture f;
  // The traffic source still says it is available; the setting has to win, giving available as
  // false with a reason of its own.
  f.e().state.settings.monitor_enabled = false;
  EXPECT_EQ(json::dump(json::to_value(f.e().status())["monitor"]),
            R"({"enabled":false,"available":false,"reason":"the network monitor is turned off"})");
}

// ---- service.set_enabled

TEST(ServiceEnabled, OffLeavesTheFirewallAloneAndOnAgainOnlySaves) {
  RulesFixture f;
  ASSERT_TRUE(f.e().create_rule(RulesFixture::spec("web", "C:\\Apps\\web.exe"),
                                model::Origin::Manual, std::nullopt, false, cli()));
  ASSERT_TRUE(f.e().set_profile_for(Profile::Medium, std::nullopt, cli()));
  const auto rules = f.rules();
  const auto policies = f.fw->policies();
  // Counts attempts at the firewall, listings included, so even a pass that only reads the rules
  // and changes nothing would be noticed.
  const auto writes = [&] {
    return f.plan->calls(FwOp::AddRule) + f.plan->calls(FwOp::RemoveRule) +
           f.plan->calls(FwOp::WritePolicies) + f.plan->calls(FwOp::ListRules);
  };
  const auto before = writes();

  auto off = f.e().set_service_enabled(false, cli());
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  EXPECT_FALSE(f.h.store.load_state()->settings.enabled);
  EXPECT_EQ(f.rules(), rules);
  EXPECT_EQ(f.fw->policies(), policies);

  f.h.clock.advance(seconds(1));  // the audit log orders by time
  // Turning off what is already off is still audited. The previous value tells the two entries
  // apart: true for the real change, false for the repeat.
  ASSERT_TRUE(f.e().set_service_enabled(false, cli()));
  const auto disables = f.audits("service.disable");
  ASSERT_EQ(disables.size(), 2U);
  EXPECT_EQ(json::dump(disables[0].details), R"({"previous":true})");
  EXPECT_EQ(json::dump(disables[1].details), R"({"previous":false})");

  ASSERT_TRUE(f.e().set_service_enabled(true, cli()));  // off -> on
  // Taken after the change from off to on, which does work on the firewall, so the comparison
  // below covers only the repeated on.
  const auto after_on = writes();
  f.h.clock.advance(seconds(1));
  ASSERT_TRUE(f.e().set_service_enabled(true, cli()));  // on -> on
  EXPECT_EQ(writes(), after_on);
  const auto enables = f.audits("service.enable");
  ASSERT_EQ(enables.size(), 2U);
  EXPECT_EQ(json::dump(enables[0].details), R"({"previous":false})");
  EXPECT_EQ(json::dump(enables[1].details), R"({"previous":true})");
  // Shows that the counters do move, which gives the equality for the repeated on its meaning.
  EXPECT_GT(after_on, before);
}

struct OffFixture {
  // Starting point for the tests of turning on: the service is off and the firewall has lost what
  // the engine set up, while the engine's state still lists a managed and a derived rule. The
  // constructor's order matters, since rules and profile must be in place before the switch goes
  // off and the damage follows.
  RulesFixture f;
  std::string managed_name;
  std::string derived_name;

  OffFixture() {
    EXPECT_TRUE(f.e().create_rule(RulesFixture::spec("web", "C:\\Apps\\web.exe"),
                                  model::Origin::Manual, std::nullopt, false, cli()));
    // Names are copied here because the rules are about to vanish from the firewall, and the tests
    // look for exactly these names to return.
    managed_name = f.e().state.rules[0].firewall_name;
    derived_name = make_derived(f).firewall_name;
    EXPECT_TRUE(f.e().set_profile_for(Profile::Medium, std::nullopt, cli()));
    EXPECT_TRUE(f.e().set_service_enabled(false, cli()));
    // While kesp is off: a reset takes its rules and the profile, a new program arrives.
    f.fw->held_rules().clear();
    for (auto& p : f.fw->held_policies) p.default_outbound_action = model::Action::Allow;
    // The policies were changed behind the engine's back, so its own flag has to be lowered by
    // hand to match them.
    f.e().profile_applied = false;
    f.h.files->add_file("C:\\Apps\\new.exe");
  }

  bool outbound_blocked() const {
    for (const auto& p : f.fw->policies())
      if (p.default_outbound_action != model::Action::Block) return false;
    // True only when no policy lets outbound traffic through by default; one that allows is enough
    // for false, and an empty list gives true.
    return true;
  }
};

TEST(ServiceEnabled, OnAfterAResetPutsBackRulesRescansAndAppliesTheProfile) {
  OffFixture o;
  RulesFixture& f = o.f;
  // This single call must restore the missing rules, rescan for programs and apply the profile;
  // the checks below take those steps in that order.
  auto on = f.e().set_service_enabled(true, cli());
  ASSERT_TRUE(on) << on.error().message;
  EXPECT_TRUE(*on);
  EXPECT_TRUE(f.rule_named(o.managed_name).has_value());
  EXPECT_TRUE(f.rule_named(o.derived_name).has_value());
  // The rescan found the new program.
  ASSERT_EQ(f.e().state.derived.size(), 2U);
  EXPECT_EQ(f.e().state.derived[1].program, "C:\\Apps\\new.exe");
  EXPECT_TRUE(f.rule_named(f.e().state.derived[1].firewall_name).has_value());
  EXPECT_TRUE(o.outbound_blocked());
  EXPECT_TRUE(f.e().profile_applied);
  EXPECT_FALSE(f.e().list_rules_applied);
  EXPECT_TRUE(f.h.store.load_state()->settings.enabled);
}

TEST(ServiceEnabled, OnGoesThroughEveryStepAndAnswersWithTheFirstFailure) {
  OffFixture o;
  RulesFixture& f = o.f;
  f.plan->fail_nth(FwOp::AddRule, 1);  // the managed rule
  auto on = f.e().set_service_enabled(true, cli());
  ASSERT_FALSE(on);
  // The answer is an error although most of the work was done, so a caller cannot take it to mean
  // that the service stayed off.
  EXPECT_EQ(on.error().code, api::ErrorCode::Backend);
  // The switch stays, saved and audited; the later steps were done.
  EXPECT_TRUE(f.e().state.settings.enabled);
  EXPECT_TRUE(f.h.store.load_state()->settings.enabled);
  EXPECT_EQ(f.audits("service.enable").size(), 1U);
  EXPECT_FALSE(f.rule_named(o.managed_name).has_value());
  EXPECT_TRUE(f.rule_named(o.derived_name).has_value());
  // Two derived rules mean that the rescan still ran after the failed AddRule.
  EXPECT_EQ(f.e().state.derived.size(), 2U);
  EXPECT_TRUE(o.outbound_blocked());
  const auto& alert = f.e().alerts.back();
  EXPECT_EQ(alert.kind, AlertKind::ApplyFailed);
  EXPECT_EQ(alert.object, (ObjectRef{ObjectType::Rule, f.e().state.rules[0].id.to_string()}));
  // rfind with position 0 tests for a prefix: the text after the colon comes from the backend and
  // is left open.
  EXPECT_EQ(alert.message.rfind("cannot re-create rule 'web': ", 0), 0U) << alert.message;
}

TEST(ServiceEnabled, AFailingListingStillRescansAndAppliesTheProfile) {
  OffFixture o;
  RulesFixture& f = o.f;
  // Without a listing the engine cannot tell which rules are missing, so this test makes no claim
  // about them and checks only the rescan and the profile.
  f.plan->fail_nth(FwOp::ListRules, 1);
  auto on = f.e().set_service_enabled(true, cli());
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().code, api::ErrorCode::Backend);
  EXPECT_EQ(f.e().state.derived.size(), 2U);
  EXPECT_TRUE(o.outbound_blocked());
}

TEST(ServiceEnabled, EachFailedRuleRaisesItsOwnAlert) {
  OffFixture o;
  RulesFixture& f = o.f;
  f.plan->fail_every(FwOp::AddRule);
  // Read after the fixture is built, so alerts raised during its setup do not enter the
  // difference.
  const auto before = f.alerts_of(AlertKind::ApplyFailed);
  ASSERT_FALSE(f.e().set_service_enabled(true, cli()));
  // The managed rule, the derived rule, and the new program's rule from the rescan.
  EXPECT_EQ(f.alerts_of(AlertKind::ApplyFailed), before + 3);
  // Only AddRule fails here; writing policies is a separate operation, so the profile can still be
  // applied.
  EXPECT_TRUE(o.outbound_blocked());
}

// ---- the switches and their durable writes

struct Switch {
  const char* name;
  // Gives switches with different result types one signature: each call reduces its answer to the
  // new value of its own flag and passes an error on unchanged.
  std::function<Result<bool>(Engine&, bool)> call;
  // Takes Settings as an argument so that the same reader serves the engine's memory and the
  // stored state.
  std::function<bool(const model::Settings&)> value;
  // The audit action, or null for the service switch, which is audited under two names,
  // service.enable and service.disable, depending on the direction.
  const char* action;
};

const std::vector<Switch>& switches() {
  static const std::vector<Switch> all = {
      {"service",
       [](Engine& e, bool on) -> Result<bool> { return e.set_service_enabled(on, cli()); },
       [](const model::Settings& s) { return s.enabled; }, nullptr},
      {"mcp",
       [](Engine& e, bool on) -> Result<bool> {
         auto s = e.set_mcp_enabled(on, cli());
         if (!s) return err(s.error());
         return s->mcp_enabled;
       },
       [](const model::Settings& s) { return s.mcp_enabled; }, "settings.mcp_enabled"},
      {"mcp write",
       [](Engine& e, bool on) -> Result<bool> {
         auto s = e.set_mcp_write(on, cli());
         if (!s) return err(s.error());
         return s->mcp_write_enabled;
       },
       [](const model::Settings& s) { return s.mcp_write_enabled; }, "settings.mcp_write"},
      {"notifications",
       [](Engine& e, bool on) -> Result<bool> {
         auto s = e.set_notifications(on, cli());
         if (!s) return err(s.error());
         return s->notifications_enabled;
       },
       [](const model::Settings& s) { return s.notifications_enabled; }, "settings.notifications"},
  };
  return all;
}

TEST(Switches, ASavedChangeIsAnsweredAndAuditedAFailedSaveIsTakenBack) {
  for (const auto& sw : switches()) {
    // Four switches in two directions make eight runs, each with a fixture of its own.
    for (const bool to : {false, true}) {
      SCOPED_TRACE(std::string(sw.name) + (to ? " on" : " off"));
      RulesFixture f;
      // Every switch starts opposite to the target, so the call is a real change and a value left
      // unrestored after the failed save would show.
      f.e().state.settings.enabled = !to;
      f.e().state.settings.mcp_enabled = !to;
      f.e().state.settings.mcp_write_enabled = !to;
      f.e().state.settings.notifications_enabled = !to;
      // One pending entry makes the notifications case visible: a failed turn-off must not have
      // dropped it already.
      f.e().notifications.pending.resize(1);

      f.h.faults->save_state = true;
      auto failed = sw.call(f.e(), to);
      ASSERT_FALSE(failed);
      EXPECT_EQ(sw.value(f.e().state.settings), !to);
      EXPECT_EQ(f.e().notifications.pending.size(), 1U);
      EXPECT_TRUE(f.audits().empty());

      f.h.faults->save_state = false;
      // The same call again, now with a working store. It also shows that the failed attempt left
      // nothing behind that blocks a retry.
      auto saved = sw.call(f.e(), to);
      ASSERT_TRUE(saved) << saved.error().message;
      EXPECT_EQ(*saved, to);
      // Read from the store and not from memory, so the new value is known to have been saved.
      EXPECT_EQ(sw.value(f.h.store.load_state()->settings), to);
      if (sw.action != nullptr) {
        const auto audits = f.audits(sw.action);
        ASSERT_EQ(audits.size(), 1U);
        EXPECT_EQ(json::dump(audits[0].details),
                  to ? R"({"enabled":true})" : R"({"enabled":false})");
      }
    }
  }
}

TEST(Switches, McpOffTakesWritesAlongAndOnLeavesThemOff) {
  RulesFixture f;
  // Writes are allowed first, so that turning MCP off has something to take along.
  ASSERT_TRUE(f.e().set_mcp_write(true, cli()));
  auto off = f.e().set_mcp_enabled(false, cli());
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->mcp_enabled);
  EXPECT_FALSE(off->mcp_write_enabled);
  auto on = f.e().set_mcp_enabled(true, cli());
  ASSERT_TRUE(on);
  EXPECT_TRUE(on->mcp_enabled);
  // The earlier permission is not remembered: after off and on again, writes need a call of their
  // own.
  EXPECT_FALSE(on->mcp_write_enabled);
  // Writes may be allowed while MCP is off; they wait for it.
  ASSERT_TRUE(f.e().set_mcp_enabled(false, cli()));
  auto write = f.e().set_mcp_write(true, cli());
  ASSERT_TRUE(write);
  EXPECT_FALSE(write->mcp_enabled);
  EXPECT_TRUE(write->mcp_write_enabled);
}

TEST(Switches, NotificationsOffDropsThePendingAndKeepsQuietTimes) {
  RulesFixture f;
  f.e().notifications.pending.resize(2);
  // A quiet time 60 seconds ahead, to show that turning notifications off clears the pending list
  // and not this one.
  f.e().quiet_program("c:\\apps\\a.exe", f.h.clock.wall().plus_seconds(60));
  auto off = f.e().set_notifications(false, cli());
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->notifications_enabled);
  EXPECT_TRUE(f.e().notifications.pending.empty());
  EXPECT_EQ(f.e().notifications.quiet_until.size(), 1U);
}

}  // namespace
}  // namespace kesp::core::engine
