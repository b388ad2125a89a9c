#pragma once

// What reaches the engine thread from other threads, the channel that carries it, and the
// engine thread's start report.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/api/envelope.hpp"
#include "core/dispatch/session.hpp"
#include "core/lists/jobs.hpp"

namespace kesp::core::dispatch {
struct PublishedFacts;
}

namespace kesp::service {

// An error of the host with the chain of what caused it, printed as "message: cause: cause".
struct RunError {
  std::string message;
  std::vector<std::string> causes;

  RunError() = default;
  explicit RunError(std::string m, std::vector<std::string> c = {})
      : message(std::move(m)), causes(std::move(c)) {}

  [[nodiscard]] std::string text() const {
    std::string out = message;
    for (const auto& c : causes) out += ": " + c;
    return out;
  }
};

// The reply pair of one request: the session as the dispatcher left it, and the response.
using ReplySender = std::function<void(core::dispatch::Session, core::api::RpcResponse)>;

struct RequestMessage {
  core::dispatch::Session session;
  std::unique_ptr<core::api::RpcRequest> request;
  // Called at most once, on the engine thread. Dropped unanswered when the engine ends first.
  ReplySender reply;
};

// A program file that appeared or went under a watched folder.
struct FileChange {
  enum class Kind : std::uint8_t { Created, Removed };
  Kind kind = Kind::Created;
  std::string path;

  // As the engine thread's log shows it: Created("C:\\Tools\\a.exe").
  [[nodiscard]] std::string debug_text() const;

  friend bool operator==(const FileChange&, const FileChange&) = default;
};

// One debounced batch of the file watcher, in the order it was built.
struct FileChangesMessage {
  std::vector<FileChange> changes;
};

// Asks for a new match of every wildcard against the program files (the watcher lost events).
struct RescanMessage {};

// One finished list download, its job as it was handed out.
struct ListResultMessage {
  core::lists::ListJob job;
  core::lists::DownloadOutcome outcome;
};

// The outcomes of one hash batch, in the order of its jobs.
struct HashResultMessage {
  std::vector<core::lists::HashResult> results;
};

// Sent by the application run when it stops; the engine thread leaves its loop on it.
struct ShutdownMessage {};

// Wakes the engine thread once a write group's save, made on a thread of its own, is through.
struct SaveDoneMessage {};

using EngineMessage =
    std::variant<RequestMessage, FileChangesMessage, RescanMessage, ListResultMessage,
                 HashResultMessage, ShutdownMessage, SaveDoneMessage>;

// The facts `hello` and `status` are answered from on the connections' threads: the engine
// thread publishes them after its changes, only ever from what it shows (saved state).
class FactsBoard {
 public:
  void publish(std::shared_ptr<const core::dispatch::PublishedFacts> facts) {
    std::lock_guard lock(mutex_);
    facts_.swap(facts);
  }
  // None until the engine published once.
  [[nodiscard]] std::shared_ptr<const core::dispatch::PublishedFacts> latest() const {
    std::lock_guard lock(mutex_);
    return facts_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const core::dispatch::PublishedFacts> facts_;
};

// The engine thread's one answer at the end of its start-up.
using StartReport = std::expected<void, RunError>;

// An unbounded first-in-first-out channel with any number of senders and one receiver. A send
// never waits; it fails only once the receiver is gone. Items still queued when the receiver
// goes are dropped, outside the lock.
template <class T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : shared_(o.shared_) { attach(); }
    Sender(Sender&& o) noexcept : shared_(std::move(o.shared_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(shared_, o.shared_);
      return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone; the item is then dropped.
    bool send(T item) const {
      if (!shared_) return false;
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_alive) return false;
        shared_->queue.push_back(std::move(item));
      }
      shared_->ready.notify_one();
      return true;
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<Shared> s) : shared_(std::move(s)) { attach(); }
    void attach() {
      if (!shared_) return;
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
    void detach() {
      if (!shared_) return;
      bool last = false;
      {
        std::lock_guard lock(shared_->mutex);
        last = --shared_->senders == 0;
      }
      if (last) shared_->ready.notify_all();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  struct Timeout {};
  struct Closed {};  // every sender is gone and nothing is queued
  using Received = std::variant<T, Timeout, Closed>;

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    Received receive_for(std::chrono::nanoseconds timeout) {
      std::unique_lock lock(shared_->mutex);
      const bool woke = shared_->ready.wait_for(
          lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
      if (!shared_->queue.empty()) {
        T item = std::move(shared_->queue.front());
        shared_->queue.pop_front();
        return Received(std::in_place_index<0>, std::move(item));
      }
      if (woke) return Closed{};
      return Timeout{};
    }

    // Waits for the next item; none once every sender is gone and nothing is queued.
    std::optional<T> receive() {
      std::unique_lock lock(shared_->mutex);
      shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
      if (shared_->queue.empty()) return std::nullopt;
      std::optional<T> item(std::move(shared_->queue.front()));
      shared_->queue.pop_front();
      return item;
    }

    // How many items wait now.
    [[nodiscard]] std::size_t queued() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->queue.size();
    }

    // One more sender of this channel.
    [[nodiscard]] Sender sender() const { return Sender(shared_); }

    // The next queued item, without waiting.
    std::optional<T> try_receive() {
      std::lock_guard lock(shared_->mutex);
      if (shared_->queue.empty()) return std::nullopt;
      std::optional<T> item(std::move(shared_->queue.front()));
      shared_->queue.pop_front();
      return item;
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
    void close() {
      if (!shared_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        dropped.swap(shared_->queue);
      }
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    Sender sender(shared);
    return {std::move(sender), Receiver(std::move(shared))};
  }
};

using EngineChannel = Channel<EngineMessage>;
using EngineSender = EngineChannel::Sender;
using EngineReceiver = EngineChannel::Receiver;

// The job channels of the download and hashing threads; the engine thread holds the senders.
using ListJobChannel = Channel<core::lists::ListJob>;
using HashJobChannel = Channel<std::vector<core::lists::HashJob>>;

}  // namespace kesp::service
