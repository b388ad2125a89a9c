#include "core/history/hour_summary.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/audit/day_files.hpp"
#include "core/history/blocked_stats.hpp"
#include "core/history/history_store.hpp"
#include "core/json/codec.hpp"
#include "core/testing/temp_dir.hpp"

namespace kesp::core::history {
namespace {

namespace fs = std::filesystem;

const time::Timestamp kHourSummaryNow = time::Timestamp::from_civil(2025, 3, 8, 11, 30, 15);

// Random records over the week before now and a little after it, written as the store writes
// them, with the oddities a day file can hold.
class RandomDayFiles {
 public:
  RandomDayFiles(const fs::path& folder, std::uint32_t seed) : folder_(folder), rng_(seed) {}

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  model::BlockedConnection record() {
    static const std::vector<std::optional<std::string>> programs = {
        std::nullopt,   std::string(),  "C:\\A\\app.exe", "c:\\a\\APP.exe", "C:\\B\\b.exe",
        "C:\\Ä\\x.exe", "c:\\ä\\x.exe", "C:\\C\\c.exe",   "C:\\D\\d.exe"};
    model::BlockedConnection r;
    // Few distinct seconds, so that times and counts often tie.
    const auto back = static_cast<std::int64_t>(pick(hours_)) * 3600 - std::int64_t{3} * 3600;
    r.time = kHourSummaryNow.plus_seconds(-back - static_cast<std::int64_t>(pick(4)) * 600);
    r.program = programs[pick(programs.size())];
    r.remote_address = "203.0.113." + std::to_string(pick(6));
    r.count = static_cast<std::uint32_t>(pick(3));
    r.remote_port = static_cast<std::uint16_t>(pick(3));
    return r;
  }

  // Appends as the store does: a line left without its line feed gets one first.
  void line(const fs::path& file, std::string_view text) {
    std::error_code ec;
    const bool open_end = fs::file_size(file, ec) > 0 && !ec && [&] {
      std::ifstream in(file, std::ios::binary);
      in.seekg(-1, std::ios::end);
      return in.get() != '\n';
    }();
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (open_end) out << '\n';
    out << text;
  }

  // `n` records, most in the file of their own day.
  std::vector<model::BlockedConnection> write(std::size_t n) {
    std::vector<model::BlockedConnection> written;
    for (std::size_t i = 0; i < n; ++i) {
      model::BlockedConnection r = record();
      std::string text;
      json::append_text(text, r);
      fs::path file = folder_ / audit::day_file_name(r.time);
      if (pick(40) == 0)
        file = folder_ / audit::day_file_name(kHourSummaryNow);  // another day's record
      switch (pick(30)) {
        case 0:
          line(file, "not a record\n");
          break;
        case 1:
          line(file, text.substr(0, text.size() / 2) + "\n");
          break;  // torn
        case 2:
          line(file, "\n");
          break;
        default:
          break;
      }
      // Now and then a last line without its line feed, as another writer may leave it.
      line(file, text + (pick(20) == 0 ? "\r\n" : "\n"));
      if (pick(50) == 0) line(file, text);
      written.push_back(r);
    }
    return written;
  }

  // Records over this many hours from three after now back; few hours make equal times.
  void spread(std::size_t hours) { hours_ = hours; }

 private:
  fs::path folder_;
  std::mt19937 rng_;
  std::size_t hours_ = 175;
};

// The statistics of the records that a fold hands, with `ring` counted first.
api::BlockedStats folded(FileHistoryStore& store, bool by_summaries, std::uint32_t hours,
                         const std::vector<model::BlockedConnection>& ring,
                         std::size_t limit = 1'000'000) {
  StatsBuilder builder(kHourSummaryNow, hours);
  for (const auto& r : ring) builder.add(r);
  // The ring's own copies are left out once each, as the engine leaves them out.
  std::multiset<std::string> held;
  StatsFold fold;
  for (const auto& r : ring) {
    if (r.time < builder.start()) continue;
    held.insert(json::to_text(r));
    fold.raw_hours.insert(hour_of(r.time));
  }
  fold.since = builder.start();
  fold.now = kHourSummaryNow;
  fold.limit = limit + held.size();
  fold.skip = [&held](const model::BlockedConnection& r) {
    auto it = held.find(json::to_text(r));
    if (it == held.end()) return false;
    held.erase(it);
    return true;
  };
  const Status st = by_summaries ? store.fold_stats(fold, builder)
                                 : store.HistoryStore::fold_stats(fold, builder);
  EXPECT_TRUE(st.has_value());
  return builder.finish(3, true);
}

TEST(HourSummary, StatisticsEqualAVisitOfEveryRecord) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    testing::TempDir dir("hour-summary");
    auto store = std::move(*FileHistoryStore::open(dir.path()));
    RandomDayFiles history(dir.path(), seed);
    // Few records make ties of the top lists, whose order the programs' first records decide.
    if (seed % 2 == 1) history.spread(8);
    auto written = history.write(seed % 2 == 0 ? 600 : 40);
    // Some records the ring still holds, some of them copies of stored ones.
    std::vector<model::BlockedConnection> ring;
    ring.reserve(20);
    for (std::size_t i = 0; i < 20; ++i)
      ring.push_back(history.pick(2) == 0 ? written[history.pick(written.size())]
                                          : history.record());
    for (const std::uint32_t hours : {1U, 5U, 24U, 100U, 168U}) {
      SCOPED_TRACE(hours);
      EXPECT_EQ(folded(*store, true, hours, ring), folded(*store, false, hours, ring));
    }
    // A day file that grew behind its summary, then summaries read back by a new store.
    history.write(200);
    EXPECT_EQ(folded(*store, true, 168, ring), folded(*store, false, 168, ring));
    auto fresh = std::move(*FileHistoryStore::open(dir.path()));
    EXPECT_EQ(folded(*fresh, true, 168, ring), folded(*fresh, false, 168, ring));
    // Past the limit the fold stops where a visit stops.
    EXPECT_EQ(folded(*fresh, true, 168, ring, 300), folded(*fresh, false, 168, ring, 300));
  }
}

TEST(HourSummary, EqualProgramsKeepTheOrderOfTheirFirstRecords) {
  testing::TempDir dir("hour-summary");
  auto store = std::move(*FileHistoryStore::open(dir.path()));
  const time::Timestamp early = time::Timestamp::from_civil(2025, 3, 8, 9, 10);
  const time::Timestamp late = time::Timestamp::from_civil(2025, 3, 8, 10, 10);
  // A's first record comes before B's but in a later hour; both end at `late` with as many
  // attempts, so only the order of their first records parts them.
  for (const auto& [program, t] : std::vector<std::pair<std::string, time::Timestamp>>{
           {"A", late}, {"B", early}, {"A", early}, {"B", late}}) {
    model::BlockedConnection r;
    r.time = t;
    r.program = program;
    r.count = 1;
    ASSERT_TRUE(store->append(r));
  }
  for (const std::size_t top : {1U, 2U}) {
    auto stats = [&](bool by_summaries) {
      StatsBuilder builder(kHourSummaryNow, 24);
      StatsFold fold;
      fold.since = builder.start();
      fold.now = kHourSummaryNow;
      fold.limit = 100;
      const Status st = by_summaries ? store->fold_stats(fold, builder)
                                     : store->HistoryStore::fold_stats(fold, builder);
      EXPECT_TRUE(st.has_value());
      return builder.finish(top, true);
    };
    EXPECT_EQ(stats(true), stats(false)) << top;
  }
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string out(static_cast<std::size_t>(fs::file_size(file)), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

std::vector<fs::path> summaries_in(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".summary") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HourSummary, MadeAgainWhenMissingGrownOrRewritten) {
  testing::TempDir dir("hour-summary");
  auto store = std::move(*FileHistoryStore::open(dir.path()));
  RandomDayFiles history(dir.path(), 42);
  history.write(300);
  const auto expected = folded(*store, false, 168, {});
  EXPECT_EQ(folded(*store, true, 168, {}), expected);
  const auto saved = summaries_in(dir.path());
  ASSERT_FALSE(saved.empty());

  // Deleted: a new store makes them again.
  for (const auto& p : saved) fs::remove(p);
  auto fresh = std::move(*FileHistoryStore::open(dir.path()));
  EXPECT_EQ(folded(*fresh, true, 168, {}), expected);
  EXPECT_EQ(summaries_in(dir.path()), saved);

  // A day file rewritten in place, as long as before: its summary no longer holds.
  const fs::path day =
      dir.path() / audit::day_file_name(kHourSummaryNow.plus_seconds(std::int64_t{-2} * 86'400));
  ASSERT_TRUE(fs::exists(day));
  std::string bytes = slurp(day);
  const auto at = bytes.rfind("203.0.113.");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 10] = bytes[at + 10] == '5' ? '4' : '5';
  {
    std::ofstream out(day, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  auto after_rewrite = std::move(*FileHistoryStore::open(dir.path()));
  EXPECT_EQ(folded(*after_rewrite, true, 168, {}), folded(*after_rewrite, false, 168, {}));
  EXPECT_EQ(folded(*store, true, 168, {}), folded(*store, false, 168, {}));

  // A summary that does not read is made again.
  {
    std::ofstream out(saved[saved.size() / 2], std::ios::binary | std::ios::trunc);
    out << "kesp-hour-summary 1\n12 34";
  }
  auto after_damage = std::move(*FileHistoryStore::open(dir.path()));
  EXPECT_EQ(folded(*after_damage, true, 168, {}), folded(*after_damage, false, 168, {}));
  EXPECT_TRUE(read_summary(slurp(saved[saved.size() / 2])));

  // Pruned days take their summaries with them.
  ASSERT_TRUE(store->prune(kHourSummaryNow.plus_seconds(std::int64_t{3} * 86'400)));
  for (const auto& p : summaries_in(dir.path())) {
    fs::path d = p;
    d.replace_extension(".jsonl");
    EXPECT_TRUE(fs::exists(d)) << p;
  }
}

// A summary whose counts were changed behind the store's back is made again from its day file,
// whether its closing checksum was kept, changed with it, or missing as in the older form.
TEST(HourSummary, ChangedCountsAreNotBelieved) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& good, const std::string& raised)> make;
  };
  const auto closing = [](const std::string& text) { return text.substr(text.rfind("end ")); };
  const std::vector<Case> cases = {
      {"raised, checksum kept",
       [&](const std::string& good, const std::string& raised) {
         return raised.substr(0, raised.rfind("end ")) + closing(good);
       }},
      {"raised, checksum digit changed",
       [&](const std::string&, const std::string& raised) {
         std::string out = raised;
         out[out.size() - 2] = out[out.size() - 2] == '0' ? '1' : '0';
         return out;
       }},
      {"raised, in the form without a checksum",
       [&](const std::string&, const std::string& raised) {
         std::string out = raised.substr(0, raised.rfind("end ")) + "end\n";
         out.replace(0, std::string_view("kesp-hour-summary 2").size(), "kesp-hour-summary 1");
         return out;
       }},
      {"checksum line missing",
       [&](const std::string& good, const std::string&) {
         return good.substr(0, good.rfind("end "));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir("hour-summary");
    RandomDayFiles history(dir.path(), 5);
    history.write(300);
    {
      auto store = std::move(*FileHistoryStore::open(dir.path()));
      (void)folded(*store, true, 168, {});
    }
    auto store = std::move(*FileHistoryStore::open(dir.path()));
    const auto expected = folded(*store, false, 168, {});
    const auto saved = summaries_in(dir.path());
    ASSERT_FALSE(saved.empty());
    const fs::path& target = saved[saved.size() / 2];
    const std::string good = slurp(target);
    auto summary = read_summary(good);
    ASSERT_TRUE(summary && !summary->hours.empty() && !summary->hours[0].programs.empty());
    summary->hours[0].attempts += 999'900;
    summary->hours[0].programs[0].attempts += 999'900;
    const std::string raised = summary_text(*summary);
    {
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out << c.make(good, raised);
    }
    EXPECT_FALSE(read_summary(slurp(target)));
    auto fresh = std::move(*FileHistoryStore::open(dir.path()));
    EXPECT_EQ(folded(*fresh, true, 168, {}), expected);
    // Made again and saved: the next store reads it as it is.
    EXPECT_EQ(slurp(target), good);
  }
}

TEST(HourSummary, TextReadsBackAndPartsDoNot) {
  DaySummaryBuilder b;
  model::BlockedConnection r;
  r.time = kHourSummaryNow;
  r.program = "C:\\x y\\a:b\n.exe";
  r.remote_address = "2001:db8::1";
  r.count = 3;
  b.add(r, 0);
  r.program.reset();
  b.add(r, 100);
  const DaySummary s = b.finish(200, 7, 9);
  const std::string text = summary_text(s);
  auto back = read_summary(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(summary_text(*back), text);
  ASSERT_EQ(back->hours.size(), 1U);
  EXPECT_EQ(back->hours[0].attempts, 6U);
  EXPECT_EQ(back->hours[0].programs.size(), 2U);
  for (std::size_t n = 0; n < text.size(); ++n)
    EXPECT_FALSE(read_summary(std::string_view(text).substr(0, n))) << n;
}

}  // namespace
}  // namespace kesp::core::history
