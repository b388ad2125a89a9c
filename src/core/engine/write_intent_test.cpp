// A run cut off between a firewall change and the save of its state: the next start finds the
// rules the intent record names as the saved state has them, and its drift pass adopts nothing.

#include "core/engine/write_intent.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/audit/audit_log.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/json/value.hpp"
#include "core/memory/memory_firewall.hpp"
#include "core/store/firewall_intent.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::engine {
namespace {

using testing::EngineHarness;

Caller intent_caller() {
  return Caller{model::ClientRef{model::ClientKind::Cli, "kesp", 42}, "test"};
}

model::RuleSpec intent_spec(std::string name, std::string description = "first") {
  model::RuleSpec s;
  s.name = std::move(name);
  s.program = "C:\\Tools\\app.exe";
  s.direction = model::Direction::Out;
  s.action = model::Action::Block;
  s.description = std::move(description);
  return s;
}

// One data directory and one firewall that outlive each engine, as a restarted service finds
// them; `kill` ends the engine where it stands.
struct IntentRuns {
  EngineHarness h;
  std::shared_ptr<memory::MemoryFirewallState> fw = std::make_shared<memory::MemoryFirewallState>();
  store::MemoryIntent intent;
  std::optional<Engine> engine;

  IntentRuns() {
    memory::MemoryFirewall defaults;
    fw->held_policies = defaults.state()->policies();
  }

  // Without `reconcile` the run ends before its start pass, as a kill there leaves it.
  Engine& start(std::string_view group = "kesp", bool reconcile = true) {
    EngineDeps d = h.deps();
    d.backend = std::make_unique<memory::MemoryFirewall>(fw);
    d.intent = std::make_unique<store::MemoryIntent>(intent);
    auto started = Engine::start(group, std::move(d));
    EXPECT_TRUE(started.has_value());
    engine.emplace(std::move(*started));
    Engine::install_drift_job(engine->jobs);
    if (reconcile) {
      EXPECT_TRUE(engine->reconcile_on_start().empty());
    }
    return *engine;
  }
  void kill() { engine.reset(); }

  std::vector<model::FwRule> kesp_rules() const {
    std::vector<model::FwRule> out;
    for (const auto& r : fw->rules())
      if (r.name.starts_with("kesp:")) out.push_back(r);
    return out;
  }
  std::vector<model::ManagedRule> saved_rules() {
    auto loaded = h.store.load_state();
    EXPECT_TRUE(loaded.has_value());
    return loaded ? std::vector<model::ManagedRule>(loaded->rules.begin(), loaded->rules.end())
                  : std::vector<model::ManagedRule>{};
  }
  // The drift alerts of the engine running now.
  std::vector<std::string> adoptions() const {
    std::vector<std::string> out;
    for (const auto& a : engine->alerts)
      if (a.kind == model::AlertKind::DriftAdopted ||
          a.kind == model::AlertKind::ForeignRuleAdopted)
        out.push_back(a.message);
    return out;
  }
  // What the firewall should hold for the saved rules, no more.
  std::vector<model::FwRule> wanted(std::string_view group = "kesp") {
    std::vector<model::FwRule> out;
    for (const auto& r : saved_rules()) out.push_back(Engine::managed_fw_rule(group, r));
    return out;
  }
  // The start's own changes as the audit log has them: firewall name and change.
  std::vector<std::pair<std::string, std::string>> settled() const {
    std::vector<std::pair<std::string, std::string>> out;
    auto entries = engine->query_audit(audit::AuditQuery{});
    EXPECT_TRUE(entries.has_value());
    if (!entries) return out;
    for (const auto& a : *entries)
      if (a.action == "write.settle")
        out.emplace_back(a.details["firewall_name"].get<std::string>(),
                         a.details["change"].get<std::string>());
    return out;
  }
};

// Each write reaches the firewall and then the run ends before its state is saved: the next
// start takes the change back, and neither the acknowledged rule nor the unsaved write comes
// back changed or adopted.
TEST(WriteIntent, AStartTakesBackWhatAKilledRunDidNotSave) {
  struct Case {
    const char* what;
    std::function<void(Engine&, const std::string& id)> write;
  };
  const std::vector<Case> cases = {
      {"create",
       [](Engine& e, const std::string&) {
         EXPECT_FALSE(
             e.create_rule_checked(intent_spec("new"), std::nullopt, false, intent_caller())
                 .has_value());
       }},
      {"rename",
       [](Engine& e, const std::string& id) {
         model::RulePatch p;
         p.name = "renamed";
         EXPECT_FALSE(e.update_rule(id, p, std::nullopt, intent_caller()).has_value());
       }},
      {"description",
       [](Engine& e, const std::string& id) {
         model::RulePatch p;
         p.description = "second";
         EXPECT_FALSE(e.update_rule(id, p, std::nullopt, intent_caller()).has_value());
       }},
      {"delete",
       [](Engine& e, const std::string& id) { EXPECT_FALSE(e.delete_rule(id, intent_caller())); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IntentRuns runs;
    auto made =
        runs.start().create_rule_checked(intent_spec("kept"), std::nullopt, false, intent_caller());
    ASSERT_TRUE(made.has_value());
    const std::vector<model::FwRule> acknowledged = runs.kesp_rules();
    ASSERT_EQ(acknowledged.size(), 1u);

    // The state's save fails as a kill before it would: the firewall keeps the change.
    runs.h.faults->save_state = true;
    c.write(*runs.engine, made->id);
    runs.h.faults->save_state = false;
    EXPECT_NE(runs.kesp_rules(), acknowledged);
    EXPECT_FALSE(runs.intent.cell()->record.rules.empty());
    runs.kill();

    runs.start();
    EXPECT_EQ(runs.kesp_rules(), acknowledged);
    const auto saved = runs.saved_rules();
    EXPECT_EQ(saved.size(), 1u);
    if (!saved.empty()) {
      EXPECT_EQ(saved.front().spec, intent_spec("kept"));
    }
    EXPECT_EQ(runs.adoptions(), std::vector<std::string>{});
    EXPECT_TRUE(runs.intent.cell()->record.empty());
  }
}

// The firewall as a kill can leave it, with the intent record naming the rule: after a saved
// write (the record not yet emptied) nothing changes; between the removal and the addition of
// a replacement the rule is put back; duplicates of the name become the one saved rule.
TEST(WriteIntent, AStartPutsNamedRulesAsTheSavedStateHasThem) {
  struct Case {
    const char* what;
    std::function<void(std::vector<model::FwRule>&)> left;
  };
  const std::vector<Case> cases = {
      {"saved, record left", [](std::vector<model::FwRule>&) {}},
      {"between removal and addition", [](std::vector<model::FwRule>& rules) { rules.clear(); }},
      {"twice under its name",
       [](std::vector<model::FwRule>& rules) {
         model::FwRule other = rules.front();
         other.description += " :: another";
         rules.push_back(other);
       }},
      {"changed in the firewall",
       [](std::vector<model::FwRule>& rules) { rules.front().remote_ports = "443"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IntentRuns runs;
    ASSERT_TRUE(runs.start()
                    .create_rule_checked(intent_spec("kept"), std::nullopt, false, intent_caller())
                    .has_value());
    const std::vector<model::FwRule> acknowledged = runs.wanted();
    runs.kill();
    c.left(runs.fw->held_rules());
    runs.intent.cell()->record.rules = {acknowledged.front().name};

    runs.start();
    EXPECT_EQ(runs.kesp_rules(), acknowledged);
    EXPECT_EQ(runs.adoptions(), std::vector<std::string>{});
  }
}

// Only the rules the record names are settled: a change made outside kesp to another rule is
// still adopted by the start's drift pass.
TEST(WriteIntent, OutsideChangesToOtherRulesAreStillAdopted) {
  IntentRuns runs;
  Engine& e = runs.start();
  ASSERT_TRUE(e.create_rule_checked(intent_spec("named"), std::nullopt, false, intent_caller())
                  .has_value());
  ASSERT_TRUE(e.create_rule_checked(intent_spec("other"), std::nullopt, false, intent_caller())
                  .has_value());
  const std::vector<model::FwRule> both = runs.wanted();
  ASSERT_EQ(both.size(), 2u);
  runs.kill();
  runs.fw->held_rules().clear();  // both gone, only the first named
  runs.intent.cell()->record.rules = {both.front().name};

  runs.start();
  EXPECT_EQ(runs.kesp_rules(), std::vector<model::FwRule>{both.front()});
  ASSERT_EQ(runs.saved_rules().size(), 1u);
  EXPECT_EQ(runs.saved_rules().front().spec.name, "named");
  EXPECT_EQ(runs.adoptions(),
            std::vector<std::string>{"rule 'other' was deleted outside kesp; removed from kesp"});
}

// A record that cannot be written refuses the write with its error; the firewall is not
// touched and nothing is saved.
TEST(WriteIntent, AWriteWhoseNamesCannotBeRecordedIsRefused) {
  IntentRuns runs;
  Engine& e = runs.start();
  auto kept = e.create_rule_checked(intent_spec("kept"), std::nullopt, false, intent_caller());
  ASSERT_TRUE(kept.has_value());
  const std::vector<model::FwRule> before = runs.kesp_rules();
  runs.intent.cell()->fail = true;

  auto made = e.create_rule_checked(intent_spec("new"), std::nullopt, false, intent_caller());
  ASSERT_FALSE(made.has_value());
  EXPECT_NE(made.error().message.find("No space left on device"), std::string::npos);
  model::RulePatch p;
  p.name = "renamed";
  EXPECT_FALSE(e.update_rule(kept->id, p, std::nullopt, intent_caller()).has_value());
  EXPECT_FALSE(e.delete_rule(kept->id, intent_caller()).has_value());

  EXPECT_EQ(runs.kesp_rules(), before);
  ASSERT_EQ(runs.saved_rules().size(), 1u);
  EXPECT_EQ(runs.saved_rules().front().spec, intent_spec("kept"));
}

// Inside a write group only its first name waits for the disk; a saved group empties the
// record, and the next group waits again.
TEST(WriteIntent, AGroupFlushesItsFirstNameAndItsSaveEmptiesTheRecord) {
  IntentRuns runs;
  Engine& e = runs.start();
  e.begin_writes();
  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(
        e.create_rule_checked(intent_spec(name), std::nullopt, false, intent_caller()).has_value());
  EXPECT_EQ(runs.intent.cell()->record.rules.size(), 3u);
  EXPECT_EQ(runs.intent.cell()->flushes, 1u);
  ASSERT_TRUE(e.end_writes());
  EXPECT_TRUE(runs.intent.cell()->record.empty());

  e.begin_writes();
  ASSERT_TRUE(
      e.create_rule_checked(intent_spec("d"), std::nullopt, false, intent_caller()).has_value());
  ASSERT_TRUE(e.end_writes());
  EXPECT_EQ(runs.intent.cell()->flushes, 2u);
}

// After `kesp reset` (kesp off, its rules gone from the firewall) or beside a waiting reset
// request, a start whose record names a stored rule puts nothing back; `kesp enable` then
// brings every stored rule back once.
TEST(WriteIntent, AStartWhileKespIsOffOrAResetWaitsPutsNothingBack) {
  for (const bool requested : {false, true}) {
    SCOPED_TRACE(requested ? "reset requested" : "disabled");
    IntentRuns runs;
    Engine& e = runs.start();
    ASSERT_TRUE(e.create_rule_checked(intent_spec("kept"), std::nullopt, false, intent_caller())
                    .has_value());
    if (!requested) {
      ASSERT_TRUE(e.set_service_enabled(false, intent_caller()).has_value());
    }
    const std::vector<model::FwRule> stored = runs.wanted();
    runs.kill();
    runs.fw->held_rules().clear();
    runs.intent.cell()->record.rules = {stored.front().name};
    runs.h.faults->reset_request = requested;

    runs.start();
    EXPECT_EQ(runs.kesp_rules(), std::vector<model::FwRule>{});
    EXPECT_FALSE(runs.engine->state.settings.enabled);
    EXPECT_EQ(runs.settled(), (std::vector<std::pair<std::string, std::string>>{}));
    runs.kill();
    runs.start();
    EXPECT_EQ(runs.kesp_rules(), std::vector<model::FwRule>{});

    ASSERT_TRUE(runs.engine->set_service_enabled(true, intent_caller()).has_value());
    EXPECT_EQ(runs.kesp_rules(), stored);
  }
}

// A record written by someone else may name any rule: the start removes only kesp's own (a group
// of kesp's, ASCII case ignored, and the name prefix), leaves another program's rule of a name
// alone, and audits what it removed and put back.
TEST(WriteIntent, TheSettlingTouchesOnlyKespsRulesAndAuditsItsChanges) {
  IntentRuns runs;
  Engine& e = runs.start();
  ASSERT_TRUE(
      e.create_rule_checked(intent_spec("kept"), std::nullopt, false, intent_caller()).has_value());
  ASSERT_TRUE(
      e.create_rule_checked(intent_spec("gone"), std::nullopt, false, intent_caller()).has_value());
  const std::vector<model::FwRule> stored = runs.wanted();
  ASSERT_EQ(stored.size(), 2u);
  runs.kill();

  auto& held = runs.fw->held_rules();
  held.erase(held.begin() + 1);  // "gone" is missing, as between a removal and an addition
  // Another program's rule under the stored name in other letter case, one named like kesp's
  // in a group that differs from kesp's only in case, and a stray rule of kesp's own.
  model::FwRule shadow = stored.front();
  shadow.name = text::ascii_upper(shadow.name);
  shadow.grouping = "Other Vendor";
  model::FwRule lookalike = stored.front();
  lookalike.name = "kesp: lookalike";
  lookalike.grouping = "kesp-tools";
  model::FwRule stray = stored.front();
  stray.name = "kesp: stray";
  held.insert(held.end(), {shadow, lookalike, stray});
  runs.intent.cell()->record.rules = {shadow.name, lookalike.name, stray.name, stored.back().name};

  runs.start();
  const std::vector<model::FwRule> after = runs.fw->rules();
  for (const auto& r : {shadow, lookalike, stored.front(), stored.back()}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(std::count(after.begin(), after.end(), r), 1);
  }
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const model::FwRule& r) { return r.name == "kesp: stray"; }),
            0);
  EXPECT_EQ(runs.settled(), (std::vector<std::pair<std::string, std::string>>{
                                {"kesp: stray", "removed"}, {stored.back().name, "put back"}}));
  EXPECT_EQ(runs.engine->start_notes.size(), 3u);  // the two changes and the rule left alone
  EXPECT_EQ(runs.adoptions(), std::vector<std::string>{});
}

// Kesp's rule gone from the firewall (a replacement cut off between its removal and its
// addition) or changed there, the record naming it, and another program's rules of its name as it
// is and in other letter case: the start puts kesp's rule back as stored beside the others,
// adopts no change, and says that the others are there.
TEST(WriteIntent, AStartPutsKespsRuleBackBesideAnotherProgramsRulesOfItsName) {
  struct Case {
    const char* what;
    std::function<void(model::FwRule&)> change;  // none: gone
    const char* settled;
  };
  const std::vector<Case> cases = {
      {"gone", nullptr, "put back"},
      {"changed",
       [](model::FwRule& r) {
         r.action = model::Action::Allow;
         r.remote_addresses = "203.0.113.9";
       },
       "replaced"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IntentRuns runs;
    ASSERT_TRUE(
        runs.start()
            .create_rule_checked(intent_spec("keep-me"), std::nullopt, false, intent_caller())
            .has_value());
    const std::vector<model::FwRule> stored = runs.wanted();
    runs.kill();

    auto& held = runs.fw->held_rules();
    if (c.change) {
      c.change(held.front());
    } else {
      held.clear();
    }
    model::FwRule other = stored.front();
    other.grouping = "Other Vendor";
    other.description = "theirs";
    model::FwRule upper = other;
    upper.name = text::ascii_upper(upper.name);
    held.insert(held.begin(), {other, upper});
    runs.intent.cell()->record.rules = {stored.front().name};

    runs.start();
    std::vector<model::FwRule> kesps;
    std::vector<model::FwRule> others;
    for (const auto& r : runs.fw->rules()) (r.grouping == "kesp" ? kesps : others).push_back(r);
    EXPECT_EQ(kesps, stored);
    EXPECT_EQ(others, (std::vector<model::FwRule>{other, upper}));
    ASSERT_EQ(runs.saved_rules().size(), 1u);
    EXPECT_EQ(runs.saved_rules().front().spec, intent_spec("keep-me"));
    EXPECT_EQ(runs.saved_rules().front().revision, 1u);
    EXPECT_EQ(runs.adoptions(), std::vector<std::string>{});
    EXPECT_EQ(runs.settled(),
              (std::vector<std::pair<std::string, std::string>>{{stored.front().name, c.settled}}));
    const auto conflicts =
        std::count_if(runs.engine->alerts.begin(), runs.engine->alerts.end(),
                      [](const model::Alert& a) { return a.kind == model::AlertKind::Conflict; });
    EXPECT_EQ(conflicts, 1);
    audit::AuditQuery q;
    q.action = "rule.namesake";
    EXPECT_EQ(runs.engine->query_audit(q)->size(), 1u);
  }
}

// Windows compares rule groups without regard to case, and so does every pass: a kesp-named
// rule in group "KESP" that the record names and the state does not hold is taken back by the
// start, as one in "kesp" is, and one the record does not name is adopted by its drift pass.
TEST(WriteIntent, ARuleInKespsGroupInOtherLetterCaseIsKespsToEveryPass) {
  IntentRuns runs;
  runs.start();
  runs.kill();
  const auto rule_in = [](std::string name, std::string_view id) {
    model::FwRule r;
    r.name = std::move(name);
    r.description = "Managed by kesp. kesp-id=" + std::string(id) + "; source=manual";
    r.grouping = "KESP";
    r.application = "C:\\Tools\\app.exe";
    return r;
  };
  const model::FwRule named =
      rule_in("kesp: named [1a2b3c4d]", "1a2b3c4d-0000-4000-8000-00000000000a");
  const model::FwRule unnamed =
      rule_in("kesp: unnamed [5e6f7a8b]", "5e6f7a8b-0000-4000-8000-00000000000b");
  runs.fw->held_rules() = {named, unnamed};
  runs.intent.cell()->record.rules = {named.name};

  runs.start();
  EXPECT_EQ(runs.fw->rules(), std::vector<model::FwRule>{unnamed});
  EXPECT_EQ(runs.settled(),
            (std::vector<std::pair<std::string, std::string>>{{named.name, "removed"}}));
  ASSERT_EQ(runs.saved_rules().size(), 1u);
  EXPECT_EQ(runs.saved_rules().front().firewall_name, unnamed.name);
}

// A start in another group moves kesp's rules there; one killed after it moved some of them,
// and then one killed before its drift pass, leave them in both groups. A start back in the
// stored group finds them in either and drops none, and the record goes once they are moved.
TEST(WriteIntent, AStartKilledWhileItMovesRulesBetweenGroupsDropsNone) {
  IntentRuns runs;
  Engine& e = runs.start();
  for (const char* name : {"a", "b", "c"})
    ASSERT_TRUE(
        e.create_rule_checked(intent_spec(name), std::nullopt, false, intent_caller()).has_value());
  const std::vector<model::FwRule> stored = runs.wanted();
  runs.kill();

  // The drift pass of a start in kesp-test moves the first rule, and the run is killed.
  model::FwRule moved = stored.front();
  moved.grouping = "kesp-test";
  ASSERT_TRUE(runs.start("kesp-test", false).deps.backend->replace_rule(moved.name, moved));
  runs.kill();
  runs.start("kesp-test", false);
  runs.kill();

  runs.start();
  std::vector<model::FwRule> held = runs.kesp_rules();
  std::sort(held.begin(), held.end(),
            [](const model::FwRule& x, const model::FwRule& y) { return x.name < y.name; });
  EXPECT_EQ(held, stored);
  EXPECT_EQ(runs.saved_rules().size(), 3u);
  EXPECT_EQ(runs.adoptions(), std::vector<std::string>{});
  EXPECT_TRUE(runs.intent.cell()->record.empty());
}

}  // namespace
}  // namespace kesp::core::engine
