/*
 * Runs list downloads and file hashing on two detached threads, each fed by a channel and
 * answering through the engine's channel. A start function makes the job channel, moves the
 * receiving end into the new thread and hands the sending end to the caller. The thread then
 * loops, taking a job, doing it and sending the result, until either channel is closed. The loops
 * run inside a guard that logs exceptions, so a failing worker does not take the process down. The
 * two threads share no state here.
 */
#include "service/workers.hpp"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/lists/builtin_sources.hpp"
#include "core/store/key_protection.hpp"
#include "service/app.hpp"
#include "service/engine_thread.hpp"
#include "service/logging.hpp"

namespace kesp::service::app {

namespace {

using core::api::ErrorCode;
using core::api::KespError;
using logging::Level;
using steady = std::chrono::steady_clock;

// Failures come back as an error outcome, so the loop has something to send for every job. The
// HTTP status is passed on unjudged: a 304 with an empty body is a success here.
core::lists::DownloadOutcome download_one(const core::lists::ListJob& job,
                                          const ListWorker& worker) {
  windows::http::DownloadJob request{job.url, job.etag, job.last_modified, std::nullopt};
  if (job.auth_key) {
    // The readable key goes into the request alone. The job keeps its stored form, which is what
    // travels back to the engine. Without a protector the stored value is used as it is.
    request.auth_key = worker.keys ? worker.keys->unprotect(*job.auth_key) : job.auth_key;
    // A key this service cannot read back is no key: the list asks for one as if it had none.
    if (!request.auth_key)
      return core::err(ErrorCode::Internal, core::lists::key_message(job.id, job.url));
  }
  auto response = worker.download(request, kListBodyLimit, kListTimeout);
  if (!response) return core::err(ErrorCode::Internal, std::move(response.error()));
  return core::lists::ListDownload{response->status, std::move(response->body),
                                   std::move(response->etag), std::move(response->last_modified)};
}

// Whole milliseconds, rounded down: 1999 microseconds give "1".
std::string elapsed_ms(steady::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start);
  return std::to_string(ms.count() < 0 ? 0 : ms.count());
}

void run_list_worker(ListJobChannel::Receiver& jobs, const EngineSender& engine,
                     const ListWorker& worker) {
  while (auto job = jobs.receive()) {
    const auto start = steady::now();
    core::lists::DownloadOutcome outcome = download_one(*job, worker);
    if (outcome) {
      logging::log(Level::Info, kLogTarget, "list downloaded",
                   {{"list", job->id},
                    {"status", std::to_string(outcome->status)},
                    {"bytes", std::to_string(outcome->body.size())},
                    {"ms", elapsed_ms(start)}});
    } else {
      logging::log(Level::Warn, kLogTarget, "list download failed: " + outcome.error().message,
                   {{"list", job->id}});
    }
    // The job is moved away here, so the log calls that read job->id must come first. A refused
    // send means the engine has stopped receiving, and the remaining jobs are left undone.
    if (!engine.send(ListResultMessage{std::move(*job), std::move(outcome)})) return;
  }
}

// Each batch gets one message, even an empty one, so the engine can match answers to batches by
// order.
void run_hash_worker(HashJobChannel::Receiver& jobs, const EngineSender& engine,
                     const HashFunction& hash) {
  while (auto batch = jobs.receive()) {
    std::vector<core::lists::HashResult> results;
    results.reserve(batch->size());
    for (const auto& job : *batch) results.push_back(hash(job));
    if (!engine.send(HashResultMessage{std::move(results)})) return;
  }
}

// A worker that fails unexpectedly ends as if its channel had closed; the engine goes on
// without it.
template <class Body>
void guarded(const char* what, Body&& body) {
  // An exception that left a thread's function would end the whole process through std::terminate.
  try {
    body();
  } catch (const std::exception& e) {
    logging::log(Level::Error, kLogTarget, std::string(what) + " failed: " + e.what());
  } catch (...) {
    logging::log(Level::Error, kLogTarget, std::string(what) + " failed");
  }
}

}  // namespace

// The receiver is taken by value and so dies with the thread's function. That closes the channel,
// and later sends by the engine fail instead of piling up.
void list_download_thread(ListJobChannel::Receiver jobs, EngineSender engine, ListWorker worker) {
  guarded("list downloader", [&] { run_list_worker(jobs, engine, worker); });
}

void hash_check_thread(HashJobChannel::Receiver jobs, EngineSender engine, HashFunction hash) {
  guarded("hash checker", [&] { run_hash_worker(jobs, engine, hash); });
}

ListJobChannel::Sender start_list_thread(EngineSender engine, ListWorker worker) {
  auto [sender, jobs] = ListJobChannel::make();
  try {
    // The thread is detached, so it must own all it uses: everything is moved into the closure.
    // The lambda is mutable so that these captures can be moved on into the body.
    std::thread([receiver = std::move(jobs), engine = std::move(engine),
                 worker = std::move(worker)]() mutable {
      name_current_thread("kesp-lists");
      list_download_thread(std::move(receiver), std::move(engine), std::move(worker));
    }).detach();
  } catch (const std::system_error& e) {
    logging::log(Level::Warn, kLogTarget,
                 "cannot start the list downloader: " + e.code().message());
    // A default-made sender has no channel behind it, so the caller gets a value of the usual type
    // and the service runs on without downloads.
    return {};
  }
  // The move is written out because a structured binding is not moved implicitly on return.
  return std::move(sender);
}

// Follows the same steps as start_list_thread(), including the empty sender when the thread cannot
// be started.
HashJobChannel::Sender start_hash_thread(EngineSender engine, HashFunction hash) {
  auto [sender, jobs] = HashJobChannel::make();
  try {
    std::thread([receiver = std::move(jobs), engine = std::move(engine),
                 hash = std::move(hash)]() mutable {
      name_current_thread("kesp-hashes");
      hash_check_thread(std::move(receiver), std::move(engine), std::move(hash));
    }).detach();
  } catch (const std::system_error& e) {
    logging::log(Level::Warn, kLogTarget, "cannot start the hash checker: " + e.code().message());
    return {};
  }
  return std::move(sender);
}

}  // namespace kesp::service::app
