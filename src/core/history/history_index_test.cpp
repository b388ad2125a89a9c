// The history stores' indexed queries against the plain reading (a full reading of every day
// file, a copy and sort of every record): random records, outside edits and queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/audit/day_files.hpp"
#include "core/history/history_store.hpp"
#include "core/json/codec.hpp"
#include "core/testing/temp_dir.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::history {
namespace {

namespace fs = std::filesystem;

// Gives nothing for a line that is empty, not UTF-8 or not a record, so the broken lines the test
// writes are passed over instead of failing the reading.
std::optional<BlockedConnection> plain_read_line(std::string_view line) {
  if (line.empty() || !text::is_valid_utf8(line)) return std::nullopt;
  auto r = json::from_text<BlockedConnection>(line);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Both lambdas refer to the local filter, so `how` must not be used after this function returns.
Result<std::vector<BlockedConnection>> plain_file_query(const fs::path& folder,
                                                        const HistoryQuery& q) {
  const HistoryFilter filter(q);
  audit::DayReader<BlockedConnection> how;
  how.in_window = [&filter](time::Timestamp t) { return filter.in_window(t); };
  how.read_line = plain_read_line;
  how.matches = [&filter](const BlockedConnection& r) { return filter(r); };
  return audit::query_days(folder, audit::DayWindow(q.since, q.until), q.limit, how);
}

// Sorts before it cuts to the limit, so the newest records are the ones kept.
std::vector<BlockedConnection> plain_memory_query(const std::vector<BlockedConnection>& appended,
                                                  const HistoryQuery& q) {
  const HistoryFilter filter(q);
  std::vector<BlockedConnection> out;
  for (const auto& r : appended)
    if (filter(r)) out.push_back(r);
  // The stable sort leaves records of equal time in the order they were appended, and so the
  // store's answer must do the same.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return b.time < a.time; });
  if (out.size() > q.limit) out.resize(q.limit);
  return out;
}

// Every choice comes from one seeded generator, so a failing seed and step can be run again;
// adding a draw anywhere shifts all the later ones.
class RandomQueries {
 public:
  explicit RandomQueries(std::uint32_t seed) : rng_(seed) {}
  // n must be at least 1, because 0 − 1 would wrap to the largest size.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool coin(int percent = 50) { return static_cast<int>(pick(100)) < percent; }

  // The base is a midnight in UTC (20,148 × 86,400), so 86,399, 86,400 and 86,401 fall around the
  // change of day, and 172,800 opens a third day. With ten possible times, records of equal time
  // are common.
  time::Timestamp random_time() {
    static const std::vector<std::int64_t> offsets = {0,      1,      2,       3600,    86'399,
                                                      86'400, 86'401, 100'000, 172'799, 172'800};
    return time::Timestamp::from_unix(1'740'787'200 + offsets[pick(offsets.size())]);
  }

  // Two of the programs differ only in case and one has a letter outside ASCII, which the
  // lower-cased search must handle.
  BlockedConnection random_record() {
    static const std::vector<std::string> programs = {"C:\\Apps\\Tool.exe", "C:\\apps\\tool.exe",
                                                      "D:\\Games\\Äpfel.exe", "C:\\x.exe"};
    BlockedConnection b;
    b.time = random_time();
    if (coin(80)) b.program = programs[pick(programs.size())];
    // The running number sets neighbouring records apart, so a wrong order among equal times shows
    // up in the comparison.
    b.remote_address = "10.0.0." + std::to_string(serial_++ % 250);
    b.remote_port = static_cast<std::uint16_t>(pick(3) + 80);
    b.direction = model::Direction::Out;
    b.protocol = model::Protocol::tcp();
    return b;
  }

  // The limits include 0 and one above any number of records written here. The two ends are drawn
  // separately, so a window may also end before it begins.
  HistoryQuery random_query() {
    HistoryQuery q;
    q.limit = std::vector<std::size_t>{0, 1, 3, 50, 100000}[pick(5)];
    if (coin(50)) q.since = random_time();
    if (coin(40)) q.until = random_time();
    if (coin(40))
      q.program = std::vector<std::string>{"tool", "TOOL.EXE", "äpfel", "ÄPFEL", "q"}[pick(5)];
    return q;
  }

 private:
  std::mt19937 rng_;
  std::uint32_t serial_ = 0;
};

// Writes to a day file without the store's knowledge. The file's time is then set one second past
// its former one, so the change shows even where the file system's clock is coarse.
void append_by_hand(const fs::path& p, const std::string& text) {
  const auto before = fs::exists(p) ? fs::last_write_time(p) : fs::file_time_type::clock::now();
  {
    std::ofstream out(p, std::ios::binary | std::ios::app);
    out << text;
  }
  // Runs after the block above has closed the stream, since a later flush would set the time
  // again.
  fs::last_write_time(p, before + std::chrono::seconds(1));
}

TEST(HistoryIndex, FileStoreAnswersAsThePlainReading) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    core::testing::TempDir dir("kesp-history-index-");
    const fs::path folder = dir.path() / "blocked";
    auto opened = FileHistoryStore::open(folder);
    ASSERT_TRUE(opened);
    FileHistoryStore& store = **opened;
    RandomQueries r(seed);
    for (int step = 0; step < 250; ++step) {
      const std::size_t what = r.pick(100);
      // Of 100 draws, 55 append through the store, 13 change the files from outside and the other
      // 32 compare a query.
      if (what < 55) {
        ASSERT_TRUE(store.append(r.random_record()));
      } else if (what < 68) {
        auto files = audit::day_files(folder).value_or(std::vector<audit::DayFile>{});
        if (files.empty()) continue;
        const fs::path p = files[r.pick(files.size())].path;
        if (r.coin(15)) {
          fs::remove(p);
        } else if (r.coin()) {
          std::string line;
          json::append_text(line, r.random_record());
          append_by_hand(p, line + "\n");
        } else {
          // The cut record has no line feed, so the next append meets an unfinished line.
          append_by_hand(p, r.coin() ? "garbage\n" : "{\"time\":");
        }
      } else {
        const HistoryQuery q = r.random_query();
        auto got = store.query(q);
        auto want = plain_file_query(folder, q);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!got) continue;
        ASSERT_EQ(*got, *want) << "step " << step;
      }
    }
  }
}

TEST(HistoryIndex, MemoryStoreAnswersAsThePlainReading) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    MemoryHistoryStore store;
    std::vector<BlockedConnection> appended;
    RandomQueries r(seed);
    for (int step = 0; step < 400; ++step) {
      const std::size_t what = r.pick(100);
      // Here 60 of 100 draws append, 3 prune and the rest query.
      if (what < 60) {
        appended.push_back(r.random_record());
        ASSERT_TRUE(store.append(appended.back()));
      } else if (what < 63) {
        // With now set the retention time after a random time, the cutoff is that random time
        // itself, so pruning has records to remove.
        const time::Timestamp now = r.random_time().plus_seconds(kRetentionSecs);
        ASSERT_TRUE(store.prune(now));
        const auto cutoff = now.plus_seconds(-kRetentionSecs);
        // A record exactly at the cutoff stays in the copy, as it must in the store.
        std::erase_if(appended, [&](const BlockedConnection& b) { return b.time < cutoff; });
      } else {
        const HistoryQuery q = r.random_query();
        auto got = store.query(q);
        ASSERT_TRUE(got);
        ASSERT_EQ(*got, plain_memory_query(appended, q)) << "step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace kesp::core::history
