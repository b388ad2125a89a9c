#pragma once

// The threads that take the slow work off the engine thread: `kesp-lists` downloads filter
// lists, `kesp-hashes` hashes program files. Each waits on its own job channel, does one job or
// batch at a time and sends the outcome to the engine thread; neither touches the engine. Each
// ends when its job channel closes or the engine thread no longer takes its results.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/lists/jobs.hpp"
#include "service/engine_messages.hpp"
#include "windows/http/http.hpp"

namespace kesp::core::store {
class KeyProtector;
}

namespace kesp::service::app {

inline constexpr std::uint64_t kListBodyLimit = 16'777'216;
inline constexpr std::chrono::milliseconds kListTimeout{60'000};

using DownloadFunction = std::function<std::expected<windows::http::DownloadResponse, std::string>(
    const windows::http::DownloadJob&, std::uint64_t, std::chrono::milliseconds)>;
using HashFunction = std::function<core::lists::HashResult(const core::lists::HashJob&)>;

// What the list thread needs besides its channels.
struct ListWorker {
  DownloadFunction download;
  // Unprotects the stored keys just before a request; none when keys are stored plain (no data
  // directory).
  std::shared_ptr<const core::store::KeyProtector> keys;
};

// The body of `kesp-lists`: each job downloaded in turn with a 16 MiB limit and 60 s, logged as
// "list downloaded" or "list download failed: {}", and sent back as one ListResultMessage. A
// key that cannot be unprotected is not sent anywhere: the job's outcome is the key message.
void list_download_thread(ListJobChannel::Receiver jobs, EngineSender engine, ListWorker worker);

// The body of `kesp-hashes`: each batch hashed file by file, its outcomes in the batch's order
// sent back as one HashResultMessage. Writes no log lines.
void hash_check_thread(HashJobChannel::Receiver jobs, EngineSender engine, HashFunction hash);

// Spawn the named threads, not to be joined. A thread that cannot be spawned is logged ("cannot
// start the list downloader: {}", "cannot start the hash checker: {}") and its sender leads
// nowhere.
[[nodiscard]] ListJobChannel::Sender start_list_thread(EngineSender engine, ListWorker worker);
[[nodiscard]] HashJobChannel::Sender start_hash_thread(EngineSender engine, HashFunction hash);

}  // namespace kesp::service::app
