/*
 * Checks, with real processes and FIFOs, that hour summaries neither make the statistics wait nor
 * change their answer. Records built by a fixed rule are appended to a store in a temporary
 * folder, then the same window is folded twice, by summaries and by every record, and the two
 * results are compared. The risky part of each test runs in a forked child, so a hang or a kill
 * ends only that child. The parent learns the outcome from the wait status and, for the killed
 * writer, from bytes sent through a pipe.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/audit/day_files.hpp"
#include "core/history/blocked_stats.hpp"
#include "core/history/history_store.hpp"
#include "core/history/hour_summary.hpp"
#include "core/os/file_kind.hpp"
#include "core/testing/temp_dir.hpp"

namespace kesp::core::history {
namespace {

namespace fs = std::filesystem;

const time::Timestamp kSummaryNow = time::Timestamp::from_civil(2025, 3, 8, 11, 30);

// The same `i` gives the same record, so runs repeat exactly. The times reach at most 149 hours
// and 6 seconds back, inside the 168 hours the statistics ask for. For example, `record(151)` lies
// 1 hour and 4 seconds before `kSummaryNow`, with app8.exe and 203.0.151.151.
model::BlockedConnection record(std::size_t i) {
  model::BlockedConnection r;
  r.time = kSummaryNow.plus_seconds(-static_cast<std::int64_t>(i % 150) * 3600 -
                                    static_cast<std::int64_t>(i % 7));
  r.program = "C:\\Apps\\app" + std::to_string(i % 13) + ".exe";
  r.remote_address = "203.0." + std::to_string(i % 200) + "." + std::to_string(i % 251);
  r.count = 1;
  return r;
}

// Opens a store of its own, so the count comes from what is in the folder and not from what a
// writer remembers.
std::size_t stored_records(const fs::path& folder) {
  auto store = std::move(*FileHistoryStore::open(folder));
  HistoryQuery q;
  q.limit = 1'000'000;
  std::size_t n = 0;
  EXPECT_TRUE(store->visit(q, [&](const model::BlockedConnection&) { ++n; }));
  return n;
}

// The statistics by summaries and by every record, with the summaries of a new store.
std::pair<api::BlockedStats, api::BlockedStats> both_folds(const fs::path& folder) {
  auto store = std::move(*FileHistoryStore::open(folder));
  auto stats = [&](bool by_summaries) {
    StatsBuilder builder(kSummaryNow, 168);
    StatsFold fold;
    fold.since = builder.start();
    fold.now = kSummaryNow;
    fold.limit = 1'000'000;
    // The qualified call runs the base class's version on the same store, which gives the answer
    // to compare with.
    const Status st = by_summaries ? store->fold_stats(fold, builder)
                                   : store->HistoryStore::fold_stats(fold, builder);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    return builder.finish(10, true);
  };
  auto by_summaries = stats(true);
  return {by_summaries, stats(false)};
}

// A FIFO where a summary, its temporary file or a day file should be: the statistics answer
// without waiting on it, as they would without the FIFO's day, and each is said once.
TEST(HourSummaryFifo, FifosInTheFolderAreSkipped) {
  testing::TempDir dir("hour-summary-fifo");
  std::vector<fs::path> days;
  {
    auto store = std::move(*FileHistoryStore::open(dir.path()));
    for (std::size_t i = 0; i < 3000; ++i) ASSERT_TRUE(store->append(record(i)));
    auto files = day_files(dir.path());
    // `days[3]` is used below, so at least four day files are needed.
    ASSERT_TRUE(files && files->size() >= 4);
    for (const auto& f : *files) days.push_back(f.path);
  }
  const auto whole = both_folds(dir.path());
  ASSERT_EQ(whole.first, whole.second);
  // The expected answer once the fourth day cannot be read: every record of a copy of the folder
  // that lacks that day.
  const api::BlockedStats lone = [&] {
    testing::TempDir without("hour-summary-fifo-without");
    for (const auto& d : days)
      if (d != days[3]) fs::copy_file(d, without.path() / d.filename());
    return both_folds(without.path()).second;
  }();
  // Were the two equal, leaving the day out could not be told from reading it.
  ASSERT_NE(lone, whole.first);

  const fs::path summary_fifo = summary_path(days[0]);
  const fs::path temp_fifo = summary_path(days[1]).string() + ".tmp";
  // `mkfifo` fails on a path that exists, so the summary has to go first. The second day's summary
  // is removed so that it must be made again while a FIFO holds its temporary name.
  fs::remove(summary_fifo);
  fs::remove(summary_path(days[1]));
  ASSERT_EQ(mkfifo(summary_fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(temp_fifo.c_str(), 0644), 0);
  fs::rename(days[3], dir.path() / "moved");
  ASSERT_EQ(mkfifo(days[3].c_str(), 0644), 0);

  // In a child with an alarm, so that an open that waits ends the child, not the test run.
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    std::vector<std::string> heard;
    // Set in the child only, so the parent's hook stays as it was.
    os::set_not_regular_hook([&](std::string_view m) { heard.emplace_back(m); });
    const auto first = both_folds(dir.path());
    // A second pass with a new store must add no message: each path is heard once over both
    // passes.
    const auto again = both_folds(dir.path());
    const bool answered = first.first == lone && first.second == lone && again.first == lone;
    std::sort(heard.begin(), heard.end());
    std::vector<std::string> want = {"skipped " + summary_fifo.string() + ": not a regular file",
                                     "skipped " + days[3].string() + ": not a regular file"};
    std::sort(want.begin(), want.end());
    const bool said_once = heard == want;
    // Failed expectations in the child do not reach the parent, so the exit code carries the
    // result: 1 for wrong statistics, 2 for right statistics with other messages, 0 for neither.
    // `_exit` skips the exit handlers and buffered output inherited from the parent.
    _exit(answered ? (said_once ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was stopped: a read waited";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The summary made again took the FIFO's place.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(summary_fifo)));
}

// A process that appends records and makes every summary again, over and over, is killed at
// random moments: every record it was told was written is there, and each summary reads whole
// or is not there.
TEST(HourSummaryKill, AKilledWriterLosesNoRecordAndLeavesWholeSummaries) {
  testing::TempDir dir("hour-summary-kill");
  {
    auto store = std::move(*FileHistoryStore::open(dir.path()));
    for (std::size_t i = 0; i < 20000; ++i) ASSERT_TRUE(store->append(record(i)));
  }
  std::size_t acknowledged = 20000;
  for (int round = 0; round < 12; ++round) {
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(acks[0]);
      for (std::size_t i = 0;; ++i) {
        auto store = std::move(*FileHistoryStore::open(dir.path()));
        // The byte is sent only after the append has succeeded. A kill between the two leaves a
        // record that was never acknowledged, which is why the parent checks for at least as many
        // records, not for equality.
        if (!store->append(record(i))) _exit(1);
        const char ack = 1;
        if (write(acks[1], &ack, 1) != 1) _exit(1);
        auto days = day_files(dir.path());
        if (!days) _exit(1);
        for (const auto& day : *days) {
          std::error_code ec;
          fs::remove(summary_path(day.path), ec);
          (void)store->summary(day.path, hour_of(kSummaryNow) + std::int64_t{3600} * 24 * 365);
        }
      }
    }
    // While the parent held this end open, the read loop below would never see the end of the pipe
    // and would block.
    close(acks[1]);
    // From 5 ms in the first round to 82 ms in the last, so that the kills land at different
    // points of the writer's loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 7));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // `kill` also succeeds on a child that has exited but was not yet waited for, so only the
    // status shows a writer that gave up through `_exit(1)`.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself";
    char buf[256];
    // Bytes already in the pipe outlive the writer, and each stands for one record. The sum
    // carries over the rounds, so later rounds also check the records of earlier ones.
    for (ssize_t got = 0; (got = read(acks[0], buf, sizeof buf)) > 0;)
      acknowledged += static_cast<std::size_t>(got);
    close(acks[0]);

    EXPECT_GE(stored_records(dir.path()), acknowledged) << round;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      // Other files, such as a temporary one left half written, are passed over; only a finished
      // name must hold a whole summary.
      if (e.path().extension() != ".summary") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string text(static_cast<std::size_t>(fs::file_size(e.path())), '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      EXPECT_TRUE(read_summary(text).has_value()) << e.path();
    }
  }
  // What the killed writers left answers as the records do.
  auto store = std::move(*FileHistoryStore::open(dir.path()));
  auto stats = [&](bool by_summaries) {
    StatsBuilder builder(kSummaryNow, 168);
    StatsFold fold;
    fold.since = builder.start();
    fold.now = kSummaryNow;
    fold.limit = 1'000'000;
    const Status st = by_summaries ? store->fold_stats(fold, builder)
                                   : store->HistoryStore::fold_stats(fold, builder);
    EXPECT_TRUE(st.has_value());
    return builder.finish(10, true);
  };
  EXPECT_EQ(stats(true), stats(false));
}

}  // namespace
}  // namespace kesp::core::history
