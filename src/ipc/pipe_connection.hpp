#pragma once

// The pipe server's shared half: threads, connections, replies. It brings in Asio, so only the
// server's own .cpp files include it.

#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/api/envelope.hpp"
#include "core/api/error.hpp"
#include "core/api/request_sink.hpp"
#include "core/text/format.hpp"
#include "ipc/connection_quota.hpp"
#include "ipc/framing.hpp"
#include "ipc/pipe_server.hpp"

namespace kesp::ipc {

using PipeStrand = asio::strand<asio::io_context::executor_type>;

// The connections' threads, each running its own share of them; a named pipe's instances stay on
// the server's own threads, which then run them all.
#ifdef _WIN32
inline constexpr std::size_t kConnectionLanes = 0;
inline constexpr int kServerThreads = 2;
#else
inline constexpr std::size_t kConnectionLanes = 4;
inline constexpr int kServerThreads = 1;
#endif

inline core::api::KespError pipe_error(std::string text) {
  return core::api::KespError(core::api::ErrorCode::Internal, std::move(text));
}

// "10 s", "250 ms".
inline std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return core::text::format("{} s", wait.count() / 1000);
  return core::text::format("{} ms", wait.count());
}

// A connection as the server sees it: it only ever ends it.
class PipeLink {
 public:
  virtual ~PipeLink() = default;
  // Called on any thread; the connection ends on its own strand.
  virtual void close() = 0;
};

// Everything but the platform's accepting. The platform half (a Unix socket's acceptor, the
// waiting instance of a named pipe) derives from it and hands accepted streams to `add`.
struct PipeServer::Impl {
  // What a reply needs to reach its connection; outlives the server when an engine keeps a
  // reply, and then delivers nothing.
  struct Hub {
    // Replies hold it shared while they deliver, on many threads at once; stopping holds it
    // alone.
    std::shared_mutex mutex;
    bool alive = true;
    std::atomic<std::size_t> in_flight{0};  // requests submitted and not yet answered
  };

  Impl(std::string shown_path, PipeServerOptions server_options)
      : path(std::move(shown_path)),
        options(std::move(server_options)),
        quota_(QuotaLimits{options.max_instances, options.max_per_user, options.elevated_reserve}) {
  }
  virtual ~Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  core::Status start(RequestSink& request_sink);
  void stop();
  void stop_accepting();

  // Takes an accepted stream of `user` (the peer's uid here, the client's user SID on Windows)
  // when the instances and the user's share allow; otherwise closes it at once. `Stream` is one
  // of the platform's stream kinds (see PipeConnection). Called on the accept strand; a Full
  // verdict is the caller's to report.
  // `lane` is the context the stream was made on: one of `lanes` or, without one, `io`.
  template <class Stream>
  QuotaVerdict add(typename Stream::Handle handle, const CallerInfo& caller,
                   const std::string& user, asio::io_context* lane = nullptr);
  void forget(std::uint64_t id);
  std::size_t connection_count();
  // Reports `error`, then accepts again after a while.
  void retry_later(const std::string& error);

  // The platform half, called on the accept strand (`close_accept` also from `stop` when the
  // server never started).
  virtual void accept_next() = 0;
  virtual void close_accept() = 0;
  // After everything else has stopped: what holds the name.
  virtual void release() {}

  std::string path;
  PipeServerOptions options;
  // The contexts a platform half may make its streams on, one thread each, taken in turn. A
  // connection's stream, strand and timer share one: a request's read, its answer when the
  // connection's thread gives it (hello, status) and the next read follow each other on one
  // thread, with no hand-over to another one waiting in the scheduler. Nothing run here
  // blocks. Declared first, so that they go last.
  std::vector<std::unique_ptr<asio::io_context>> lanes = [] {
    std::vector<std::unique_ptr<asio::io_context>> made(kConnectionLanes);
    for (auto& lane : made) lane = std::make_unique<asio::io_context>(1);
    return made;
  }();
  asio::io_context& next_lane() { return *lanes[next_lane_++ % lanes.size()]; }
  // The accepting, and the connections a platform half makes on no lane.
  asio::io_context io{kServerThreads};
  PipeStrand accept_strand{asio::make_strand(io)};
  asio::steady_timer retry_timer{io};
  std::atomic<bool> accepting{false};
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  RequestSink* sink = nullptr;

 private:
  struct Held {
    std::shared_ptr<PipeLink> link;
    bool elevated = false;
    std::string user;
  };

  // Reports a refusal by the per-user limit or the reserve, at most once per interval.
  void report_refusal(QuotaVerdict verdict, const std::string& user);

  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::size_t next_lane_ = 0;  // the accept strand's own
  std::vector<std::thread> threads_;
  std::mutex connections_mutex_;
  std::map<std::uint64_t, Held> connections_;
  ConnectionQuota quota_;  // under connections_mutex_
  std::uint64_t next_id_ = 0;
  bool stopped_ = false;
  // The accept strand's own.
  std::optional<std::chrono::steady_clock::time_point> last_report_;
  std::size_t unreported_ = 0;
};

// One connection: reads requests one at a time, hands them to the sink's handler and writes the
// replies in request order. `Stream` says what differs between the platforms:
//   using Handle = …;                       an Asio stream (a socket, a pipe handle)
//   static bool ended(const std::error_code&);   the error a read reports when the client left
//   static void write_now(Handle&, const PipeStrand&, std::string_view line, Done done);
//       starts writing `line` on the replying thread without ever blocking it; `done(ec, sent)`
//       then runs on the given strand, `sent` being what the stream took
//   static void written(Handle&);           after a whole reply went out
//   static void shut(Handle&);              just before the handle closes
//   static void refuse(Handle&);            writes the busy notice, best effort and at once, to a
//                                           client that is not served, and closes the handle
template <class Stream>
class PipeConnection final : public PipeLink,
                             public std::enable_shared_from_this<PipeConnection<Stream>> {
 public:
  using Handle = typename Stream::Handle;

  PipeConnection(PipeServer::Impl& server, Handle handle, std::uint64_t id, asio::io_context& lane)
      : server_(server),
        handle_(std::move(handle)),
        strand_(asio::make_strand(lane)),
        hello_timer_(strand_),
        reader_(server.options.message_limit),
        id_(id) {}

  // Everything of a connection runs on its strand, its start included.
  void start(const CallerInfo& caller) {
    asio::post(strand_, [self = this->shared_from_this(), caller] {
      if (self->closed_) return;
      self->handler_ = self->server_.sink->connect(caller);
      self->hello_timer_.expires_after(self->server_.options.hello_timeout);
      self->hello_timer_.async_wait([self](std::error_code ec) {
        if (!ec) self->on_hello_due();
      });
      self->read_more();
    });
  }

  void close() override {
    asio::post(strand_, [self = this->shared_from_this()] { self->finish({}); });
  }

 private:
  // The time for hello is up. A request still being answered (it may be that hello) is let
  // finish first.
  void on_hello_due() {
    if (closed_) return;
    hello_due_ = true;
    if (!busy_) check_introduced();
  }

  // Whether the connection may go on: the client has introduced itself, or its time is not up.
  bool check_introduced() {
    if (introduced_) return true;
    if (handler_ && handler_->introduced()) {
      introduced_ = true;
      hello_timer_.cancel();
      return true;
    }
    if (!hello_due_) return true;
    finish(core::text::format("no hello within {}", wait_text(server_.options.hello_timeout)));
    return false;
  }

  void read_more() {
    busy_ = false;
    if (!check_introduced()) return;
    if (pending_ > 0) {
      process();
      return;
    }
    handle_.async_read_some(asio::buffer(buffer_),
                            asio::bind_executor(strand_, [self = this->shared_from_this()](
                                                             std::error_code ec, std::size_t n) {
                              self->on_read(ec, n);
                            }));
  }

  void on_read(std::error_code ec, std::size_t n) {
    if (closed_) return;
    if (Stream::ended(ec)) {
      auto end = reader_.end_of_stream();
      finish(end ? std::string() : end.error().message);
      return;
    }
    if (ec) {
      finish(ec.message());
      return;
    }
    start_ = 0;
    pending_ = n;
    process();
  }

  void process() {
    while (pending_ > 0) {
      auto step = reader_.feed(std::string_view(buffer_.data() + start_, pending_));
      if (!step) {
        finish(step.error().message);
        return;
      }
      start_ += step->consumed;
      pending_ -= step->consumed;
      if (step->message) {
        handle(*step->message);
        return;
      }
    }
    read_more();
  }

  void handle(const std::string& message) {
    busy_ = true;
    auto request = RpcRequest::from_json(message);
    if (!request) {
      write(RpcResponse::parse_error(request.error().message));
      return;
    }
    // The reply holds neither the connection nor the runtime: an engine may keep it past both.
    std::weak_ptr<PipeConnection> weak = this->shared_from_this();
    auto server_hub = server_.hub;
    Reply reply([weak, server_hub](std::optional<RpcResponse> response) {
      const bool alone = server_hub->in_flight.fetch_sub(1) == 1;
      std::shared_lock lock(server_hub->mutex);
      if (!server_hub->alive) return;
      if (auto conn = weak.lock()) conn->deliver(std::move(response), alone);
    });
    server_hub->in_flight.fetch_add(1);
    handler_->submit(std::move(*request), std::move(reply));
  }

  // Called on the replying thread (the engine's), under the hub's lock so the runtime is still
  // there. When no other request waits, the replying thread has nothing better to do than to
  // start the write itself, which spares the client the hop to a server thread; under load the
  // strand writes, so the replying thread can go on to the next request. Neither a read nor a
  // write is pending meanwhile (one request at a time), so `out_` is free and only `finish` can
  // race the direct write: the handle's lock keeps them apart.
  void deliver(std::optional<RpcResponse> response, bool write_here) {
    if (!response) {
      // The engine is gone: no reply, nothing logged.
      close();
      return;
    }
    // A reply given on the connection's own thread (hello, status) goes out from there too.
    if (!write_here && !strand_.running_in_this_thread()) {
      asio::post(strand_, [self = this->shared_from_this(), r = std::move(*response)] {
        if (!self->closed_) self->write(r);
      });
      return;
    }
    out_ = response_line(*response);
    std::lock_guard lock(handle_mutex_);
    if (handle_closed_) return;
    Stream::write_now(handle_, strand_, out_,
                      [self = this->shared_from_this()](std::error_code ec, std::size_t sent) {
                        self->on_written_now(ec, sent);
                      });
  }

  void on_written_now(std::error_code ec, std::size_t sent) {
    if (closed_) return;
    if (ec) {
      finish(ec.message());
    } else if (sent >= out_.size()) {
      Stream::written(handle_);
      read_more();
    } else {
      out_.erase(0, sent);
      write_out();
    }
  }

  void write(const RpcResponse& response) {
    out_ = response_line(response);
    write_out();
  }

  void write_out() {
    asio::async_write(handle_, asio::buffer(out_),
                      asio::bind_executor(strand_, [self = this->shared_from_this()](
                                                       std::error_code ec, std::size_t) {
                        if (self->closed_) return;
                        if (ec) {
                          self->finish(ec.message());
                          return;
                        }
                        Stream::written(self->handle_);
                        self->read_more();
                      }));
  }

  void finish(const std::string& error) {
    if (closed_) return;
    closed_ = true;
    hello_timer_.cancel();
    {
      std::lock_guard lock(handle_mutex_);
      handle_closed_ = true;
      Stream::shut(handle_);
      std::error_code ignored;
      handle_.close(ignored);
    }
    if (!error.empty() && server_.options.on_connection_error)
      server_.options.on_connection_error(error);
    handler_.reset();
    server_.forget(id_);
  }

  PipeServer::Impl& server_;
  Handle handle_;
  PipeStrand strand_;
  asio::steady_timer hello_timer_;
  FrameReader reader_;
  std::array<char, kReadBufferBytes> buffer_{};
  std::size_t start_ = 0;
  std::size_t pending_ = 0;
  std::string out_;
  std::unique_ptr<ConnectionHandler> handler_;
  std::uint64_t id_;
  bool closed_ = false;  // the strand's own view
  bool busy_ = false;    // a request is being answered: read, handed on, its reply written
  bool hello_due_ = false;
  bool introduced_ = false;
  // Guards the handle between `deliver` and `finish`.
  std::mutex handle_mutex_;
  bool handle_closed_ = false;
};

template <class Stream>
QuotaVerdict PipeServer::Impl::add(typename Stream::Handle handle, const CallerInfo& caller,
                                   const std::string& user, asio::io_context* lane) {
  QuotaVerdict verdict = QuotaVerdict::Admitted;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(connections_mutex_);
    verdict = quota_.admit(caller.elevated, user);
    if (verdict == QuotaVerdict::Admitted) id = next_id_++;
  }
  if (verdict != QuotaVerdict::Admitted) {
    // As a client of a pipe with no free instance: its connection ends before it is served, and
    // it tries again a little later.
    Stream::refuse(handle);
    if (verdict != QuotaVerdict::Full) report_refusal(verdict, user);
    return verdict;
  }
  auto conn = std::make_shared<PipeConnection<Stream>>(*this, std::move(handle), id,
                                                       lane != nullptr ? *lane : io);
  {
    std::lock_guard lock(connections_mutex_);
    connections_.emplace(id, Held{conn, caller.elevated, user});
  }
  conn->start(caller);
  return verdict;
}

}  // namespace kesp::ipc
