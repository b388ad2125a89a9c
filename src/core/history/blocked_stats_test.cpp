/*
 * Checks the statistics of blocked connections from the window's edges up to the finished lists
 * and their JSON. Most tests hand a few records to blocked_stats with a fixed now of 14:37:12 and
 * compare the sums. The later ones drive StatsBuilder directly, since stored records follow
 * another spelling rule than those of the ring. The last writes the same records to a file store
 * and a memory store and expects a fold over visit to equal the statistics of the queried records.
 */
#include "core/history/blocked_stats.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/history/history_store.hpp"
#include "core/testing/temp_dir.hpp"
#include "core/testing/times.hpp"

namespace kesp::core::history {
namespace {

using core::testing::at;

// The defaults give one attempt from one address, so a test spells out only what it is about.
model::BlockedConnection stats_record(const char* time, std::optional<std::string> program,
                                      std::string remote = "203.0.113.1", std::uint32_t count = 1) {
  model::BlockedConnection r;
  r.time = at(time);
  r.program = std::move(program);
  r.remote_address = std::move(remote);
  r.count = count;
  return r;
}

// A function, so that the time is parsed when a test calls it and not while globals are being set
// up.
const auto kStatsNow = [] { return at("2025-03-01T14:37:12Z"); };

// The cases cover a start on the day before, 0 hours counted as 1, a now exactly on the hour, a
// fraction of a second and a time before 1970. With 168 hours the start lies 167 hours before the
// current hour: from 00:00 on 8 March back to 01:00 on 1 March.
TEST(BlockedStats, WindowStart) {
  struct Case {
    const char* now;
    std::uint32_t hours;
    const char* start;
  };
  const std::vector<Case> cases = {
      {"2025-03-01T14:37:12Z", 24, "2025-02-28T15:00:00Z"},
      {"2025-03-01T14:37:12Z", 1, "2025-03-01T14:00:00Z"},
      {"2025-03-01T14:37:12Z", 0, "2025-03-01T14:00:00Z"},
      {"2025-03-01T14:00:00Z", 2, "2025-03-01T13:00:00Z"},
      {"2025-03-08T00:59:59.999Z", 168, "2025-03-01T01:00:00Z"},
      {"1969-12-31T23:30:00Z", 1, "1969-12-31T23:00:00Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_start(at(c.now), c.hours), at(c.start)) << c.now << " " << c.hours;
  // Neither the flooring nor the step of 167 hours back may pass the earliest instant.
  EXPECT_EQ(window_start(time::Timestamp::min(), 168), time::Timestamp::min());
}

// Indexes 2 and 3 of a window from 10:00 are 12:00 and 13:00; the bucket already in the vector
// must stay untouched in front.
TEST(BlockedStats, HourBucketsAppendTheAskedIndexes) {
  std::vector<api::HourBucket> out{{at("2025-03-01T00:00:00Z"), 9}};
  hour_buckets(at("2025-03-01T10:00:00Z"), 2, 4, out);
  EXPECT_EQ(out, (std::vector<api::HourBucket>{{at("2025-03-01T00:00:00Z"), 9},
                                               {at("2025-03-01T12:00:00Z"), 0},
                                               {at("2025-03-01T13:00:00Z"), 0}}));
  // An empty range of indexes adds nothing.
  hour_buckets(at("2025-03-01T10:00:00Z"), 4, 4, out);
  EXPECT_EQ(out.size(), 3U);
}

// Three of the five records count. Bucket 0 gets 1 attempt and bucket 23 gets 5 + 1 = 6, so the
// total is 7 while entries is 3.
TEST(BlockedStats, TheWindowsEdgesAndTheBuckets) {
  const auto stats = blocked_stats(
      {
          stats_record("2025-02-28T15:00:00Z", "C:\\a.exe"),          // bucket 0
          stats_record("2025-02-28T14:59:59.900Z", "C:\\a.exe"),      // before the window
          stats_record("2025-03-01T14:37:12Z", "C:\\a.exe", "x", 5),  // at now: bucket 23
          stats_record("2025-03-01T14:37:13Z", "C:\\a.exe"),          // after now
          stats_record("2025-03-01T14:00:00Z", "C:\\a.exe", "x", 0),  // count 0 weighs 1
      },
      kStatsNow(), 24, 10, true);
  EXPECT_EQ(stats.since, at("2025-02-28T15:00:00Z"));
  EXPECT_EQ(stats.until, kStatsNow());
  EXPECT_TRUE(stats.available);
  ASSERT_EQ(stats.hourly.size(), 24U);
  EXPECT_EQ(stats.hourly[0], (api::HourBucket{at("2025-02-28T15:00:00Z"), 1}));
  EXPECT_EQ(stats.hourly[23], (api::HourBucket{at("2025-03-01T14:00:00Z"), 6}));
  for (std::size_t i = 1; i < 23; ++i) EXPECT_EQ(stats.hourly[i].attempts, 0U) << i;
  EXPECT_EQ(stats.entries, 3U);
  EXPECT_EQ(stats.total_attempts, 7U);
  EXPECT_EQ(stats.programs, 1U);
  EXPECT_EQ(stats.top_programs,
            (std::vector<api::ProgramStat>{{"C:\\a.exe", 7, at("2025-03-01T14:37:12Z")}}));
  // The two records of "x" add up to 6 attempts but name one program, so its program count is 1.
  EXPECT_EQ(stats.top_remotes, (std::vector<api::RemoteStat>{{"x", 6, 1}, {"203.0.113.1", 1, 1}}));
}

// Six records make four programs: two spellings of one path, the records without a program, and
// two single ones.
TEST(BlockedStats, ProgramsByKeyAndTheTopLists) {
  const auto stats = blocked_stats(
      {
          stats_record("2025-03-01T10:00:00Z", "C:\\Tools\\App.exe", "9.9.9.9"),
          stats_record("2025-03-01T11:00:00Z", "c:\\tools\\app.exe", "10.0.0.2"),
          stats_record("2025-03-01T12:00:00Z", std::nullopt, "10.0.0.2"),
          stats_record("2025-03-01T09:00:00Z", std::nullopt, "9.9.9.9"),
          stats_record("2025-03-01T13:00:00Z", "C:\\b.exe", "1.1.1.1"),
          stats_record("2025-03-01T12:30:00Z", "C:\\c.exe", "1.1.1.2"),
      },
      kStatsNow(), 24, 10, false);
  EXPECT_EQ(stats.programs, 4U);
  EXPECT_FALSE(stats.available);
  // Equal attempts: the more recently seen first. The spelling is the first record's.
  EXPECT_EQ(stats.top_programs,
            (std::vector<api::ProgramStat>{{std::nullopt, 2, at("2025-03-01T12:00:00Z")},
                                           {"C:\\Tools\\App.exe", 2, at("2025-03-01T11:00:00Z")},
                                           {"C:\\b.exe", 1, at("2025-03-01T13:00:00Z")},
                                           {"C:\\c.exe", 1, at("2025-03-01T12:30:00Z")}}));
  // Equal attempts by address text; no program and a named one are two programs.
  EXPECT_EQ(stats.top_remotes,
            (std::vector<api::RemoteStat>{
                {"10.0.0.2", 2, 2}, {"9.9.9.9", 2, 2}, {"1.1.1.1", 1, 1}, {"1.1.1.2", 1, 1}}));
  // A missing program leaves its key out of the JSON instead of writing null.
  EXPECT_EQ(json::to_text(stats.top_programs[0]),
            R"({"attempts":2,"last_time":"2025-03-01T12:00:00Z"})");

  // Five programs with a limit of 3 shorten both lists, while the program count still says 5. All
  // five programs tie on attempts and time, so only the sizes are compared, not which three
  // remain.
  const auto cut = blocked_stats(
      {stats_record("2025-03-01T10:00:00Z", "a"), stats_record("2025-03-01T10:00:00Z", "b", "r2"),
       stats_record("2025-03-01T10:00:00Z", "c", "r3"),
       stats_record("2025-03-01T10:00:00Z", "d", "r4"),
       stats_record("2025-03-01T10:00:00Z", "e", "r5")},
      kStatsNow(), 24, 3, true);
  EXPECT_EQ(cut.programs, 5U);
  EXPECT_EQ(cut.top_programs.size(), 3U);
  EXPECT_EQ(cut.top_remotes.size(), 3U);
}

// Even with no records and 0 hours there is one bucket, that of the current hour.
TEST(BlockedStats, AnEmptyWindow) {
  const auto stats = blocked_stats({}, kStatsNow(), 0, 10, true);
  EXPECT_EQ(stats.hourly, (std::vector<api::HourBucket>{{at("2025-03-01T14:00:00Z"), 0}}));
  EXPECT_EQ(stats.entries, 0U);
  EXPECT_EQ(stats.total_attempts, 0U);
  EXPECT_EQ(stats.programs, 0U);
  EXPECT_TRUE(stats.top_programs.empty());
  EXPECT_TRUE(stats.top_remotes.empty());
  // The full text pins the names and order of the fields, and that empty lists are written rather
  // than left out.
  EXPECT_EQ(json::to_text(stats),
            R"({"since":"2025-03-01T14:00:00Z","until":"2025-03-01T14:37:12Z","available":true,)"
            R"("total_attempts":0,"entries":0,"programs":0,)"
            R"("hourly":[{"start":"2025-03-01T14:00:00Z","attempts":0}],)"
            R"("top_programs":[],"top_remotes":[]})");
}

// Stored records are spelled as the newest of them, which is where a query of the history would
// list it; among equal times the later handed, as HistoryStore::visit hands them.
TEST(BlockedStats, StoredRecordsAddUpAfterTheRingWithTheirOwnSpellingRule) {
  StatsBuilder b(kStatsNow(), 24);
  // The ring's spelling must outlast the newer stored record below, which still adds its attempt
  // and moves the last time to 12:00.
  b.add(stats_record("2025-03-01T09:00:00Z", "C:\\Ring.exe"));
  b.add_stored(stats_record("2025-03-01T12:00:00Z", "c:\\ring.exe"));
  // Handed out of time order: the spelling of 11:00 replaces that of 10:00, and the one of 08:00
  // must not replace it.
  b.add_stored(stats_record("2025-03-01T10:00:00Z", "C:\\Old.exe"));
  b.add_stored(stats_record("2025-03-01T11:00:00Z", "C:\\OLD.exe"));
  b.add_stored(stats_record("2025-03-01T08:00:00Z", "c:\\old.exe"));
  // Two records of the same time: the one handed later gives the spelling.
  b.add_stored(stats_record("2025-03-01T07:00:00Z", "C:\\Tie.exe"));
  b.add_stored(stats_record("2025-03-01T07:00:00Z", "c:\\TIE.exe"));
  b.add_stored(
      stats_record("2025-03-01T15:00:00Z", "c:\\OLD.EXE"));  // after now: counts for nothing
  const auto stats = b.finish(10, true);
  ASSERT_EQ(stats.top_programs.size(), 3U);
  EXPECT_EQ(stats.top_programs[0],
            (api::ProgramStat{"C:\\OLD.exe", 3, at("2025-03-01T11:00:00Z")}));
  EXPECT_EQ(stats.top_programs[1],
            (api::ProgramStat{"C:\\Ring.exe", 2, at("2025-03-01T12:00:00Z")}));
  EXPECT_EQ(stats.top_programs[2],
            (api::ProgramStat{"c:\\TIE.exe", 2, at("2025-03-01T07:00:00Z")}));
  // Eight records were handed in and the one after now is left out.
  EXPECT_EQ(stats.entries, 7U);
}

// Folding the history as the visit hands it gives what the statistics of the queried records
// give: the same sums and the same spelling of each program, from either store.
TEST(BlockedStats, AFoldOverTheVisitEqualsTheStatisticsOfTheQuery) {
  testing::TempDir dir("kesp-stats-");
  auto files = FileHistoryStore::open(dir.path() / "blocked");
  ASSERT_TRUE(files);
  MemoryHistoryStore memory;
  // Four spellings of one program, two of them at the same time, make the spelling depend on the
  // order in which records are handed. The count of 0 weighs 1, so that program has 2 + 1 + 1 + 1
  // = 5 attempts.
  const std::vector<model::BlockedConnection> written = {
      stats_record("2025-02-28T20:00:00Z", "C:\\Tools\\App.exe", "9.9.9.9", 2),
      stats_record("2025-03-01T09:00:00Z", "c:\\tools\\APP.exe", "10.0.0.2"),
      stats_record("2025-03-01T09:00:00Z", "C:\\TOOLS\\app.exe", "10.0.0.2", 0),
      stats_record("2025-03-01T08:00:00Z", "c:\\tools\\app.EXE", "10.0.0.3"),
      stats_record("2025-03-01T10:00:00Z", std::nullopt, "10.0.0.3", 4),
      stats_record("2025-02-28T14:00:00Z", "C:\\Old.exe", "1.1.1.1"),   // before the window
      stats_record("2025-03-01T14:40:00Z", "C:\\Late.exe", "1.1.1.1"),  // after now
      stats_record("2025-03-01T09:00:00Z", "C:\\Other.exe", "10.0.0.2", 3),
  };
  // Both stores get the records in the same order, which decides between equal times.
  for (const auto& r : written) {
    ASSERT_TRUE((*files)->append(r));
    ASSERT_TRUE(memory.append(r));
  }
  for (HistoryStore* store :
       {static_cast<HistoryStore*>(files->get()), static_cast<HistoryStore*>(&memory)}) {
    // The query sets no end, so the record of 14:40 is left for the builder to drop by its now.
    // The limit lies far above the eight records, so that neither reading is cut short.
    HistoryQuery q;
    q.since = window_start(kStatsNow(), 24);
    q.limit = 1000;
    auto queried = store->query(q);
    ASSERT_TRUE(queried);
    const auto expected = blocked_stats(*queried, kStatsNow(), 24, 10, true);
    StatsBuilder folded(kStatsNow(), 24);
    // The queried records go through add, where the first one spells the program, and the visited
    // ones through add_stored, where the newest does. Both rules must choose the same spelling.
    ASSERT_TRUE(store->visit(q, [&](const model::BlockedConnection& r) { folded.add_stored(r); }));
    const auto got = folded.finish(10, true);
    EXPECT_EQ(got, expected);
    // Eight written, less one before the window and one after now.
    EXPECT_EQ(got.entries, 6U);
    ASSERT_FALSE(got.top_programs.empty());
    EXPECT_EQ(got.top_programs[0].attempts, 5U);
  }
}

}  // namespace
}  // namespace kesp::core::history
