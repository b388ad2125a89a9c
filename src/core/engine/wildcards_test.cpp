/*
 * Drives the engine's wildcard methods through RulesFixture and checks the answers, the engine's
 * state, the audits and the firewall rules that result. Every test builds its own fixture, so
 * nothing carries over between them. Program files are added before a wildcard is created, because
 * the create call itself derives the rules. The last test instead fills the state directly and
 * compares the kept counts with a plain scan after each random change.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rules_test_fixture.hpp"
#include "core/engine/testing/plain_listings.hpp"
#include "core/json/value.hpp"

namespace kesp::core::engine {
namespace {

using api::ErrorCode;
using backend::testing::FwOp;
using model::Direction;
using testing::RulesFixture;
using testing::sequential_id;

// Counts as not broad, unlike C:\Apps\*.exe further down, so the tests can create it without
// confirmation.
constexpr std::string_view kPattern = "C:\\Program Files\\Apps\\*.exe";

// Creates an outbound wildcard. Tests that call it twice with the default pattern get two
// wildcards competing for the same programs, told apart by priority.
Result<api::WildcardView> create(RulesFixture& f, std::string name,
                                 std::string_view pattern = kPattern, std::int32_t priority = 0,
                                 bool confirm = false) {
  return f.e().create_wildcard(
      RulesFixture::wspec(std::move(name), std::string(pattern), Direction::Out, priority), confirm,
      RulesFixture::cli());
}

TEST(Wildcards, NamesAreUniqueIgnoringCase) {
  RulesFixture f;
  auto w = create(f, "Browsers");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->revision, 1U);
  EXPECT_EQ(w->created_at, w->updated_at);
  auto dup = create(f, "browsers");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().code, ErrorCode::Conflict);
  EXPECT_EQ(dup.error().message, "a wildcard named 'browsers' already exists");
  // A rename that changes only the case must pass, since the uniqueness check leaves out the
  // wildcard being updated. It is looked up by the old spelling.
  model::WildcardPatch rename;
  rename.name = "BROWSERS";
  auto renamed =
      f.e().update_wildcard("browsers", rename, std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ(renamed->spec.name, "BROWSERS");
  EXPECT_EQ(renamed->revision, 2U);
}

TEST(Wildcards, FindByIdBeforeAnyName) {
  RulesFixture f;
  auto first = create(f, "first");
  ASSERT_TRUE(first);
  // A second wildcard named like the first one's id, and one named like an id nobody has.
  auto impostor = create(f, first->id.to_string());
  ASSERT_TRUE(impostor);
  // Parses as an id but belongs to no wildcard, so the lookup has to go on to the names.
  const std::string free_id = sequential_id(999).to_string();
  auto named = create(f, free_id);
  ASSERT_TRUE(named);
  EXPECT_EQ(f.e().get_wildcard(first->id.to_string())->spec.name, "first");
  EXPECT_EQ(f.e().get_wildcard(free_id)->id, named->id);
  EXPECT_EQ(f.e().get_wildcard("FIRST")->id, first->id);
  auto none = f.e().get_wildcard("nothing");
  EXPECT_EQ(none.error().code, ErrorCode::NotFound);
  EXPECT_EQ(none.error().message, "wildcard 'nothing' not found");
}

TEST(Wildcards, RevisionCheck) {
  RulesFixture f;
  auto w = create(f, "w");
  ASSERT_TRUE(w);
  model::WildcardPatch p;
  p.priority = 4;
  // The stored revision is 1, so expecting 5 is refused before the patch is applied.
  auto stale = f.e().update_wildcard("w", p, 5, false, RulesFixture::cli());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, ErrorCode::Conflict);
  EXPECT_EQ(stale.error().message, "wildcard was changed concurrently (revision 1 != 5)");
  EXPECT_EQ(f.e().state.wildcards[0].spec.priority, 0);
  auto ok = f.e().update_wildcard("w", p, 1, false, RulesFixture::cli());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->revision, 2U);
  EXPECT_EQ(ok->spec.priority, 4);
}

TEST(Wildcards, BroadPatternsNeedConfirmationWhenTheyChange) {
  RulesFixture f;
  auto refused = create(f, "wide", "C:\\Apps\\*.exe");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::BroadPatternUnconfirmed);
  EXPECT_EQ(refused.error().message,
            "pattern 'C:\\Apps\\*.exe' is very broad (base 'C:\\Apps'); confirm with "
            "confirm_broad=true");
  EXPECT_EQ(refused.error().details["base"], "C:\\Apps");
  EXPECT_TRUE(f.e().state.wildcards.empty());
  // The same name works now because the refused attempt stored nothing.
  ASSERT_TRUE(create(f, "wide", "C:\\Apps\\*.exe", 0, true));

  model::WildcardPatch same;
  // The pattern stays as it was, so no confirmation is asked although it is broad.
  same.description = "still broad";
  EXPECT_TRUE(f.e().update_wildcard("wide", same, std::nullopt, false, RulesFixture::cli()));
  model::WildcardPatch other;
  // A different broad pattern needs its own confirmation; the one given at creation does not carry
  // over.
  other.pattern = "D:\\Other\\*.exe";
  EXPECT_EQ(
      f.e().update_wildcard("wide", other, std::nullopt, false, RulesFixture::cli()).error().code,
      ErrorCode::BroadPatternUnconfirmed);
  EXPECT_TRUE(f.e().update_wildcard("wide", other, std::nullopt, true, RulesFixture::cli()));
}

// Changes only the description, yet both derived rules must come back under new ids, which shows
// that the update removes and derives again rather than comparing specs.
TEST(Wildcards, EveryUpdateDerivesAfresh) {
  RulesFixture f;
  f.h.files->add_file("C:\\Program Files\\Apps\\a.exe");
  f.h.files->add_file("C:\\Program Files\\Apps\\b.exe");
  auto w = create(f, "w");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->derived_count, 2U);
  std::vector<uuid::Uuid> before;
  for (const auto& d : f.e().state.derived) before.push_back(d.id);
  model::WildcardPatch p;
  p.description = "new words";
  auto updated = f.e().update_wildcard("w", p, std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->derived_count, 2U);
  for (const auto& d : f.e().state.derived)
    EXPECT_EQ(std::count(before.begin(), before.end(), d.id), 0);
  const auto deleted = f.audits("derived.delete");
  ASSERT_EQ(deleted.size(), 2U);
  EXPECT_EQ(deleted[0].details["why"], "wildcard changed");
  // Still two, so the old firewall rules were taken away and not left beside the new ones.
  EXPECT_EQ(f.rules().size(), 2U);
  // Switching it off leaves it without derived rules.
  model::WildcardPatch off;
  off.enabled = false;
  EXPECT_EQ(
      f.e().update_wildcard("w", off, std::nullopt, false, RulesFixture::cli())->derived_count, 0U);
  EXPECT_TRUE(f.rules().empty());
}

TEST(Wildcards, DeleteThatCannotRemoveEverythingKeepsTheWildcard) {
  RulesFixture f;
  for (const char* n : {"a", "b", "c"})
    f.h.files->add_file(std::string("C:\\Program Files\\Apps\\") + n + ".exe");
  ASSERT_TRUE(create(f, "w"));
  // Only the second removal fails. The rules of a and c still go and b remains, so one failure
  // does not stop the removal of the rest.
  f.plan->fail_nth(FwOp::RemoveRule, 2);
  auto got = f.e().delete_wildcard("w", RulesFixture::cli());
  ASSERT_FALSE(got);
  ASSERT_EQ(f.e().state.wildcards.size(), 1U);
  ASSERT_EQ(f.e().state.derived.size(), 1U);
  EXPECT_EQ(f.e().state.derived[0].program, "C:\\Program Files\\Apps\\b.exe");
  EXPECT_TRUE(f.e().wildcard_patterns.contains(f.e().state.wildcards[0].id));
  // The planned failure is used up, so this attempt removes the one rule left and answers 1.
  auto again = f.e().delete_wildcard("w", RulesFixture::cli());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 1U);
  EXPECT_TRUE(f.e().state.wildcards.empty());
  EXPECT_TRUE(f.e().wildcard_patterns.empty());
  // One entry from two attempts: the failed one returned before its audit. The count in it is that
  // of the successful attempt alone.
  const auto audit = f.audits("wildcard.delete");
  ASSERT_EQ(audit.size(), 1U);
  EXPECT_EQ(audit[0].details["derived_removed"], 1);
}

// Both wildcards match a.exe, but a program has one winner for each direction. Priority 9 beats 0,
// so the later wildcard takes the program from the earlier one, and deleting it gives the program
// back.
TEST(Wildcards, DeletingTheWinnerHandsTheProgramToTheNext) {
  RulesFixture f;
  f.h.files->add_file("C:\\Program Files\\Apps\\a.exe");
  auto low = create(f, "low", kPattern, 0);
  auto high = create(f, "high", kPattern, 9);
  ASSERT_TRUE(low && high);
  ASSERT_EQ(f.e().state.derived.size(), 1U);
  EXPECT_EQ(f.e().state.derived[0].wildcard_id, high->id);
  ASSERT_TRUE(f.e().delete_wildcard(high->id.to_string(), RulesFixture::cli()));
  ASSERT_EQ(f.e().state.derived.size(), 1U);
  EXPECT_EQ(f.e().state.derived[0].wildcard_id, low->id);
  EXPECT_EQ(f.e().list_wildcards().items.at(0).derived_count, 1U);
}

TEST(Wildcards, WhileDisabledAWildcardIsStoredButDerivesNothing) {
  RulesFixture f;
  f.h.files->add_file("C:\\Program Files\\Apps\\a.exe");
  // Set on the state directly, before the wildcard is created, so the derivation has nothing to do
  // from the start.
  f.e().state.settings.enabled = false;
  auto w = create(f, "w");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->derived_count, 0U);
  EXPECT_TRUE(f.rules().empty());
  // Read back from the store, which shows that the wildcard was saved and is not just in memory.
  EXPECT_EQ(f.h.store.load_state()->wildcards.size(), 1U);
}

TEST(WildcardPreview, LimitsSortAndTheWalkLimit) {
  RulesFixture f;
  // Adds p1000 down to p701, so the files arrive out of order. Compared as text, p1000 comes
  // before p701, since 1 sorts before 7, and must therefore be the first match.
  for (int i = 0; i < 300; ++i)
    f.h.files->add_file("C:\\Program Files\\Apps\\p" + std::to_string(1000 - i) + ".exe");
  auto def = f.e().preview_wildcard(kPattern, std::nullopt);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->total, 300U);
  EXPECT_EQ(def->matches.size(), 200U);
  EXPECT_TRUE(def->truncated);
  EXPECT_TRUE(def->scan_complete);
  EXPECT_FALSE(def->broad);
  EXPECT_EQ(def->matches.front(), "C:\\Program Files\\Apps\\p1000.exe");
  EXPECT_TRUE(std::is_sorted(def->matches.begin(), def->matches.end()));
  // A limit of 0 is raised to 1 rather than refused or taken as no limit.
  EXPECT_EQ(f.e().preview_wildcard(kPattern, 0)->matches.size(), 1U);
  // The limit is cut to the maximum, which is still more than the 300 files, so nothing is
  // truncated.
  auto big = f.e().preview_wildcard(kPattern, 20000);
  EXPECT_EQ(big->matches.size(), 300U);
  EXPECT_FALSE(big->truncated);
  EXPECT_EQ(f.e().preview_wildcard("C:\\Apps\\[x].exe", std::nullopt).error().code,
            ErrorCode::InvalidPattern);
}

TEST(WildcardPreview, ABroadWalkStopsAfterItsEntryLimit) {
  RulesFixture f;
  // Makes 101 folders of 1,000 files, 101,000 in all, just over the cap of 100,000 on a broad
  // walk.
  for (int d = 0; d < 101; ++d)
    for (int i = 0; i < 1000; ++i)
      f.h.files->add_file("C:\\Big\\d" + std::to_string(d) + "\\f" + std::to_string(i) + ".exe");
  auto got = f.e().preview_wildcard("C:\\Big\\**\\*.exe", 20000);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->broad);
  EXPECT_FALSE(got->scan_complete);
  // Only an upper bound is checked, so the test does not depend on which entries the walk counts
  // toward its cap.
  EXPECT_LT(got->total, 101000U);
  // 20,000 were asked for, but the limit is cut to the preview's maximum of 10,000.
  EXPECT_EQ(got->matches.size(), 10000U);
}

}  // namespace
}  // namespace kesp::core::engine

namespace kesp::core::engine {
namespace {

// The views of all wildcards with their derived counts from the index kept with the derived
// rules, against a count over all of them, as random changes reach those rules by every road:
// element by element, as a whole, and swapped for a copy as a failed group's undo does.
TEST(Wildcards, ListedCountsAnswerAsAScanOverRandomTables) {
  // Fixed seeds make each run repeat the same changes, and the trace names the seed when a check
  // fails.
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    RulesFixture f;
    Engine& e = f.e();
    std::mt19937 rng(seed);
    // Gives a number from 0 to n - 1. n must not be 0, as n - 1 would wrap around, so the steps
    // below check for an empty list before they pick an element.
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    for (std::uint64_t i = 0; i < 12; ++i) {
      model::WildcardRule w;
      // For i of 10 and 11 the ids 700 and 701 come up again. Both holders of an id must show the
      // same count.
      w.id = sequential_id(700 + i % 10);  // two pairs share an id
      w.spec.name = "w" + std::to_string(i);
      e.state.wildcards.push_back(w);
    }
    auto random_derived = [&] {
      model::DerivedRule d;
      d.id = sequential_id(5000 + pick(1000));
      // Draws from 700 to 713 while the wildcards use 700 to 709, so rules of 710 to 713 must not
      // be added to any listed count.
      d.wildcard_id = sequential_id(700 + pick(14));  // some of no wildcard
      d.program = "C:\\p" + std::to_string(pick(50)) + ".exe";
      return d;
    };
    // Starts with some rules, so that the erasing and editing steps have something to work on from
    // the beginning.
    for (int i = 0; i < 40; ++i) e.state.derived.push_back(random_derived());
    for (int step = 0; step < 200; ++step) {
      auto& derived = e.state.derived;
      // Of the seven outcomes, the last changes nothing, so the kept counts are also asked for
      // twice over the same rules.
      switch (pick(7)) {
        case 0:
          derived.push_back(random_derived());
          break;
        case 1:
          if (!derived.empty())
            derived.erase(derived.begin() + static_cast<std::ptrdiff_t>(pick(derived.size())));
          break;
        case 2:
          // Moves a rule to another wildcard while the number of rules stays the same, so counts
          // renewed only on a change of size would be wrong here.
          if (!derived.empty())
            derived[pick(derived.size())].wildcard_id = sequential_id(700 + pick(14));
          break;
        // The copy gets one more rule and then becomes the engine's state, so the counts kept for
        // the former list must not be answered for the new one.
        case 3: {
          model::State copy = e.state;
          copy.derived.push_back(random_derived());
          std::swap(e.state, copy);
          break;
        }
        case 4:
          // Drops each rule with a chance of one in four, so several can go in a single call.
          erase_if(derived, [&](const model::DerivedRule&) { return pick(4) == 0; });
          break;
        case 5:
          // Touches no derived rule: the counts stay, but the view must show the new name.
          if (!e.state.wildcards.empty())
            e.state.wildcards[pick(e.state.wildcards.size())].spec.name =
                "r" + std::to_string(step);
          break;
        default:
          break;
      }
      // Checked after every step, so the step number names the change that broke the counts.
      ASSERT_EQ(e.list_wildcards().items, testing::scanned_wildcards(e).items) << "step " << step;
      if (!e.state.wildcards.empty()) {
        const auto& w = e.state.wildcards[pick(e.state.wildcards.size())];
        // For a shared id this finds the first holder, whichever one was picked; the count depends
        // on the id alone, so it must agree.
        const auto one = e.get_wildcard(w.id.to_string());
        ASSERT_TRUE(one);
        EXPECT_EQ(one->derived_count, e.derived_count(w.id));
      }
    }
  }
}

}  // namespace
}  // namespace kesp::core::engine
