/*
 * Runs BasicLastSeenMap against std::map, mostly through HeadMap, whose hash is simply the first
 * eight bytes of the key, so a test chooses where entries land. The helper hash() builds such
 * keys, and expect_holds_exactly() compares a table with the expected entries both by iterating
 * and by lookup. The tests cover long colliding runs, growth, removal inside runs that wrap
 * around, and equality, copying, moving and clearing. The slot numbers they rely on assume a
 * little-endian machine and the smallest table of 16 slots.
 */
#include "core/lists/last_seen_map.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace kesp::core::lists {
namespace {

// Places entries by their first eight bytes, so that tests can make them collide.
struct HeadHash {
  // On a little-endian machine this gives back the head passed to hash(), and the table keeps its
  // low bits as the home slot: in 16 slots, heads 5 and 21 both start at slot 5.
  std::size_t operator()(const Sha256& h) const noexcept {
    std::uint64_t head = 0;
    std::memcpy(&head, h.data(), sizeof head);
    return static_cast<std::size_t>(head);
  }
};
using HeadMap = BasicLastSeenMap<HeadHash>;

// A hash whose first eight bytes (its slot in a HeadMap) are `head` and whose last bytes tell
// hashes with the same head apart.
Sha256 hash(std::uint64_t head, std::uint32_t tail = 0) {
  // Bytes 8 to 27 stay zero, so two hashes are equal exactly when head and tail both are.
  Sha256 h{};
  for (std::size_t i = 0; i < 8; ++i) h[i] = static_cast<std::uint8_t>(head >> (8 * i));
  for (std::size_t i = 0; i < 4; ++i) h[28 + i] = static_cast<std::uint8_t>(tail >> (8 * i));
  return h;
}

// The copy keeps one entry per hash, so an entry the iterator yields twice makes the visit count
// larger than the copy.
std::map<Sha256, DayNumber> entries_of(const HeadMap& map) {
  std::map<Sha256, DayNumber> out;
  std::size_t visited = 0;
  for (const auto& [h, day] : map) {
    out.emplace(h, day);
    ++visited;
  }
  EXPECT_EQ(visited, out.size()) << "an entry was visited twice";
  return out;
}

// Iterating alone would not notice an entry stranded behind a free slot, which a lookup can no
// longer reach; hence the second pass through find() and contains(). A failed ASSERT_NE leaves
// this helper but not the test that called it.
void expect_holds_exactly(const HeadMap& map, const std::map<Sha256, DayNumber>& want) {
  EXPECT_EQ(map.size(), want.size());
  EXPECT_EQ(map.empty(), want.empty());
  EXPECT_EQ(entries_of(map), want);
  for (const auto& [h, day] : want) {
    const auto it = map.find(h);
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->first, h);
    EXPECT_EQ(it->second, day);
    EXPECT_TRUE(map.contains(h));
  }
}

TEST(LastSeenMap, HashesSharingTheirFirstEightBytesAreKeptApart) {
  // One head for forty hashes: a run longer than the first table, so it grows while colliding.
  // Heads 14 and 15 sit at the end of a small table, and their runs wrap around to its start.
  for (const std::uint64_t head : {std::uint64_t{0}, std::uint64_t{14}, std::uint64_t{15},
                                   std::uint64_t{0xfedcba9876543210}}) {
    // Each head starts with no slots at all; the first emplace allocates 16, and the 9th, 17th and
    // 33rd double the table to 32, 64 and 128.
    HeadMap map;
    std::map<Sha256, DayNumber> want;
    for (std::uint32_t tail = 0; tail < 40; ++tail) {
      EXPECT_TRUE(map.emplace(hash(head, tail), tail).second);
      want.emplace(hash(head, tail), tail);
    }
    expect_holds_exactly(map, want);
    // The probe has to walk the whole run and end on the free slot behind it.
    EXPECT_FALSE(map.contains(hash(head, 40))) << head;
    EXPECT_EQ(map.find(hash(head, 40)), map.end());
    // The home of head + 1 lies inside the run of the forty, so the lookup meets used slots and
    // must tell them apart by the full key.
    EXPECT_FALSE(map.contains(hash(head + 1))) << head;
  }
}

TEST(LastSeenMap, GrowsAndKeepsEveryEntry) {
  HeadMap map;
  std::map<Sha256, DayNumber> want;
  std::mt19937_64 rng(3);
  for (DayNumber day = 0; day < 20'000; ++day) {
    // The two draws may happen in either order, depending on the compiler. Both maps still agree,
    // because the key is built once and then given to both.
    const Sha256 h = hash(rng(), static_cast<std::uint32_t>(rng()));
    map.emplace(h, day);
    want.emplace(h, day);
  }
  expect_holds_exactly(map, want);
  EXPECT_FALSE(map.contains(hash(rng())));

  // Reserving room first gives the same map.
  HeadMap reserved;
  // For 20,000 entries this allocates 65,536 slots at once, the power of two at or above twice the
  // count, so the emplaces below never rehash.
  reserved.reserve(want.size());
  for (const auto& [h, day] : want) reserved.emplace(h, day);
  EXPECT_EQ(reserved, map);
}

TEST(LastSeenMap, EmplaceKeepsTheDayInsertOrAssignReplacesIt) {
  HeadMap map;
  // The returned iterator points into the slot array and is used before the next change to the
  // map, as a rehash would leave it dangling.
  const auto [added, fresh] = map.emplace(hash(1), 10);
  EXPECT_TRUE(fresh);
  EXPECT_EQ(added->second, 10U);

  const auto [kept, kept_fresh] = map.emplace(hash(1), 11);
  EXPECT_FALSE(kept_fresh);
  EXPECT_EQ(kept->second, 10U);

  const auto [assigned, assigned_fresh] = map.insert_or_assign(hash(1), 12);
  EXPECT_FALSE(assigned_fresh);
  EXPECT_EQ(assigned->second, 12U);
  // It has the same home slot as hash(1) but is another key, so it is added in the slot after it.
  EXPECT_TRUE(map.insert_or_assign(hash(1, 1), 13).second);
  expect_holds_exactly(map, {{hash(1), 12}, {hash(1, 1), 13}});

  // As with a standard map, the first of equal keys in a list stays.
  expect_holds_exactly(HeadMap{{hash(2), 1}, {hash(2), 2}}, {{hash(2), 1}});
}

TEST(LastSeenMap, EqualityIgnoresInsertionOrderAndCapacity) {
  // With 16 slots, heads 5 and 21 share a home and the five entries form one run from slot 5 to 9.
  // With the 2048 slots that reserve(1000) gives, head 21 sits apart in slot 21.
  const std::vector<std::pair<Sha256, DayNumber>> entries{
      {hash(5), 1}, {hash(5, 1), 2}, {hash(6), 3}, {hash(21), 4}, {hash(7, 9), 5}};
  HeadMap forwards;
  for (const auto& [h, day] : entries) forwards.emplace(h, day);
  HeadMap backwards;
  backwards.reserve(1000);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    backwards.emplace(it->first, it->second);
  EXPECT_EQ(forwards, backwards);

  // The size is the same here, so the difference can only be found by comparing the days.
  HeadMap other_day = backwards;
  other_day.insert_or_assign(hash(6), 30);
  EXPECT_NE(forwards, other_day);
  HeadMap one_more = backwards;
  one_more.emplace(hash(8), 3);
  EXPECT_NE(forwards, one_more);
  EXPECT_NE(one_more, forwards);
  EXPECT_NE(forwards, HeadMap{});
  EXPECT_EQ(HeadMap{}, HeadMap{});
}

TEST(LastSeenMap, EraseKeepsTheRestOfARunReachable) {
  // Runs at the end of a 16-slot table that wrap around and mix homes 14, 15 and 0.
  const std::vector<Sha256> keys{hash(14),    hash(15),    hash(14, 1), hash(0),
                                 hash(15, 1), hash(14, 2), hash(1),     hash(0, 1)};
  for (std::size_t gone = 0; gone < keys.size(); ++gone) {
    HeadMap map;
    std::map<Sha256, DayNumber> want;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      map.emplace(keys[i], static_cast<DayNumber>(i));
      if (i != gone) want.emplace(keys[i], static_cast<DayNumber>(i));
    }
    EXPECT_EQ(map.erase(keys[gone]), 1U) << gone;
    EXPECT_EQ(map.erase(keys[gone]), 0U) << gone;
    EXPECT_FALSE(map.contains(keys[gone]));
    expect_holds_exactly(map, want);
  }
  // A table without slots has nothing to probe; erase must return before it computes a mask from
  // the slot count.
  EXPECT_EQ(HeadMap{}.erase(hash(1)), 0U);
}

TEST(LastSeenMap, AgreesWithAStandardMapOverMixedChanges) {
  // Few distinct heads, so that most changes hit long runs.
  HeadMap map;
  std::map<Sha256, DayNumber> want;
  std::mt19937 rng(9);
  for (int step = 0; step < 20'000; ++step) {
    // 24 heads times 8 tails make 192 possible hashes, so repeats and removals of present hashes
    // are frequent.
    const Sha256 h = hash(rng() % 24, rng() % 8);
    // The step serves as the day, so a stale or wrongly kept day shows up in the final comparison.
    const auto day = static_cast<DayNumber>(step);
    switch (rng() % 3) {
      case 0:
        EXPECT_EQ(map.emplace(h, day).second, want.emplace(h, day).second);
        break;
      case 1:
        EXPECT_EQ(map.insert_or_assign(h, day).second, want.insert_or_assign(h, day).second);
        break;
      default:
        EXPECT_EQ(map.erase(h), want.erase(h));
    }
    // After one wrong result the two maps may differ for good, and the remaining steps would only
    // repeat the failure.
    if (::testing::Test::HasFailure()) return;
  }
  expect_holds_exactly(map, want);
}

TEST(LastSeenMap, TheSeededTableHoldsWhatAHeadTableHolds) {
  LastSeenMap seeded;
  HeadMap by_head;
  for (std::uint32_t tail = 0; tail < 1000; ++tail) {
    // In by_head these keys form a single run of 1000 slots, while the seeded table places them by
    // Sha256Hash.
    seeded.emplace(hash(7, tail), tail);
    by_head.emplace(hash(7, tail), tail);
  }
  // The maps have different types and no common ==. Equal sizes plus a successful lookup of each
  // entry prove the same content.
  ASSERT_EQ(seeded.size(), by_head.size());
  for (const auto& [h, day] : by_head) {
    const auto it = seeded.find(h);
    ASSERT_NE(it, seeded.end());
    EXPECT_EQ(it->second, day);
  }
}

TEST(LastSeenMap, CopiesMovesAndClears) {
  HeadMap map{{hash(1), 1}, {hash(2), 2}, {hash(2, 1), 3}};
  const HeadMap copy = map;
  EXPECT_EQ(copy, map);
  map.insert_or_assign(hash(1), 9);
  EXPECT_NE(copy, map) << "a copy shares nothing";

  // The move takes the slot array and sets the old size to 0, so the next emplace into the old map
  // allocates afresh.
  HeadMap moved = std::move(map);
  expect_holds_exactly(moved, {{hash(1), 9}, {hash(2), 2}, {hash(2, 1), 3}});
  expect_holds_exactly(map, {});  // NOLINT(bugprone-use-after-move): left empty and usable
  EXPECT_TRUE(map.emplace(hash(4), 4).second);
  expect_holds_exactly(map, {{hash(4), 4}});

  // Unlike a move, clear() keeps the slots and only marks them free; begin() must then skip all of
  // them to equal end().
  moved.clear();
  expect_holds_exactly(moved, {});
  EXPECT_EQ(moved.begin(), moved.end());
  EXPECT_TRUE(moved.emplace(hash(2), 5).second);
  expect_holds_exactly(moved, {{hash(2), 5}});
}

}  // namespace
}  // namespace kesp::core::lists
