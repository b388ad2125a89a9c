/*
 * Drives the engine's rule operations through a fixture whose firewall, store, file list, clock
 * and boot time are all controlled by the test. A call on f.e() is judged by what it returns and
 * by what it leaves behind: firewall rules, in-memory state, saved state, alerts and audit
 * entries. Failures are injected through f.plan for firewall operations and f.h.faults for saves.
 * Writes can be grouped between begin_writes and end_writes, or end_writes_parked followed by
 * finish_writes, and a group whose save fails must be taken back whole. Each test builds its own
 * fixture, so nothing carries over from one test to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rules_test_fixture.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::engine {
namespace {

using namespace std::chrono_literals;
using api::ErrorCode;
using backend::testing::FwOp;
using testing::RulesFixture;
using testing::sequential_id;
using testing::with;

// No file exists at this path until a test adds it with add_file. Until then a rule keeps the path
// as cleaned text, and a wildcard over its folder has nothing to match.
constexpr std::string_view kRuleApp = "C:\\Program Files\\App\\app.exe";

// Follows one successful create through every place it must show: the firewall rule with its tags,
// the engine state, the returned view, the audit log and the saved state.
TEST(CreateRule, AppearsInTheFirewallTaggedAndInTheState) {
  RulesFixture f;
  auto view = f.e().create_rule_checked(RulesFixture::spec("Browser", std::string(kRuleApp)),
                                        std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(view.has_value()) << view.error().message;
  // The fixture hands out ids in a fixed sequence, so the first rule's id is known beforehand. The
  // firewall name can then be built from it: the rule's name followed by the first 8 characters of
  // the id in brackets.
  const uuid::Uuid id = sequential_id(1);
  const std::string name = "kesp: Browser [" + id.to_string().substr(0, 8) + "]";
  auto fw = f.rule_named(name);
  ASSERT_TRUE(fw.has_value());
  EXPECT_EQ(fw->grouping, "kesp");
  EXPECT_EQ(fw->description, "Managed by kesp. kesp-id=" + id.to_string() + "; source=manual");
  EXPECT_EQ(fw->application, std::string(kRuleApp));  // no such file: cleaned text
  EXPECT_EQ(fw->profiles, 0x7FFFFFFF);

  ASSERT_EQ(f.e().state.rules.size(), 1U);
  const auto& r = f.e().state.rules[0];
  // A new rule starts at revision 1 with equal creation and update times. Callers pass this
  // revision back to update_rule to detect a concurrent change.
  EXPECT_EQ(r.revision, 1U);
  EXPECT_EQ(r.created_at, r.updated_at);
  EXPECT_EQ(r.origin, model::Origin::Manual);
  EXPECT_EQ(r.owner, model::Owner::Kesp);
  EXPECT_EQ(view->id, id.to_string());
  EXPECT_EQ(view->name, "Browser");
  EXPECT_EQ(view->revision, 1U);
  EXPECT_EQ(f.audits("rule.create").size(), 1U);
  EXPECT_EQ(f.h.store.load_state()->rules.size(), 1U);  // saved
}

// The group is compared without regard to ASCII letter case, so "KESP-Test" counts as "kesp-test"
// and the rule gets the test owner instead of the normal one.
TEST(CreateRule, TestGroupInAnyCaseGivesTheTestOwner) {
  RulesFixture f("KESP-Test");
  ASSERT_TRUE(
      f.e().create_rule_checked(RulesFixture::spec("x"), std::nullopt, false, RulesFixture::cli()));
  EXPECT_EQ(f.e().state.rules[0].owner, model::Owner::KespTest);
}

// Both bounds are inclusive: 60 and 604800 seconds (7 days) are accepted, 59 and 604801 are
// refused. A time and until_restart exclude each other.
TEST(CreateRule, ExpiryBoundsAndTheCombination) {
  struct Case {
    std::optional<std::uint64_t> secs;
    bool until_restart;
    std::string field;  // empty: accepted
  };
  // The case {1, true} fixes the order of the checks. 1 second is also out of range, yet the error
  // must name until_restart, so the combination is checked before the bounds.
  const std::vector<Case> cases = {
      {59, false, "expires_in_secs"},
      {604801, false, "expires_in_secs"},
      {60, false, ""},
      {604800, false, ""},
      {60, true, "until_restart"},
      {1, true, "until_restart"},
      {std::nullopt, true, ""},
  };
  // A fresh fixture for each case keeps the check for an empty rule table from seeing a rule that
  // an accepted case made.
  for (const auto& c : cases) {
    RulesFixture f;
    auto got = f.e().create_rule_checked(RulesFixture::spec("x"), c.secs, c.until_restart,
                                         RulesFixture::cli());
    if (c.field.empty()) {
      EXPECT_TRUE(got.has_value()) << (c.secs ? *c.secs : 0);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(got.error().details->value("field", ""), c.field);
    EXPECT_TRUE(f.e().state.rules.empty());
  }
  RulesFixture f;
  auto got = f.e().create_rule_checked(RulesFixture::spec("x"), 59, false, RulesFixture::cli());
  EXPECT_EQ(got.error().message, "expires_in_secs must be between 60 and 604800");
}

// For an existing file the stored path takes the file's own spelling: "." is dropped, "x\.."
// cancels out, and c:\tools\CURL.EXE becomes C:\Tools\Curl.exe. For a missing file only the
// cleaning applies, and the letter case stays as typed.
TEST(CreateRule, ExistingProgramIsStoredResolved) {
  RulesFixture f;
  f.h.files->add_file("C:\\Tools\\Curl.exe");
  ASSERT_TRUE(f.e().create_rule_checked(RulesFixture::spec("c", "c:\\tools\\.\\x\\..\\CURL.EXE"),
                                        std::nullopt, false, RulesFixture::cli()));
  EXPECT_EQ(f.e().state.rules[0].spec.program, "C:\\Tools\\Curl.exe");
  ASSERT_TRUE(f.e().create_rule_checked(RulesFixture::spec("d", "c:\\gone\\.\\x\\..\\y.exe"),
                                        std::nullopt, false, RulesFixture::cli()));
  EXPECT_EQ(f.e().state.rules[1].spec.program, "c:\\gone\\y.exe");
}

// When the firewall refuses the new rule, the create must leave no trace: no rule in the state or
// the firewall and no audit entry claiming that one was made.
TEST(CreateRule, BackendRefusalChangesNothing) {
  RulesFixture f;
  f.plan->fail_every(FwOp::AddRule);
  auto got =
      f.e().create_rule_checked(RulesFixture::spec("x"), std::nullopt, false, RulesFixture::cli());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, ErrorCode::Backend);
  EXPECT_TRUE(f.e().state.rules.empty());
  EXPECT_TRUE(f.audits().empty());
  EXPECT_TRUE(f.rules().empty());
}

// Background callers (learning, decisions made by the tick) keep the rule: the save's error is
// returned, the state stays marked unsaved and the tick saves it again.
TEST(CreateRule, OutsideAWriteGroupAFailedSaveIsReturnedAndLeftToTheTick) {
  RulesFixture f;
  f.h.faults->save_state = true;
  auto got =
      f.e().create_rule_checked(RulesFixture::spec("x"), std::nullopt, false, RulesFixture::cli());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "I/O error: injected save_state");
  // Without a write group there is no kept copy to go back to, so the rule stays although the call
  // returned an error. A caller must not read this error as "nothing was created".
  EXPECT_EQ(f.e().state.rules.size(), 1U);
  EXPECT_TRUE(f.e().state_unsaved());
  EXPECT_EQ(f.alerts_of(model::AlertKind::ApplyFailed), 1U);
  // The fault has to be cleared first, or the save made by the tick would fail as well and the
  // state would stay unsaved.
  f.h.faults->save_state = false;
  (void)f.e().tick();
  EXPECT_FALSE(f.e().state_unsaved());
  EXPECT_EQ(f.h.store.load_state()->rules.size(), 1U);
}

// Random writes in groups that fail to save, parked for another thread or saved here, over a
// table that shares its records with the copy each group keeps: a failed group leaves the state
// as it was rendered before, byte for byte, and the firewall and the listing as they were.
TEST(WriteGroup, AFailedSaveOverRandomWritesPutsBackTheStateByteForByte) {
  // Fixed seeds make a failing run repeatable, and the trace names the seed and the round to look
  // at.
  for (const unsigned seed : {1U, 2U, 3U, 4U}) {
    SCOPED_TRACE(seed);
    RulesFixture f;
    Engine& e = f.e();
    std::mt19937 random(seed);
    // Gives an index from 0 to n - 1. n must be at least 1, because n - 1 would wrap around for 0;
    // the callers below check for empty tables first.
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // The files must exist before the wildcard is made, so that it has programs to derive rules
    // for. The groups below then touch derived rules as well as explicit ones.
    for (int i = 0; i < 12; ++i)
      f.h.files->add_file("C:\\Program Files\\Apps\\a" + std::to_string(i) + ".exe");
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(e.create_rule_checked(RulesFixture::spec("start " + std::to_string(i)),
                                        std::nullopt, false, RulesFixture::cli()));
    ASSERT_TRUE(e.create_wildcard(RulesFixture::wspec("apps", "C:\\Program Files\\Apps\\*.exe"),
                                  false, RulesFixture::cli()));
    // Counts up with each generated name, so that new and renamed rules and wildcards can be told
    // apart.
    int made = 0;
    // Results are dropped on purpose. A random write may be refused, and what counts is only that
    // the group as a whole is put back, whatever it did.
    auto random_write = [&] {
      const auto& rules = e.state.rules;
      // With no rules left, pick(1) can only give 0, so a rule is created. That keeps the cases
      // below from indexing an empty table.
      switch (pick(rules.empty() ? 1 : 6)) {
        case 0:
          (void)e.create_rule_checked(RulesFixture::spec("made " + std::to_string(made++)),
                                      std::nullopt, false, RulesFixture::cli());
          return;
        case 1: {
          model::RulePatch patch;
          patch.name = "renamed " + std::to_string(made++);
          (void)e.update_rule(rules[pick(rules.size())].id.to_string(), patch, std::nullopt,
                              RulesFixture::cli());
          return;
        }
        case 2: {
          model::RulePatch patch;
          patch.enabled = !rules[0].spec.enabled;
          patch.remote_addresses = "10.0.0." + std::to_string(pick(200));
          (void)e.update_rule(rules[pick(rules.size())].id.to_string(), patch, std::nullopt,
                              RulesFixture::cli());
          return;
        }
        case 3:
          (void)e.delete_rule(rules[pick(rules.size())].id.to_string(), RulesFixture::cli());
          return;
        // The pattern names one of the twelve files, a0 to a11, so it matches a program that
        // exists.
        case 4:
          (void)e.create_wildcard(
              RulesFixture::wspec("w " + std::to_string(made++),
                                  "C:\\Program Files\\Apps\\a" + std::to_string(pick(12)) + ".exe",
                                  model::Direction::In, static_cast<std::int32_t>(pick(3))),
              false, RulesFixture::cli());
          return;
        // Reached for 5. With no wildcards left this write does nothing, since pick(0) is not
        // allowed.
        default:
          if (!e.state.wildcards.empty())
            (void)e.delete_wildcard(
                e.state.wildcards[pick(e.state.wildcards.size())].id.to_string(),
                RulesFixture::cli());
          return;
      }
    };
    // The firewall keeps no order: a rule taken back may come back last.
    auto firewall = [&] {
      auto rules = f.rules();
      std::sort(rules.begin(), rules.end(),
                [](const model::FwRule& a, const model::FwRule& b) { return a.name < b.name; });
      return rules;
    };
    // The listing is compared apart from the state because it is what clients see, and it must not
    // keep showing rows of a group that was taken back. The page is checked again with "if"
    // because EXPECT_TRUE does not stop on failure, and ASSERT_TRUE cannot be used in a lambda
    // that returns a value.
    auto listing = [&] {
      auto page = e.list_rules({});
      EXPECT_TRUE(page.has_value());
      std::vector<std::string> rows;
      if (page)
        for (const auto& r : page->items)
          rows.push_back(r.id + " " + r.name + " " + (r.enabled ? "on" : "off"));
      return rows;
    };

    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      // The snapshots have to be taken before begin_writes. They are the only record of what a
      // failed group must restore.
      const std::string before = json::to_text(e.state, json::Layout::Pretty);
      const auto fw_before = firewall();
      const auto listed_before = listing();
      const std::size_t writes = 1 + pick(8);

      e.begin_writes();
      for (std::size_t w = 0; w < writes; ++w) random_write();
      // Twelve rounds give each way four turns: 0 fails the save here, 1 parks the group for
      // another thread, 2 saves normally. Rounds build on each other, so later failures are tried
      // on a state already changed by kept groups.
      const int way = round % 3;
      if (way == 0) {
        f.h.faults->save_state = true;
        // The fault covers just this one save. If it stayed on, the later rounds that must save
        // would fail too.
        EXPECT_FALSE(e.end_writes());
        f.h.faults->save_state = false;
      } else if (way == 1) {
        // An empty result means that the group is parked and finish_writes must follow. A value is
        // the result of a save already made here, and then there is nothing left to finish.
        if (auto ended = e.end_writes_parked()) {
          // Saved here: the group had work only the engine thread takes back.
          ASSERT_TRUE(*ended);
          // This group was saved and stays, so the comparison with the snapshots below does not
          // apply to it.
          continue;
        }
        // Meanwhile the engine shows the saved state, then takes the group back.
        EXPECT_EQ(json::to_text(e.state, json::Layout::Pretty), before);
        // finish_writes takes the outcome of the save made elsewhere. Given an error, it undoes
        // the parked group and reports failure.
        EXPECT_FALSE(e.finish_writes(err(api::KespError(ErrorCode::Internal, "disk full"))));
      } else {
        ASSERT_TRUE(e.end_writes());
        // After a good save the stored state and the one in memory must render to the same text,
        // so a restart would lose nothing of the group.
        EXPECT_EQ(json::to_text(*f.h.store.load_state(), json::Layout::Pretty),
                  json::to_text(e.state, json::Layout::Pretty));
        continue;
      }
      // Only failed groups get here, from way 0 or from a parked way 1.
      EXPECT_EQ(json::to_text(e.state, json::Layout::Pretty), before);
      EXPECT_TRUE(firewall() == fw_before);
      EXPECT_EQ(listing(), listed_before);
    }
  }
}

// The explicit rule is already in place when the wildcard's rules are derived again. A failure in
// that second step therefore must not fail the create; it is raised as an alert, and the new rule
// is still saved.
TEST(CreateRule, AFailedRederivationAfterTheChangeIsAnAlert) {
  RulesFixture f;
  f.h.files->add_file(std::string(kRuleApp));
  ASSERT_TRUE(f.e().create_wildcard(RulesFixture::wspec("Apps", "C:\\Program Files\\App\\*.exe"),
                                    false, RulesFixture::cli()));
  ASSERT_EQ(f.e().state.derived.size(), 1U);
  // An explicit rule for a program takes the place of the derived one, so creating it makes the
  // engine remove the derived rule, which is refused here.
  f.plan->fail_every(FwOp::RemoveRule);  // the derived rule cannot give way
  auto got = f.e().create_rule_checked(RulesFixture::spec("mine", std::string(kRuleApp)),
                                       std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(f.e().state.rules.size(), 1U);
  EXPECT_EQ(f.alerts_of(model::AlertKind::ApplyFailed), 1U);
  EXPECT_EQ(f.h.store.load_state()->rules.size(), 1U);
}

// A stale revision must be refused before anything is touched; a matching one lets the patch
// through and raises the revision from 1 to 2.
TEST(UpdateRule, RevisionCheckPatchAndRename) {
  RulesFixture f;
  auto created = f.e().create_rule_checked(RulesFixture::spec("Old", std::string(kRuleApp)),
                                           std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(created);
  const std::string old_name = f.e().state.rules[0].firewall_name;

  model::RulePatch stale;
  stale.name = "New";
  // The rule is at revision 1 and the caller claims 7. The message gives the stored revision
  // first, then the one the caller expected.
  auto conflict = f.e().update_rule(created->id, stale, 7, RulesFixture::cli());
  ASSERT_FALSE(conflict.has_value());
  EXPECT_EQ(conflict.error().code, ErrorCode::Conflict);
  EXPECT_EQ(conflict.error().message, "rule was changed concurrently (revision 1 != 7)");
  EXPECT_EQ(f.e().state.rules[0].spec.name, "Old");

  model::RulePatch patch;
  patch.name = "New";
  // In a patch an empty program removes the restriction to one program, while a field that is not
  // set stays as it was.
  patch.program = "";
  auto updated = f.e().update_rule(created->id, patch, 1, RulesFixture::cli());
  ASSERT_TRUE(updated.has_value()) << updated.error().message;
  EXPECT_EQ(updated->revision, 2U);
  EXPECT_FALSE(updated->program.has_value());
  EXPECT_FALSE(f.rule_named(old_name).has_value());
  // A rename also renames the firewall rule. The id part in brackets stays, and no rule may be
  // left under the old name.
  auto fw = f.rule_named("kesp: New [" + created->id.substr(0, 8) + "]");
  ASSERT_TRUE(fw.has_value());
  EXPECT_FALSE(fw->application.has_value());
  ASSERT_EQ(f.audits("rule.update").size(), 1U);
  const json::Value details = f.audits("rule.update")[0].details;
  EXPECT_EQ(details["before"]["name"], "Old");
  EXPECT_EQ(details["before"]["program"], std::string(kRuleApp));
  EXPECT_FALSE(details["after"].contains("program"));  // removed by the patch: left out
}

// The details hold the rule body as written everywhere else: unset and empty keys left out,
// never a null.
TEST(RuleAudit, DetailsAreTheWrittenBody) {
  // Compares whole JSON texts, so the order of the keys is part of what is checked, not just their
  // values.
  RulesFixture f;
  auto spec = RulesFixture::spec("Browser", std::string(kRuleApp));
  spec.protocol = model::Protocol::tcp();
  spec.remote_ports = "443";
  auto created = f.e().create_rule_checked(spec, 3600, false, RulesFixture::cli());
  ASSERT_TRUE(created) << created.error().message;
  model::RulePatch patch;
  patch.program = "";
  patch.description = "web";
  ASSERT_TRUE(f.e().update_rule(created->id, patch, std::nullopt, RulesFixture::cli()));
  ASSERT_TRUE(f.e().delete_rule(created->id, RulesFixture::cli()));

  const std::string body = R"("name":"Browser","program":"C:\\Program Files\\App\\app.exe",)"
                           R"("direction":"out","action":"allow","protocol":"tcp",)"
                           R"("remote_ports":"443","enabled":true)";
  const std::string changed = R"("name":"Browser","direction":"out","action":"allow",)"
                              R"("protocol":"tcp","remote_ports":"443","enabled":true,)"
                              R"("description":"web")";
  ASSERT_EQ(f.audits("rule.create").size(), 1U);
  // The fixture's clock starts at 12:00:00 UTC, so 3600 seconds give an expiry of 13:00:00. Origin
  // and expiry are added to the body for a create only; the update and delete entries below do not
  // have them.
  EXPECT_EQ(json::dump(f.audits("rule.create")[0].details),
            "{" + body + R"(,"origin":"manual","expires_at":"2025-03-01 13:00:00 UTC"})");
  ASSERT_EQ(f.audits("rule.update").size(), 1U);
  EXPECT_EQ(json::dump(f.audits("rule.update")[0].details),
            R"({"before":{)" + body + R"(},"after":{)" + changed + "}}");
  ASSERT_EQ(f.audits("rule.delete").size(), 1U);
  // The entry for a delete holds the body as it was last, so it equals the "after" part of the
  // update before it.
  EXPECT_EQ(json::dump(f.audits("rule.delete")[0].details), "{" + changed + "}");
}

// Deleting a learned rule puts its program on the exclusion list, unless the service itself
// deletes it. Rules a and b name the same file in different spelling, so the list gets one entry,
// in the spelling of the first.
TEST(DeleteRule, LearnedRuleIsExcludedOnceAndNotByTheService) {
  RulesFixture f;
  auto a = f.e().create_rule(RulesFixture::spec("a", "C:\\L\\learned.exe"), model::Origin::Learning,
                             std::nullopt, false, RulesFixture::cli());
  auto b = f.e().create_rule(RulesFixture::spec("b", "c:/l/LEARNED.exe"), model::Origin::Learning,
                             std::nullopt, false, RulesFixture::cli());
  auto c = f.e().create_rule(RulesFixture::spec("c", "C:\\L\\other.exe"), model::Origin::Learning,
                             std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(f.e().delete_rule(a->id, RulesFixture::cli()));
  ASSERT_TRUE(f.e().delete_rule(b->id, RulesFixture::cli()));
  ASSERT_TRUE(f.e().delete_rule(c->id, Caller::service("rule guard")));
  EXPECT_EQ(f.e().state.settings.learning_excluded, std::vector<std::string>{"C:\\L\\learned.exe"});
  EXPECT_TRUE(f.e().state.rules.empty());
  EXPECT_EQ(f.audits("rule.delete").size(), 3U);
}

TEST(DeleteRule, AFirewallRuleAlreadyGoneIsNoError) {
  RulesFixture f;
  auto a =
      f.e().create_rule_checked(RulesFixture::spec("a"), std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(a);
  // Empties the firewall behind the engine's back. The goal of a delete is already met then, so it
  // must succeed and still clear the rule from the state.
  f.fw->held_rules().clear();
  EXPECT_TRUE(f.e().delete_rule(a->id, RulesFixture::cli()));
  EXPECT_TRUE(f.e().state.rules.empty());
}

// Another program's rules under the name of kesp's rule, as it is and in other letter case: a
// write of kesp's rule leaves them where they are, and one conflict alert on kesp's rule and one
// audit entry say that they are there.
TEST(SharedName, WritesOfKespsRuleLeaveAnotherProgramsRulesOfItsName) {
  struct Case {
    const char* what;
    std::function<Status(Engine&, const std::string& id)> write;
    // How many of kesp's own rules must remain after the write: 1 after an update, 0 after the
    // delete.
    std::size_t kesp_left;
  };
  // Turns a function that fills in a patch into a write of the common shape. update_rule returns a
  // view, of which only success or error is kept.
  const auto patched = [](const std::function<void(model::RulePatch&)>& set) {
    return [set](Engine& e, const std::string& id) -> Status {
      model::RulePatch p;
      set(p);
      auto updated = e.update_rule(id, p, std::nullopt, RulesFixture::cli());
      if (!updated) return err(updated.error());
      return {};
    };
  };
  const std::vector<Case> cases = {
      {"description", patched([](model::RulePatch& p) { p.description = "changed"; }), 1},
      {"rename", patched([](model::RulePatch& p) { p.name = "web-get"; }), 1},
      {"delete",
       [](Engine& e, const std::string& id) { return e.delete_rule(id, RulesFixture::cli()); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RulesFixture f;
    auto made = f.e().create_rule_checked(RulesFixture::spec("web-set", std::string(kRuleApp)),
                                          std::nullopt, false, RulesFixture::cli());
    ASSERT_TRUE(made);
    const std::string name = made->firewall_name;
    f.add_foreign(name, std::nullopt, "Other Vendor");
    f.add_foreign(text::ascii_upper(name), std::nullopt, "Other Vendor");
    // kesp's rule was added first and sits at index 0, so the other program's two rules are at 1
    // and 2.
    const std::vector<model::FwRule> others = {f.rules()[1], f.rules()[2]};

    f.e().begin_writes();
    ASSERT_TRUE(c.write(f.e(), made->id));
    ASSERT_TRUE(f.e().end_writes());
    const std::vector<model::FwRule> after = f.rules();
    ASSERT_EQ(after.size(), 2 + c.kesp_left);
    // kesp's rule has been taken out and, for an update, added again behind the others. Those move
    // up to the front but must be equal to the copies in every compared field.
    EXPECT_EQ(std::vector<model::FwRule>(after.begin(), after.begin() + 2), others);
    for (std::size_t i = 2; i < after.size(); ++i) EXPECT_TRUE(backend::is_kesp_managed(after[i]));

    ASSERT_EQ(f.alerts_of(model::AlertKind::Conflict), 1U);
    const model::Alert& alert = f.e().alerts.back();
    EXPECT_EQ(alert.object, (model::ObjectRef{model::ObjectType::Rule, made->id}));
    // Groups are listed once for each rule found, so the same vendor appears twice here.
    EXPECT_EQ(alert.message,
              "2 rules of other programs (groups 'Other Vendor', 'Other Vendor') have the name of "
              "kesp's rule '" +
                  name + "'; kesp changes only its own rule and leaves them as they are");
    const auto said = f.audits("rule.namesake");
    ASSERT_EQ(said.size(), 1U);
    EXPECT_EQ(said[0].object, alert.object);
    EXPECT_EQ(said[0].details["firewall_name"], name);
    EXPECT_EQ(said[0].details["namesakes"].size(), 2U);

    // Met again while its alert is open: the alert is renewed, no second entry.
    if (c.kesp_left == 1) {
      // Only the two updates are repeated; after the delete there is no rule left to write.
      f.e().begin_writes();
      ASSERT_TRUE(c.write(f.e(), made->id));
      ASSERT_TRUE(f.e().end_writes());
      EXPECT_EQ(f.alerts_of(model::AlertKind::Conflict), 1U);
      EXPECT_EQ(f.audits("rule.namesake").size(), 1U);
    }
  }
}

// Sets up one rule of each kind that must not be changed directly, and checks that each refusal
// tells the caller what to do instead or why the rule is out of reach. The plain managed rule is
// the one that passes.
TEST(CheckRuleOwner, RefusesWhatIsNotAChangeableManagedRule) {
  RulesFixture f("kesp", true);
  auto managed =
      f.e().create_rule_checked(RulesFixture::spec("m"), std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(managed);
  f.h.files->add_file(std::string(kRuleApp));
  ASSERT_TRUE(f.e().create_wildcard(RulesFixture::wspec("Apps", "C:\\Program Files\\App\\*.exe"),
                                    false, RulesFixture::cli()));
  const auto derived = f.e().state.derived.at(0);
  // A rule of the test group while this service runs with "kesp".
  model::FwRule test_rule;
  test_rule.name = "kesp: other [12345678]";
  test_rule.grouping = "kesp-test";
  test_rule.description =
      backend::description(sequential_id(900), backend::RuleSource::manual(), "");
  f.fw->held_rules().push_back(test_rule);
  // Copied from the test rule but put in kesp's own group. It differs from a normal rule by the
  // list source in its description, and that has to be enough to refuse it.
  model::FwRule list_rule = test_rule;
  list_rule.name = "kesp: list [abcdefab]";
  list_rule.grouping = "kesp";
  list_rule.description =
      backend::description(sequential_id(901), backend::RuleSource::list("feodo"), "");
  f.fw->held_rules().push_back(list_rule);

  const auto foreign =
      f.e().list_rules(with([](auto& p) { p.owner = model::OwnerFilter::Foreign; }));
  ASSERT_TRUE(foreign && !foreign->items.empty());
  const auto& foreign_view = foreign->items[0];

  // The error carries the wildcard's id beside its name, so that a client can go straight to the
  // wildcard.
  auto derived_err = f.e().delete_rule(derived.id.to_string(), RulesFixture::cli());
  ASSERT_FALSE(derived_err.has_value());
  EXPECT_EQ(derived_err.error().code, ErrorCode::InvalidArgument);
  EXPECT_EQ(derived_err.error().details["field"], "id");
  EXPECT_EQ(derived_err.error().details["wildcard_id"], derived.wildcard_id.to_string());
  EXPECT_EQ(derived_err.error().message,
            "rule is derived from wildcard 'Apps'; change the wildcard or add an explicit rule "
            "for the program instead");

  auto high = f.e().check_rule_owner("00000000-0000-4000-8000-0000000000a1");
  EXPECT_EQ(high.error().message, "rule belongs to the profile 'high'; switch the profile instead");

  auto other = f.e().delete_rule(foreign_view.id, RulesFixture::cli());
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code, ErrorCode::ForeignRule);
  EXPECT_EQ(other.error().message,
            "rule '" + foreign_view.firewall_name + "' is not owned by kesp and cannot be changed");
  EXPECT_EQ(f.e().check_rule_owner(sequential_id(900).to_string()).error().code,
            ErrorCode::ForeignRule);
  auto list = f.e().check_rule_owner(sequential_id(901).to_string());
  EXPECT_EQ(list.error().message,
            "rule belongs to a filter list or a malware hash match; disable the list or add an "
            "exception instead");
  auto unknown = f.e().check_rule_owner("no-such-rule");
  EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
  EXPECT_EQ(unknown.error().message, "rule 'no-such-rule' not found");

  // An id must be found in upper case and in braces too. The value 99 stands for a failed check,
  // so an error cannot pass for 0. The cast to unsigned char is needed because toupper is
  // undefined for negative values other than EOF.
  std::string upper = managed->id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(f.e().check_rule_owner(upper).value_or(99), 0U);
  EXPECT_EQ(f.e().check_rule_owner("{" + managed->id + "}").value_or(99), 0U);
}

TEST(ExpireRules, RemovesDueRulesAtTheirTimeWithAnAuditEntry) {
  RulesFixture f;
  ASSERT_TRUE(f.e().create_rule_checked(RulesFixture::spec("t"), 60, false, RulesFixture::cli()));
  const auto saves = f.h.faults->state_saves;
  // One nanosecond before the 60 seconds are over the rule must still be there; at exactly 60
  // seconds it is due.
  f.h.clock.advance(60s - 1ns);
  EXPECT_EQ(f.e().expire_rules().value_or(99), 0U);
  EXPECT_EQ(f.h.faults->state_saves, saves);  // nothing due: no save
  // The time of the last pass is recorded even when nothing was due.
  EXPECT_EQ(f.e().last_expiry, f.h.clock.wall());
  EXPECT_TRUE(f.audits("rule.expire").empty());

  f.h.clock.advance(1ns);
  EXPECT_EQ(f.e().expire_rules().value_or(99), 1U);
  EXPECT_TRUE(f.e().state.rules.empty());
  EXPECT_TRUE(f.rules().empty());
  const auto expired = f.audits("rule.expire");
  ASSERT_EQ(expired.size(), 1U);
  // No client asked for the removal, so the entry names the service as the one who acted.
  EXPECT_EQ(expired[0].client.kind, model::ClientKind::Service);
  EXPECT_EQ(expired[0].reason, "temporary rule expired");
  EXPECT_EQ(expired[0].details["name"], "t");
  EXPECT_EQ(expired[0].details["expires_at"], "2025-03-01 12:01:00 UTC");
  EXPECT_EQ(expired[0].details["until_restart"], false);
  EXPECT_TRUE(f.h.store.load_state()->rules.empty());
}

TEST(ExpireRules, TheTickExpiresRulesWhileKespIsDisabled) {
  RulesFixture f;
  ASSERT_TRUE(f.e().create_rule_checked(RulesFixture::spec("t"), 60, false, RulesFixture::cli()));
  // Temporary rules must end on time even while kesp is switched off, or access meant for a minute
  // would stay open until it is switched on again.
  f.e().state.settings.enabled = false;
  f.h.clock.advance(60s);
  (void)f.e().tick();
  EXPECT_TRUE(f.e().state.rules.empty());
  EXPECT_TRUE(f.rules().empty());
  EXPECT_EQ(f.audits("rule.expire").size(), 1U);
}

// Compared with the boot time at creation, the three steps give +120, -120 and +3480 seconds.
// Shifts of two minutes either way do not count as a restart; the last one does.
TEST(ExpireRules, UntilRestartFollowsTheBootTime) {
  RulesFixture f;
  ASSERT_TRUE(
      f.e().create_rule_checked(RulesFixture::spec("r"), std::nullopt, true, RulesFixture::cli()));
  *f.boot = f.boot->plus_seconds(120);
  EXPECT_EQ(f.e().expire_rules().value_or(99), 0U);
  *f.boot = f.boot->plus_seconds(-240);
  EXPECT_EQ(f.e().expire_rules().value_or(99), 0U);
  *f.boot = f.boot->plus_seconds(3600);  // restarted
  EXPECT_EQ(f.e().expire_rules().value_or(99), 1U);
  EXPECT_EQ(f.audits("rule.expire").at(0).details["until_restart"], true);
}

TEST(ExpireRules, ARuleThatCannotBeRemovedIsAlertedAndTheOthersGo) {
  RulesFixture f;
  ASSERT_TRUE(f.e().create_rule_checked(RulesFixture::spec("a"), 60, false, RulesFixture::cli()));
  ASSERT_TRUE(f.e().create_rule_checked(RulesFixture::spec("b"), 60, false, RulesFixture::cli()));
  f.h.clock.advance(61s);
  // Rules are handled in the order they were made, so the first removal, the one that fails, is
  // that of "a".
  f.plan->fail_nth(FwOp::RemoveRule, 1);
  // The result counts only rules really removed. One failure must not stop the pass, so "b" still
  // goes.
  EXPECT_EQ(f.e().expire_rules().value_or(99), 1U);
  ASSERT_EQ(f.e().state.rules.size(), 1U);
  EXPECT_EQ(f.e().state.rules[0].spec.name, "a");
  ASSERT_EQ(f.alerts_of(model::AlertKind::ApplyFailed), 1U);
  EXPECT_EQ(f.e().alerts.back().message,
            "cannot remove expired rule 'a': remove_rule: injected fault");
  EXPECT_EQ(f.h.store.load_state()->rules.size(), 1U);
  // The failed rule stayed in the state and is still past its time, so the next pass removes it
  // without any special retry.
  EXPECT_EQ(f.e().expire_rules().value_or(99), 1U);  // due again next time
}

}  // namespace
}  // namespace kesp::core::engine
