// The audit logs' indexed queries against the plain reading: random entries, random outside
// edits of the day files and random queries give the same answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/audit/day_files.hpp"
#include "core/audit/testing/plain_audit.hpp"

namespace kesp::core::audit {
namespace {

namespace fs = std::filesystem;

using testing::plain_file_query;
using testing::plain_memory_query;

// The source of all random choices in a run. One generator feeds every draw, so a seed repeats the
// same sequence of steps, and adding or moving a draw changes everything that follows it for that
// seed.
class RandomAudit {
 public:
  explicit RandomAudit(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1, as the distribution includes both ends. The caller must pass at least 1:
  // with 0 the subtraction wraps round to the largest size_t.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // pick(100) gives 0 to 99, so coin(20) is true for 0 to 19, twenty cases in a hundred.
  bool coin(int percent = 50) { return static_cast<int>(pick(100)) < percent; }

  // Few times over three days, so equal times and day edges are common.
  time::Timestamp random_time() {
    const std::int64_t day = 1'740'787'200;  // 2025-03-01T00:00:00Z
    // Offsets in seconds from the first midnight. 86'399 is the last second of the first day and
    // 86'400 the start of the second; 172'799 and 172'800 do the same for the third. The half
    // second sometimes added keeps 86'399 on its own day, at 23:59:59.5.
    static const std::vector<std::int64_t> offsets = {0,      1,      2,       3600,    86'399,
                                                      86'400, 86'401, 100'000, 172'799, 172'800};
    return time::Timestamp::from_unix(day + offsets[pick(offsets.size())],
                                      coin(20) ? 500'000'000 : 0);
  }

  AuditEntry random_entry() {
    // Near misses for the action filter: "rule" must take "rule", "rule.create" and
    // "rule.create.more" but not "rules.apply".
    static const std::vector<std::string> actions = {
        "rule.create", "rule.delete", "rule", "rules.apply",
        "list.add",    "lists.apply", "list", "rule.create.more"};
    AuditEntry e;
    e.time = random_time();
    e.client = model::ClientRef{static_cast<model::ClientKind>(pick(5)), "c", std::nullopt};
    e.action = actions[pick(actions.size())];
    // The serial number makes each entry of a run distinct, so two entries of equal time returned
    // in the wrong order fail the comparison.
    e.object = model::ObjectRef{model::ObjectType::Rule, std::to_string(serial_++)};
    if (coin(20)) e.reason = "why";
    return e;
  }

  // The bounds are drawn independently, so since can lie after until and the right answer is then
  // empty.
  AuditQuery random_query() {
    AuditQuery q;
    if (coin(40)) q.since = random_time();
    if (coin(40)) q.until = random_time();
    // 0 and 20000 lie outside the accepted range and exercise the clamping to 1 and 10000.
    if (coin(60)) q.limit = std::vector<std::size_t>{0, 1, 2, 5, 50, 20000}[pick(6)];
    // "rul" is a prefix of several actions but ends inside a word, so it must match nothing.
    if (coin(40))
      q.action = std::vector<std::string>{"rule", "rule.create", "list", "lists", "rul"}[pick(5)];
    if (coin(30)) q.client_kind = static_cast<model::ClientKind>(pick(5));
    return q;
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::uint64_t serial_ = 0;
};

class AuditIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("kesp-audit-index-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same seed and test name left behind.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// An edit from outside, with the file's time moved on as a later edit moves it.
void edit(const fs::path& p, const std::function<void(std::string&)>& change) {
  // A file that does not exist is edited as empty text and created by the write below.
  std::string text;
  if (fs::exists(p)) {
    std::ifstream in(p, std::ios::binary);
    text.resize(static_cast<std::size_t>(fs::file_size(p)));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // Taken before the write, which would itself change the time.
  const auto before = fs::exists(p) ? fs::last_write_time(p) : fs::file_time_type::clock::now();
  change(text);
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The index tells a changed file by its size and modification time. Reordering lines keeps the
  // size, and a quick rewrite could land on the same clock tick, so the time is pushed forward by
  // a full second.
  fs::last_write_time(p, before + std::chrono::seconds(1));
}

// One log lives through all 300 steps of a seed, so its index has to survive the mix: of 100
// draws, 0 to 54 append, 55 to 69 change a file from outside and the rest query.
TEST_F(AuditIndexTest, FileLogAnswersAsThePlainReading) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const fs::path folder = dir_ / std::to_string(seed);
    auto opened = FileAuditLog::open(folder);
    ASSERT_TRUE(opened);
    FileAuditLog& log = **opened;
    RandomAudit r(seed);
    for (int step = 0; step < 300; ++step) {
      const std::size_t what = r.pick(100);
      if (what < 55) {
        ASSERT_TRUE(log.append(r.random_entry()));
      } else if (what < 70) {
        std::vector<DayFile> files = day_files(folder).value_or(std::vector<DayFile>{});
        if (files.empty()) continue;
        const fs::path p = files[r.pick(files.size())].path;
        switch (r.pick(7)) {
          case 0:  // garbage, and a torn line
            // The torn text has no newline, so a later append to this file meets an unfinished
            // last line.
            edit(p, [&](std::string& t) { t += r.coin() ? "not json\n" : "{\"time\":\"2025-"; });
            break;
          case 1:  // an entry whose time is not its first key
            edit(p, [&](std::string& t) {
              std::string line;
              json::append_text(line, r.random_entry());
              // The first comma ends the time member. The line is rebuilt from what follows it,
              // without the closing brace, then the time member and a new brace:
              // {"time":T,"client":C} becomes {"client":C,"time":T}.
              const std::size_t cut = line.find(',');
              const std::string time = line.substr(1, cut - 1);
              t += "{" + line.substr(cut + 1, line.size() - cut - 2) + "," + time + "}\n";
            });
            break;
          case 2:  // a line that is not UTF-8
            edit(p, [](std::string& t) {
              t += "{\"time\":\"2025-03-01T00:00:00Z\",\"x\":\"\xff\"}\n";
            });
            break;
          case 3:  // cut short
            // Half the size usually falls inside a line and leaves a torn end.
            edit(p, [&](std::string& t) { t.resize(t.size() / 2); });
            break;
          case 4:  // lines reordered
            edit(p, [&](std::string& t) {
              std::vector<std::string> lines;
              std::string line;
              // Only lines with their newline are shuffled. An unfinished tail stays in `line` and
              // goes back at the end, where it cannot merge with another line.
              for (char c : t) {
                line.push_back(c);
                if (c == '\n') lines.push_back(std::exchange(line, {}));
              }
              std::shuffle(lines.begin(), lines.end(), r.rng());
              t.clear();
              for (const auto& l : lines) t += l;
              t += line;
            });
            break;
          case 5:
            fs::remove(p);
            break;
          default:  // an entry written by hand
            edit(p, [&](std::string& t) {
              json::append_text(t, r.random_entry());
              t += "\n";
            });
            break;
        }
      } else {
        const AuditQuery q = r.random_query();
        auto got = log.query(q);
        // Reads the same folder without the log's index, so it serves as the expected answer,
        // order included.
        auto want = plain_file_query(folder, q);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!got) continue;
        ASSERT_EQ(*got, *want) << "step " << step;
      }
    }
    // Guards against a run that passes without the index having held a file.
    EXPECT_GT(log.files_indexed(), 0U);
  }
}

TEST(AuditIndex, MemoryLogAnswersAsThePlainReading) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    MemoryAuditLog log;
    std::vector<AuditEntry> appended;
    RandomAudit r(seed);
    for (int step = 0; step < 400; ++step) {
      const std::size_t what = r.pick(100);
      if (what < 60) {
        appended.push_back(r.random_entry());
        ASSERT_TRUE(log.append(appended.back()));
      } else if (what < 63) {
        // Adding the retention here cancels its subtraction in prune, so the cutoff falls on one
        // of the times entries really have, and equality with the cutoff gets tested.
        const time::Timestamp now = r.random_time().plus_seconds(kRetentionSecs);
        ASSERT_TRUE(log.prune(now));
        const auto cutoff = now.plus_seconds(-kRetentionSecs);
        // Strictly less: an entry exactly at the cutoff stays in the expected list.
        std::erase_if(appended, [&](const AuditEntry& e) { return e.time < cutoff; });
      } else {
        const AuditQuery q = r.random_query();
        auto got = log.query(q);
        ASSERT_TRUE(got);
        ASSERT_EQ(*got, plain_memory_query(appended, q)) << "step " << step;
      }
    }
  }
}

}  // namespace
}  // namespace kesp::core::audit
