/*
 * Drives the engine over a fake disk, clock and firewall to check that derived rules follow the
 * programs on disk and that managed rules whose program is gone are found and removed. A test
 * changes the fake disk first and then rescans or reports the path, because the engine asks the
 * disk again before it marks or deletes a rule. Saves and firewall calls are compared with a count
 * taken after the setup, so that only the tested step is measured. The failure tests inject a
 * fault partway and expect the finished work to be kept and saved, with the job's time stamp left
 * unset so that it runs again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rules_test_fixture.hpp"
#include "core/engine/wildcard_candidates.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/path/path.hpp"

namespace kesp::core::engine {
namespace {

using backend::testing::FwOp;
using model::Direction;
using std::chrono::seconds;
using testing::RulesFixture;

constexpr std::string_view kApps = "C:\\Apps\\*.exe";
constexpr std::string_view kA = "C:\\Apps\\a.exe";
constexpr std::string_view kB = "C:\\Apps\\b.exe";

// Creating a wildcard derives rules at once for the matching files already on disk. A test that
// wants a rescan or a file report to make the rules must therefore add the files after this call.
api::WildcardView make_wildcard(RulesFixture& f, std::string name, std::string_view pattern = kApps,
                                std::int32_t priority = 0) {
  auto w = f.e().create_wildcard(
      RulesFixture::wspec(std::move(name), std::string(pattern), Direction::Out, priority), true,
      RulesFixture::cli());
  EXPECT_TRUE(w) << (w ? "" : w.error().message);
  return *w;
}

// Compares program keys, so case and separators do not matter. The result points into
// state.derived and may dangle once the engine changes that list, which is why the tests look the
// rule up again after each step.
const model::DerivedRule* derived_of(Engine& e, std::string_view program) {
  for (const auto& d : e.state.derived)
    if (d.program_key == path::program_key(program)) return &d;
  return nullptr;
}

// The "why" detail is the cause given at the deletion itself, such as "program missing". It is
// separate from the entry's reason, which comes from the caller, such as "program missing longer
// than grace period".
std::vector<std::string> whys(RulesFixture& f) {
  std::vector<std::string> out;
  for (const auto& a : f.audits("derived.delete"))
    out.push_back(a.details["why"].get<std::string>());
  return out;
}

TEST(Rescan, FollowsProgramsAsTheyComeAndGo) {
  RulesFixture f;
  f.h.files->add_file(kA);
  make_wildcard(f, "apps");
  ASSERT_EQ(f.e().state.derived.size(), 1U);

  f.h.files->add_file(kB);
  // Lies outside the wildcard's folder, so the rescan must count 1 new rule and not 2.
  f.h.files->add_file("C:\\Elsewhere\\c.exe");
  f.h.clock.advance(seconds(1));
  // The result counts rules created, not programs found: a.exe is found again but already has its
  // rule.
  EXPECT_EQ(f.e().rescan_programs(), 1U);
  ASSERT_NE(derived_of(f.e(), kB), nullptr);
  EXPECT_EQ(f.audits("derived.create").back().reason, "wildcard scan");
  EXPECT_EQ(f.e().last_rescan, f.h.clock.wall());

  // Gone at the next rescan: marked, not deleted.
  f.h.files->remove(kA);
  f.h.clock.advance(seconds(10));
  // The listing no longer finds a.exe, but the rescan still visits it because programs of existing
  // derived rules are added to the list.
  EXPECT_EQ(f.e().rescan_programs(), 0U);
  ASSERT_NE(derived_of(f.e(), kA), nullptr);
  // Nobody reported the removal, so the mark carries the time of the rescan that noticed it, 10 s
  // after the previous one.
  EXPECT_EQ(derived_of(f.e(), kA)->missing_since, f.h.clock.wall());
  // Back again: the mark goes.
  f.h.files->add_file(kA);
  EXPECT_EQ(f.e().rescan_programs(), 0U);
  EXPECT_EQ(derived_of(f.e(), kA)->missing_since, std::nullopt);
  EXPECT_EQ(f.e().state.derived.size(), 2U);
}

// Both wildcards find both files, which makes four finds for two programs. The rescan merges them
// by program key, and the wildcard of priority 5 wins over the one of priority 0.
TEST(Rescan, OverlappingWildcardsDeriveOnce) {
  RulesFixture f;
  make_wildcard(f, "all", "C:\\Apps\\**", 0);
  make_wildcard(f, "exe", kApps, 5);
  f.h.files->add_file(kA);
  f.h.files->add_file(kB);
  const auto adds = f.plan->calls(FwOp::AddRule);
  EXPECT_EQ(f.e().rescan_programs(), 2U);
  // Exactly two firewall additions, and no deletions below, show that no rule is first made for
  // the losing wildcard and then replaced.
  EXPECT_EQ(f.plan->calls(FwOp::AddRule) - adds, 2U);
  ASSERT_EQ(f.e().state.derived.size(), 2U);
  for (const auto& d : f.e().state.derived) EXPECT_EQ(d.wildcard_id, f.e().state.wildcards[1].id);
  EXPECT_EQ(f.audits("derived.delete").size(), 0U);
}

TEST(Rescan, WhileDisabledOnlyRemovalsAreMarked) {
  RulesFixture f;
  f.h.files->add_file(kA);
  make_wildcard(f, "apps");
  // Switched off only after the wildcard was made, so that a.exe already has a derived rule that
  // can be marked later.
  f.e().state.settings.enabled = false;
  f.h.files->add_file(kB);
  EXPECT_EQ(f.e().rescan_programs(), 0U);
  EXPECT_EQ(f.e().on_new_file(kB), 0U);
  // A disabled engine returns from the rescan before the time is stamped, so the skipped run does
  // not pass for a completed one.
  EXPECT_EQ(f.e().last_rescan, std::nullopt);
  EXPECT_EQ(f.e().state.derived.size(), 1U);

  // The file has to leave the fake disk before the report: a rule whose program is still a file is
  // passed over and gets no mark.
  f.h.files->remove(kA);
  ASSERT_TRUE(f.e().on_file_removed("c:/apps/A.EXE"));  // as reported, any case and separator
  EXPECT_EQ(derived_of(f.e(), kA)->missing_since, f.h.clock.wall());
}

TEST(Rescan, NewFileDerivesOnlyWhatAWildcardCovers) {
  RulesFixture f;
  make_wildcard(f, "apps");
  const auto saves = f.h.faults->state_saves;
  f.h.files->add_file("C:\\Other\\x.exe");
  EXPECT_EQ(f.e().on_new_file("C:\\Other\\x.exe"), 0U);
  EXPECT_EQ(f.h.faults->state_saves, saves);  // nothing to do, nothing saved

  f.h.files->add_file(kA);
  f.h.clock.advance(seconds(1));
  // The reported spelling differs in case and holds a "." step. The engine turns it into the
  // canonical path before it matches wildcards and stores the program.
  EXPECT_EQ(f.e().on_new_file("C:\\APPS\\.\\a.exe"), 1U);
  ASSERT_NE(derived_of(f.e(), kA), nullptr);
  EXPECT_EQ(derived_of(f.e(), kA)->program, kA);  // the canonical form
  EXPECT_EQ(f.audits("derived.create").back().reason, "new file");
  EXPECT_GT(f.h.faults->state_saves, saves);
  // b.exe was never put on disk: this check looks only at the key and the enabled wildcards'
  // patterns, not at files.
  EXPECT_TRUE(f.e().matches_any_wildcard(path::program_key(kB)));
  EXPECT_FALSE(f.e().matches_any_wildcard(path::program_key("C:\\Other\\x.exe")));
}

// A small tree of wildcards, managed rules and files, and a batch of new files in it.
struct BatchCase {
  std::string name;
  struct Wild {
    std::string pattern;
    Direction direction = Direction::Out;
    std::int32_t priority = 0;
  };
  std::vector<Wild> wildcards;
  std::vector<std::string> managed;  // programs of enabled outbound managed rules
  std::vector<std::string> before;   // on disk when the wildcards are made
  std::vector<std::string> arrive;   // on disk afterwards, reported in this order
  // The paths handed to the engine, in this order. They may repeat a file in another case or name
  // one that was on disk before the wildcards were made.
  std::vector<std::string> reported;
};

// The tree built in a fresh engine; the batch is handled one file at a time or all at once.
struct BatchRun {
  RulesFixture f;
  // One outcome per reported path, in the same order for both ways of handling, so the two runs
  // can be compared by position.
  std::vector<Result<std::size_t>> outcomes;
  // Counts only the saves made while the reported files are handled, not those of the setup.
  std::size_t saves = 0;

  // The order of the setup matters. Files in `before` get their rules when the wildcards are made,
  // while those in `arrive` are added after the wildcards and managed rules, so that only the file
  // reports can derive rules for them.
  BatchRun(const BatchCase& c, bool as_batch) {
    for (const auto& p : c.before) f.h.files->add_file(p);
    // Shared by both loops, so wildcards and managed rules never get the same number: two
    // wildcards w0 and w1 are followed by m2.
    int n = 0;
    for (const auto& w : c.wildcards) {
      auto made = f.e().create_wildcard(
          RulesFixture::wspec("w" + std::to_string(n++), w.pattern, w.direction, w.priority), true,
          RulesFixture::cli());
      EXPECT_TRUE(made) << (made ? "" : made.error().message);
    }
    for (const auto& p : c.managed) {
      auto made =
          f.e().create_rule(RulesFixture::spec("m" + std::to_string(n++), p), model::Origin::Manual,
                            std::nullopt, false, RulesFixture::cli());
      EXPECT_TRUE(made) << (made ? "" : made.error().message);
    }
    for (const auto& p : c.arrive) f.h.files->add_file(p);
    f.h.clock.advance(seconds(1));
    const std::size_t before = f.h.faults->state_saves;
    if (as_batch) {
      outcomes = f.e().on_new_files(c.reported);
    } else {
      for (const auto& p : c.reported) outcomes.push_back(f.e().on_new_file(p));
    }
    saves = f.h.faults->state_saves - before;
  }

  // The lines hold ids and firewall names, so two separate engines agree only if both make the
  // same rules in the same order.
  std::vector<std::string> derived() {
    std::vector<std::string> out;
    for (const auto& d : f.e().state.derived)
      out.push_back(d.id.to_string() + " " + d.wildcard_id.to_string() + " " + d.program + " " +
                    std::string(json::enum_text(d.direction)) + " " + d.firewall_name);
    return out;
  }
  // Leaves out the time of each entry and writes a missing reason as empty text; action, object,
  // reason and details must agree between the runs.
  std::vector<std::string> audit_lines() {
    std::vector<std::string> out;
    for (const auto& a : f.audits())
      out.push_back(a.action + " " + model::object_debug_text(a.object) + " " +
                    a.reason.value_or("") + " " + json::dump(a.details));
    return out;
  }
};

TEST(FileBatch, MakesTheRulesAndAuditEntriesOfTheFileByFileRoadWithOneSave) {
  // Each case must lead to at least one new rule, because the loop below expects exactly one save
  // from the batch. In the last case C:\Apps\a.exe and C:\App.exe begin with the text C:\App but
  // lie outside that folder, so only C:\App\b.exe is covered.
  const std::vector<BatchCase> cases = {
      {"two bases and a stranger",
       {{"C:\\Apps\\*.exe"}, {"D:\\Tools\\**\\*.exe"}},
       {},
       {"C:\\Apps\\old.exe"},
       {"C:\\Apps\\a.exe", "D:\\Tools\\x\\y\\t.exe", "E:\\Else\\e.exe", "C:\\Apps\\sub\\s.exe"},
       {"C:\\Apps\\a.exe", "E:\\Else\\e.exe", "D:\\Tools\\x\\y\\t.exe", "C:\\Apps\\sub\\s.exe",
        "C:\\Apps\\old.exe"}},
      {"the higher priority wins, both directions",
       {{"C:\\Apps\\**", Direction::Out, 0},
        {"C:\\Apps\\*.exe", Direction::Out, 5},
        {"C:\\Apps\\**\\*.exe", Direction::In, 1}},
       {},
       {},
       {"C:\\Apps\\a.exe", "C:\\Apps\\deep\\b.exe"},
       {"C:\\Apps\\a.exe", "C:\\Apps\\deep\\b.exe"}},
      {"no base, a managed rule and repeats in other case",
       {{"**\\tool.exe"}, {"C:\\Apps\\*.exe"}},
       {"C:\\Apps\\kept.exe"},
       {},
       {"C:\\Apps\\a.exe", "C:\\Apps\\kept.exe", "F:\\x\\tool.exe"},
       {"C:\\APPS\\a.exe", "C:\\Apps\\A.exe", "C:\\Apps\\kept.exe", "F:\\x\\tool.exe"}},
      {"a base that only shares a prefix",
       {{"C:\\App\\*.exe"}},
       {},
       {},
       {"C:\\Apps\\a.exe", "C:\\App\\b.exe", "C:\\App.exe"},
       {"C:\\Apps\\a.exe", "C:\\App\\b.exe", "C:\\App.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BatchRun one(c, false);
    BatchRun all(c, true);
    EXPECT_EQ(all.derived(), one.derived());
    EXPECT_EQ(all.audit_lines(), one.audit_lines());
    ASSERT_EQ(all.outcomes.size(), one.outcomes.size());
    for (std::size_t i = 0; i < one.outcomes.size(); ++i) {
      // Both outcomes must hold a value before the next line reads them.
      ASSERT_TRUE(all.outcomes[i] && one.outcomes[i]);
      EXPECT_EQ(*all.outcomes[i], *one.outcomes[i]) << c.reported[i];
    }
    EXPECT_GT(one.derived().size(), 0U);
    EXPECT_EQ(all.saves, 1U);
    // The file-by-file run saves after each file that changed something, so it can need more saves
    // than the batch but not fewer.
    EXPECT_GE(one.saves, all.saves);
  }
}

TEST(FileBatch, NothingIsSavedWhenNothingChanges) {
  RulesFixture f;
  f.h.files->add_file(kA);
  make_wildcard(f, "apps");
  f.h.files->add_file("C:\\Other\\x.exe");
  const auto saves = f.h.faults->state_saves;
  // Two files that no wildcard covers, one of them not on disk, and a.exe twice in different
  // spellings. a.exe is re-derived, but its rule already exists, so every outcome is 0 and the
  // save is skipped.
  const std::vector<std::string> batch = {"C:\\Other\\x.exe", std::string(kA), "C:\\apps\\A.EXE",
                                          "C:\\Other\\gone.exe"};
  const auto outcomes = f.e().on_new_files(batch);
  ASSERT_EQ(outcomes.size(), batch.size());
  for (const auto& o : outcomes) EXPECT_EQ(o, 0U);
  EXPECT_EQ(f.h.faults->state_saves, saves);
  EXPECT_TRUE(f.e().on_files_removed(batch)[0]);  // nothing is gone: nothing marked
  EXPECT_EQ(f.h.faults->state_saves, saves);
  // A rescan that finds everything as it was writes nothing either.
  EXPECT_EQ(f.e().rescan_programs(), 0U);
  EXPECT_EQ(f.h.faults->state_saves, saves);
  // The time of a completed rescan is set in memory even when nothing changed and no save was
  // made.
  ASSERT_TRUE(f.e().last_rescan);
}

TEST(FileBatch, RemovalsAreMarkedTogetherAndAFailedSaveIsTheOutcomeOfWhatChanged) {
  RulesFixture f;
  f.h.files->add_file(kA);
  f.h.files->add_file(kB);
  make_wildcard(f, "apps");
  f.h.files->remove(kA);
  f.h.files->remove(kB);
  const auto saves = f.h.faults->state_saves;
  // Two programs with derived rules and one path without any. The unrelated path still gets its
  // own successful outcome in its position.
  const std::vector<std::string> gone = {"c:/apps/A.EXE", "C:\\Other\\x.exe", std::string(kB)};
  const auto removed = f.e().on_files_removed(gone);
  // Both marks are set before the single save.
  EXPECT_EQ(f.h.faults->state_saves, saves + 1);
  for (const auto& r : removed) EXPECT_TRUE(r);
  EXPECT_EQ(derived_of(f.e(), kA)->missing_since, f.h.clock.wall());
  EXPECT_EQ(derived_of(f.e(), kB)->missing_since, f.h.clock.wall());

  // Back, with the save failing: the files whose rules changed carry the save's error.
  f.h.files->add_file(kA);
  f.h.files->add_file("C:\\Apps\\c.exe");
  f.h.faults->save_state = true;
  const std::vector<std::string> back = {std::string(kA), "C:\\Apps\\c.exe", "C:\\Other\\x.exe"};
  const auto outcomes = f.e().on_new_files(back);
  EXPECT_TRUE(outcomes[0]);  // its mark was cleared, no rule made
  // The save's error replaces only an outcome above zero. c.exe had 1 rule made and so fails,
  // while a.exe counts 0 rules and x.exe was not taken into the pass at all.
  ASSERT_FALSE(outcomes[1]);
  EXPECT_NE(outcomes[1].error().message.find("injected save_state"), std::string::npos);
  EXPECT_EQ(outcomes[2], 0U);
  // The failed save does not roll back the state in memory, so the cleared mark stays cleared.
  EXPECT_EQ(derived_of(f.e(), kA)->missing_since, std::nullopt);
}

// Compares the batch's wildcard index with the search through all wildcards. It asserts only that
// both agree, also on finding nothing, and not which wildcard wins.
TEST(FileBatch, TheBaseIndexPicksTheWinnerTheFullSearchPicks) {
  RulesFixture f;
  make_wildcard(f, "all", "C:\\Apps\\**", 0);
  make_wildcard(f, "exe", "C:\\Apps\\*.exe", 5);
  make_wildcard(f, "deep", "C:\\Apps\\Vendor\\**\\*.exe", 3);
  // Has no fixed folder to be indexed under, so it must be considered for programs on any drive,
  // such as D:\setup.exe.
  make_wildcard(f, "anywhere", "**\\setup.exe", 9);
  // The list covers overlaps, a folder that only shares a prefix (C:\Appsx), another spelling of
  // a.exe and a path outside all the folders. For C:\Apps\a.exe the patterns of priority 0 and 5
  // both match, so the index must also settle priorities as the full search does.
  for (std::string_view program :
       {"C:\\Apps\\a.exe", "C:\\Apps\\Vendor\\x\\b.exe", "C:\\Apps\\Vendor\\setup.exe",
        "C:\\Apps\\readme.txt", "D:\\setup.exe", "C:\\Appsx\\a.exe", "C:\\apps\\A.EXE",
        "C:\\Other\\o.exe"}) {
    const std::string key = path::program_key(program);
    const derived_internal::Candidates candidates(f.e());
    EXPECT_EQ(candidates.winner(key, Direction::Out), f.e().winning_wildcard(key, Direction::Out))
        << program;
    EXPECT_EQ(candidates.matches_any(key), f.e().matches_any_wildcard(key)) << program;
  }
}

// The marks are set at 0 s with a grace of 600 s. The check at 300 + 299 = 599 s keeps both rules,
// and the one at 600 s deletes, because a rule is kept only while its age is below the grace.
TEST(MissingCheck, DeletesAtTheFirstCheckAtOrAfterTheGrace) {
  RulesFixture f;
  f.e().state.settings.orphan_grace_secs = 600;
  f.h.files->add_file(kA);
  f.h.files->add_file(kB);
  make_wildcard(f, "apps");
  ASSERT_EQ(f.e().state.derived.size(), 2U);

  f.h.files->remove(kA);
  f.h.files->remove(kB);
  ASSERT_TRUE(f.e().on_file_removed(kA));
  ASSERT_TRUE(f.e().on_file_removed(kB));
  const auto marked = f.h.clock.wall();
  f.h.clock.advance(seconds(300));
  // A second report does not move the start of the grace period.
  ASSERT_TRUE(f.e().on_file_removed(kA));
  // A rule that already has a mark is skipped, so repeated reports cannot put off its deletion.
  EXPECT_EQ(derived_of(f.e(), kA)->missing_since, marked);

  f.h.clock.advance(seconds(299));
  EXPECT_EQ(f.e().check_missing_programs(), 0U);
  // A check that deletes nothing still counts as done and stamps its time.
  EXPECT_EQ(f.e().last_missing_check, f.h.clock.wall());

  // No new-file report is made, so the mark on b.exe stays until the next check, which asks the
  // disk before it looks at the age and clears the mark.
  f.h.files->add_file(kB);  // reinstalled within the grace period
  f.h.clock.advance(seconds(1));
  EXPECT_EQ(f.e().check_missing_programs(), 1U);
  EXPECT_EQ(derived_of(f.e(), kA), nullptr);
  ASSERT_NE(derived_of(f.e(), kB), nullptr);
  EXPECT_EQ(derived_of(f.e(), kB)->missing_since, std::nullopt);
  EXPECT_EQ(whys(f), std::vector<std::string>{"program missing"});
  EXPECT_EQ(f.audits("derived.delete").back().reason, "program missing longer than grace period");
}

TEST(PartFailure, RescanKeepsWhatItDidAndIsRetried) {
  RulesFixture f;
  f.h.files->add_file(kA);
  f.h.files->add_file(kB);
  make_wildcard(f, "apps");
  // The wildcard goes without taking its rules: the rescan finds both no longer matched.
  f.e().state.wildcards[0].spec.enabled = false;
  // With its only wildcard disabled, the rescan reaches the two programs through their derived
  // rules alone. The first removal succeeds and the second fails, which leaves one rule deleted
  // and one in place.
  f.plan->fail_nth(FwOp::RemoveRule, 2);
  const auto saves = f.h.faults->state_saves;
  auto r = f.e().rescan_programs();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "remove_rule: injected fault");
  EXPECT_EQ(f.e().state.derived.size(), 1U);
  EXPECT_EQ(whys(f), std::vector<std::string>{"no longer matched"});
  EXPECT_GT(f.h.faults->state_saves, saves);
  // The deletion before the failure was saved on the error path, so memory and the stored state
  // agree although the rescan returned an error.
  EXPECT_FALSE(f.e().state_unsaved());
  // The time is stamped only after every program succeeded, so it stays unset here.
  EXPECT_EQ(f.e().last_rescan, std::nullopt);
}

TEST(PartFailure, MissingCheckKeepsWhatItDidAndIsRetried) {
  RulesFixture f;
  // With a grace of 0 a marked rule expires at once: an age of 0 s is not below 0, so no clock
  // advance is needed.
  f.e().state.settings.orphan_grace_secs = 0;
  f.h.files->add_file(kA);
  f.h.files->add_file(kB);
  make_wildcard(f, "apps");
  f.h.files->remove(kA);
  f.h.files->remove(kB);
  // Sets the marks from the disk without any file reports; the check passes over rules that have
  // no mark.
  f.e().refresh_missing_programs();
  f.plan->fail_nth(FwOp::RemoveRule, 2);
  const auto saves = f.h.faults->state_saves;
  auto r = f.e().check_missing_programs();
  ASSERT_FALSE(r);
  EXPECT_EQ(f.e().state.derived.size(), 1U);
  EXPECT_GT(f.h.faults->state_saves, saves);
  EXPECT_FALSE(f.e().state_unsaved());
  EXPECT_EQ(f.e().last_missing_check, std::nullopt);
  f.plan->clear_all();
  // Only the rule left over from the failed run is deleted and counted; the earlier deletion is
  // not counted again.
  EXPECT_EQ(f.e().check_missing_programs(), 1U);
  EXPECT_TRUE(f.e().state.derived.empty());
}

// A job that keeps failing runs again 60 s after its failure, not at every tick.
TEST(PartFailure, PersistentFailureIsNotTriedAtEveryTick) {
  struct Case {
    const char* name;
    bool missing;  // the missing check fails, else the rescan
  };
  for (const Case c : {Case{"rescan", false}, Case{"missing check", true}}) {
    SCOPED_TRACE(c.name);
    RulesFixture f;
    f.e().state.settings.orphan_grace_secs = 0;
    f.h.files->add_file(kA);
    make_wildcard(f, "apps");
    if (c.missing) {
      f.h.files->remove(kA);
      f.e().refresh_missing_programs();
      f.e().last_rescan = f.h.clock.wall();  // the rescan is not due
    } else {
      f.e().state.wildcards[0].spec.enabled = false;
      // Keeps the missing check from being due, so the removal attempts come from the rescan
      // alone.
      f.e().last_missing_check = f.h.clock.wall();
    }
    // tick() runs the program jobs through these hooks, while the other tests call the engine's
    // methods directly.
    Engine::install_program_jobs(f.e().jobs);
    f.plan->fail_every(FwOp::RemoveRule);
    std::vector<std::uint64_t> tries;
    for (int t = 0; t <= 130; t += 5) {
      (void)f.e().tick();
      // There is a single derived rule, so each failed run adds one removal call to this running
      // total.
      tries.push_back(f.plan->calls(FwOp::RemoveRule));
      f.h.clock.advance(seconds(5));
    }
    // Ticks at 0, 60 and 120 s.
    EXPECT_EQ(tries[0], 1U);
    // Entry i is taken at 5 * i seconds: entries 11 and 12 are the ticks at 55 s and 60 s, and
    // entries 23 and 24 those at 115 s and 120 s. The total must rise only at 60 s and 120 s.
    EXPECT_EQ(tries[11], 1U);
    EXPECT_EQ(tries[12], 2U);
    EXPECT_EQ(tries[23], 2U);
    EXPECT_EQ(tries[24], 3U);
    f.plan->clear_all();
  }
}

// Puts a rule straight into the firewall and the engine's state, without going through rule
// creation. Both places are needed: list_orphans picks ids from the state and then looks for them
// among the firewall's rules. `n` gives the id, so it must differ between calls within one test.
model::ManagedRule stored_rule(RulesFixture& f, std::uint64_t n, std::string name,
                               std::optional<std::string> program) {
  model::ManagedRule r;
  r.id = testing::sequential_id(n);
  r.spec = RulesFixture::spec(std::move(name), std::move(program));
  r.created_at = f.h.clock.wall();
  r.updated_at = r.created_at;
  r.created_by = RulesFixture::cli().client;
  r.firewall_name = backend::rule_name(r.spec.name, r.id);
  // The firewall's copy is built from r, so r has to be complete by now.
  f.fw->held_rules().push_back(Engine::managed_fw_rule("kesp", r));
  f.e().state.rules.push_back(r);
  return r;
}

TEST(Orphans, ListedAndCleanedUpThroughTheRuleDeletion) {
  RulesFixture f;
  f.h.files->add_file(kA);
  f.h.files->add_file(kB);
  make_wildcard(f, "apps");
  f.h.files->remove(kB);  // a derived rule's missing program is no orphan
  f.e().refresh_missing_programs();
  ASSERT_TRUE(f.e().create_rule_checked(RulesFixture::spec("present", std::string(kA)),
                                        std::nullopt, false, RulesFixture::cli()));
  // A rule without a program has no file that could be missing, so it never counts as an orphan.
  ASSERT_TRUE(f.e().create_rule_checked(RulesFixture::spec("any program"), std::nullopt, false,
                                        RulesFixture::cli()));
  f.h.files->add_file("C:\\Tools\\gone.exe");
  auto gone = f.e().create_rule_checked(RulesFixture::spec("gone", "C:\\Tools\\gone.exe"),
                                        std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(gone);
  f.h.files->remove("C:\\Tools\\gone.exe");

  auto listed = f.e().list_orphans();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->items.size(), 1U);
  EXPECT_EQ(listed->items[0].id, gone->id);
  EXPECT_EQ(listed->items[0].program_exists, false);

  EXPECT_EQ(f.e().cleanup_orphans(RulesFixture::cli())->removed, 1U);
  ASSERT_EQ(f.audits("rule.delete").size(), 1U);
  EXPECT_EQ(f.audits("rule.delete")[0].object.id, gone->id);
  EXPECT_EQ(f.e().cleanup_orphans(RulesFixture::cli())->removed, 0U);
  // The rules "present" and "any program" remain.
  EXPECT_EQ(f.e().state.rules.size(), 2U);
  EXPECT_EQ(f.e().state.derived.size(), 1U);  // kA went to the managed rule
}

TEST(Orphans, EveryManagedRuleIsLookedAt) {
  RulesFixture f;
  f.h.files->add_file(kA);
  // Names run from "rule 10000" to "rule 15000", all of one length so that they sort by number,
  // and ids take 100 to 5100, which leaves 99 free for the orphan.
  for (std::uint64_t n = 0; n < 5001; ++n)
    stored_rule(f, 100 + n, "rule " + std::to_string(10000 + n), std::string(kA));
  // Last in the listing's order, beyond its largest page.
  const auto orphan = stored_rule(f, 99, "zz orphan", std::string("C:\\Apps\\gone.exe"));
  auto listed = f.e().list_orphans();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->items.size(), 1U);
  EXPECT_EQ(listed->items[0].id, orphan.id.to_string());
  EXPECT_EQ(f.e().cleanup_orphans(RulesFixture::cli())->removed, 1U);
}

TEST(Orphans, FirewallFailureIsTheAnswer) {
  RulesFixture f;
  // At least one orphan must be in the state: without one, list_orphans returns an empty list
  // before it asks the firewall, and the injected fault would not show.
  stored_rule(f, 1, "gone", std::string("C:\\Apps\\gone.exe"));
  f.plan->fail_every(FwOp::ListRules);
  EXPECT_FALSE(f.e().list_orphans());
  f.plan->clear_all();
  f.plan->fail_every(FwOp::RemoveRule);
  auto r = f.e().cleanup_orphans(RulesFixture::cli());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "remove_rule: injected fault");
  // A rule the firewall failed to remove stays in the state, so a later cleanup can find it again.
  EXPECT_EQ(f.e().state.rules.size(), 1U);
  EXPECT_FALSE(r.error().details.contains("partial"));  // nothing was removed
}

TEST(Orphans, AFailureAfterTheFirstRemovalNamesWhatWasRemoved) {
  RulesFixture f;
  stored_rule(f, 1, "gone one", std::string("C:\\Apps\\gone1.exe"));
  stored_rule(f, 2, "gone two", std::string("C:\\Apps\\gone2.exe"));
  // Orphans are removed in the order of their lower-cased names, so "gone one" is deleted and
  // "gone two" meets the fault.
  f.plan->fail_nth(FwOp::RemoveRule, 2);
  auto r = f.e().cleanup_orphans(RulesFixture::cli());
  ASSERT_FALSE(r);
  EXPECT_EQ(json::dump(r.error().details["partial"]), R"({"removed":1})");
  EXPECT_EQ(f.e().state.rules.size(), 1U);
}

}  // namespace
}  // namespace kesp::core::engine
