// The list and hash worker threads over fake downloads and hashes: order, log lines, the keys they
// unprotect, and how they end.

#include "service/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/store/key_protection.hpp"
#include "core/testing/temp_dir.hpp"
#include "service/engine_thread.hpp"
#include "service/logging.hpp"
#include "service/testing/log_capture.hpp"

namespace kesp::service::app {
namespace {

using namespace std::chrono_literals;
using core::lists::HashJob;
using core::lists::HashResult;
using core::lists::ListJob;
using windows::http::DownloadJob;
using windows::http::DownloadResponse;

// The id also ends the URL, and FakeDownloads picks its answer by that ending.
ListJob job(const std::string& id, std::optional<std::string> key = std::nullopt) {
  return ListJob{id, "https://lists.example/" + id, std::nullopt, std::nullopt, std::move(key)};
}

// What the fake downloader was asked, in order; it records overlap of calls as well.
struct FakeDownloads {
  std::mutex mutex;
  std::vector<DownloadJob> calls;
  std::vector<std::pair<std::uint64_t, std::chrono::milliseconds>> limits;
  // Calls in progress at this moment. It is atomic because it has to count correctly even if calls
  // did overlap, which is the case it exists to detect.
  std::atomic<int> running{0};
  bool overlapped = false;

  // The returned function holds a pointer to this object, so the fake must outlive the worker
  // thread. Each test joins the thread before the fake goes out of scope.
  DownloadFunction function() {
    return
        [this](const DownloadJob& j, std::uint64_t limit,
               std::chrono::milliseconds timeout) -> std::expected<DownloadResponse, std::string> {
          // fetch_add returns the earlier count, so anything but 0 means another call was still
          // running.
          if (running.fetch_add(1) != 0) overlapped = true;
          {
            std::lock_guard lock(mutex);
            calls.push_back(j);
            limits.emplace_back(limit, timeout);
          }
          // Gives a second call, if there were one, a chance to start before the count drops.
          std::this_thread::yield();
          running.fetch_sub(1);
          // Three outcomes by URL ending: /a a full download, /b a 304 without a body, anything
          // else an error.
          if (j.url.ends_with("/a")) return DownloadResponse{200, "abc", "\"e1\"", std::nullopt};
          if (j.url.ends_with("/b")) return DownloadResponse{304, "", std::nullopt, std::nullopt};
          return std::unexpected(std::string("HTTP 404"));
        };
  }
};

// Takes what is queued without waiting. That is complete only after the worker has been joined,
// and it works although the test still holds an engine sender.
std::vector<EngineMessage> drain(EngineReceiver& receiver) {
  std::vector<EngineMessage> out;
  while (auto m = receiver.try_receive()) out.push_back(std::move(*m));
  return out;
}

// Queues all three jobs before the thread starts, so it has every opportunity to run them at once
// or out of order.
TEST(ListWorker, JobsAreDownloadedOneAfterAnotherAndComeBackInOrderLogged) {
  testing::LogCapture log;
  FakeDownloads fake;
  auto [engine, results] = EngineChannel::make();
  auto [jobs, receiver] = ListJobChannel::make();
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(jobs.send(job(id)));
  jobs = ListJobChannel::Sender();  // closed: the thread ends once the three are done
  // The engine sender is copied into the thread. The null protector means keys, if there were any,
  // would be passed on as stored.
  std::thread worker(list_download_thread, std::move(receiver), engine,
                     ListWorker{fake.function(), nullptr});
  worker.join();

  EXPECT_FALSE(fake.overlapped);
  ASSERT_EQ(fake.limits.size(), 3U);
  for (const auto& [limit, timeout] : fake.limits) {
    EXPECT_EQ(limit, 16'777'216U);
    EXPECT_EQ(timeout, 60s);
  }
  auto messages = drain(results);
  ASSERT_EQ(messages.size(), 3U);
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (auto& m : messages) ids.push_back(std::get<ListResultMessage>(m).job.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  const auto& a = std::get<ListResultMessage>(messages[0]).outcome;
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (core::lists::ListDownload{200, "abc", "\"e1\"", std::nullopt}));
  // A 304 is a delivered outcome, not an error.
  EXPECT_EQ(std::get<ListResultMessage>(messages[1]).outcome->status, 304);
  const auto& c = std::get<ListResultMessage>(messages[2]).outcome;
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "HTTP 404");

  // Exactly one warning: the failed job c. The 304 for b must not cause one.
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"list download failed: HTTP 404 list=c"});
  // The process's filter is set once; a run of the whole binary may have set it to warnings.
  if (!logging::enabled(logging::Level::Info, kLogTarget)) return;
  const auto infos = log.infos();
  // Two lines for three jobs, since c was logged as a warning. The bytes are body lengths: 3 for
  // "abc", 0 for the 304. The time varies, so just the start of each line is compared.
  ASSERT_EQ(infos.size(), 2U);
  EXPECT_TRUE(infos[0].starts_with("list downloaded list=a status=200 bytes=3 ms=")) << infos[0];
  EXPECT_TRUE(infos[1].starts_with("list downloaded list=b status=304 bytes=0 ms=")) << infos[1];
}

// Sends three kinds of stored key through one worker: a properly protected one, a damaged one and
// one that was never protected.
TEST(ListWorker, StoredKeysAreUnprotectedAndOneThatCannotBeCountsAsMissing) {
  testing::LogCapture log;
  core::testing::TempDir dir("kesp-workers-");
  auto keys = std::make_shared<const core::store::KeyProtector>(dir.path());
  const std::string stored = keys->protect("s3cret-key").value();
  // A protected value that cannot be read back here (cut short, as a damaged state file holds
  // it; a value from another machine is refused the same way).
  const std::string whole = keys->protect("other-key").value();
  // Dropping the last 4 characters leaves a value that still comes from protect() but no longer
  // reads back.
  const std::string foreign = whole.substr(0, whole.size() - 4);

  FakeDownloads fake;
  auto [engine, results] = EngineChannel::make();
  auto [jobs, receiver] = ListJobChannel::make();
  ASSERT_TRUE(jobs.send(job("a", stored)));
  // The id matters here, because the expected message names this source and the command that sets
  // its key.
  ListJob bazaar = job("malwarebazaar", foreign);
  bazaar.url = "https://mb-api.abuse.ch/v2/files/exports/{auth_key}/recent.csv";
  ASSERT_TRUE(jobs.send(bazaar));
  // A value that protect() did not make is expected to reach the downloader unchanged.
  ASSERT_TRUE(jobs.send(job("c", "plain-from-before")));
  jobs = ListJobChannel::Sender();
  std::thread worker(list_download_thread, std::move(receiver), engine,
                     ListWorker{fake.function(), keys});
  worker.join();

  // Two calls for three jobs: the damaged key stops its job before the downloader is reached, and
  // the worker carries on with the next one.
  ASSERT_EQ(fake.calls.size(), 2U) << "nothing is sent for a key that cannot be read";
  EXPECT_EQ(fake.calls[0].auth_key, "s3cret-key");
  EXPECT_EQ(fake.calls[1].auth_key, "plain-from-before");
  auto messages = drain(results);
  // The refused job still gets its message, in its place between the other two, so the engine
  // hears about every job it handed out.
  ASSERT_EQ(messages.size(), 3U);
  auto& refused = std::get<ListResultMessage>(messages[1]);
  EXPECT_EQ(refused.job.auth_key, foreign) << "the job goes back as it was handed out";
  ASSERT_FALSE(refused.outcome);
  EXPECT_EQ(refused.outcome.error().message,
            "this source needs an abuse.ch Auth-Key (free at https://auth.abuse.ch/); set it with: "
            "kesp lists configure malwarebazaar --auth-key <key>");
  // Neither readable key may show up in the log, whether the job succeeded or failed.
  for (const auto& line : log.infos()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  for (const auto& line : log.warnings()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("other-key"), std::string::npos) << line;
  }
}

// The job sender stays open throughout, so a closed job channel cannot be what ends the thread.
// The refused result has to.
TEST(ListWorker, EndsWhenTheEngineNoLongerTakesResults) {
  FakeDownloads fake;
  auto [engine, results] = EngineChannel::make();
  auto [jobs, receiver] = ListJobChannel::make();
  ASSERT_TRUE(jobs.send(job("a")));
  ASSERT_TRUE(jobs.send(job("b")));
  { EngineReceiver gone = std::move(results); }
  std::thread worker(list_download_thread, std::move(receiver), engine,
                     ListWorker{fake.function(), nullptr});
  worker.join();  // would hang if the worker waited for more jobs
  // Job a is downloaded before its send fails. Job b was already queued but is never started.
  EXPECT_EQ(fake.calls.size(), 1U);
  EXPECT_FALSE(jobs.send(job("c"))) << "its job channel is closed with it";
}

// Covers a batch of two, an empty batch and the end of the channel in one run.
TEST(HashWorker, BatchesComeBackInOrderAnEmptyOneEmptyAndItEndsWithItsChannel) {
  testing::LogCapture log;
  auto [engine, results] = EngineChannel::make();
  auto [jobs, receiver] = HashJobChannel::make();
  ASSERT_TRUE(jobs.send({HashJob{"C:\\a.exe", std::nullopt}, HashJob{"C:\\b.exe", std::nullopt}}));
  ASSERT_TRUE(jobs.send({}));
  jobs = HashJobChannel::Sender();
  // Filled on the worker thread without a lock. Reading it is sound because the join comes first.
  std::vector<std::string> seen;
  std::thread worker(hash_check_thread, std::move(receiver), engine, [&seen](const HashJob& j) {
    seen.push_back(j.path);
    HashResult r;
    r.path = j.path;
    // Index 3 of C:\a.exe is the letter after the backslash, so the first file gets 64 times 'a'
    // and the second 64 times 'b'. A mix-up of results would show.
    r.sha256 = std::string(64, j.path[3]);
    return r;
  });
  worker.join();

  EXPECT_EQ(seen, (std::vector<std::string>{"C:\\a.exe", "C:\\b.exe"}));
  auto messages = drain(results);
  ASSERT_EQ(messages.size(), 2U);
  const auto& first = std::get<HashResultMessage>(messages[0]).results;
  ASSERT_EQ(first.size(), 2U);
  EXPECT_EQ(first[0].path, "C:\\a.exe");
  EXPECT_EQ(first[1].sha256, std::string(64, 'b'));
  // The empty batch produced a message of its own with no results in it, rather than being
  // skipped.
  EXPECT_TRUE(std::get<HashResultMessage>(messages[1]).results.empty());
  EXPECT_TRUE(log.infos().empty());
  EXPECT_TRUE(log.warnings().empty());
}

// Empty batches are enough here, because each one leads to a send, and the first send already
// fails.
TEST(HashWorker, EndsWhenTheEngineNoLongerTakesResults) {
  auto [engine, results] = EngineChannel::make();
  auto [jobs, receiver] = HashJobChannel::make();
  ASSERT_TRUE(jobs.send({}));
  ASSERT_TRUE(jobs.send({}));
  { EngineReceiver gone = std::move(results); }
  std::thread worker(hash_check_thread, std::move(receiver), engine,
                     [](const HashJob&) { return HashResult{}; });
  worker.join();  // would hang if the worker waited for more batches
  // The worker's receiver is gone once its thread has ended, so the still open sender is refused.
  EXPECT_FALSE(jobs.send({}));
}

}  // namespace
}  // namespace kesp::service::app
