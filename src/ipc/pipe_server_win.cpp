#include <windows.h>
// after windows.h
#include <sddl.h>

#include <asio.hpp>
#include <atomic>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/os/elevation.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "ipc/pipe_name.hpp"
#include "ipc/pipe_server.hpp"

namespace kesp::ipc {

namespace {

using core::text::format;

// Network logons denied; LocalSystem and Administrators all access; interactive users read and
// write but not FILE_CREATE_PIPE_INSTANCE (0x4), so they cannot put up an instance of their own.
constexpr const wchar_t* kServiceSddl =
    L"D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";
constexpr DWORD kBufferBytes = 65536;

core::api::KespError io_error(std::string text) {
  return core::api::KespError(core::api::ErrorCode::Internal, std::move(text));
}

std::string win_text(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category()).message();
}

// One new instance; the first one fails when any instance of the name exists anywhere.
std::expected<HANDLE, std::string> create_instance(const std::wstring& path, bool secure,
                                                   bool first, std::size_t max_instances) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{};
  if (secure) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceSddl, SDDL_REVISION_1, &sd,
                                                              nullptr))
      return std::unexpected("invalid SDDL: " + win_text(GetLastError()));
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = FALSE;
  }
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  const DWORD instances =
      static_cast<DWORD>(max_instances < kMaxPipeInstances ? max_instances : kMaxPipeInstances);
  HANDLE h =
      CreateNamedPipeW(path.c_str(), open_mode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       instances, kBufferBytes, kBufferBytes, 0, secure ? &sa : nullptr);
  const DWORD err = GetLastError();
  if (sd != nullptr) LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win_text(err));
  return h;
}

// The caller as its token says, read through the process handle opened right at connect.
CallerInfo caller_of(HANDLE pipe, bool trust) {
  CallerInfo caller;
  ULONG pid = 0;
  if (GetNamedPipeClientProcessId(pipe, &pid)) caller.pid = static_cast<std::uint32_t>(pid);
  bool elevated = false;
  if (caller.pid) elevated = core::os::process_elevated(static_cast<std::uint32_t>(pid));
  caller.elevated = trust || elevated;
  return caller;
}

}  // namespace

struct PipeServer::Impl {
  struct Hub {
    std::mutex mutex;
    bool alive = true;
  };

  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    Connection(Impl& server, asio::windows::stream_handle pipe, std::uint64_t id)
        : server_(server),
          pipe_(std::move(pipe)),
          strand_(asio::make_strand(server.io)),
          reader_(server.options.message_limit),
          id_(id) {}

    // Everything of a connection runs on its strand, its start included.
    void start(const CallerInfo& caller) {
      asio::post(strand_, [self = shared_from_this(), caller] {
        if (self->closed_) return;
        self->handler_ = self->server_.sink->connect(caller);
        self->read_more();
      });
    }

    void close() {
      asio::post(strand_, [self = shared_from_this()] { self->finish({}); });
    }

   private:
    void read_more() {
      if (pending_ > 0) {
        process();
        return;
      }
      pipe_.async_read_some(asio::buffer(buffer_),
                            asio::bind_executor(strand_, [self = shared_from_this()](
                                                             std::error_code ec, std::size_t n) {
                              self->on_read(ec, n);
                            }));
    }

    void on_read(std::error_code ec, std::size_t n) {
      if (closed_) return;
      // The client closed its end: the end of the stream.
      if (ec == asio::error::eof || ec.value() == ERROR_BROKEN_PIPE ||
          ec.value() == ERROR_PIPE_NOT_CONNECTED) {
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
          handle(std::move(*step->message));
          return;
        }
      }
      read_more();
    }

    void handle(std::string message) {
      auto request = RpcRequest::from_json(message);
      if (!request) {
        write(RpcResponse::parse_error(request.error().message));
        return;
      }
      // The reply holds neither the connection nor the runtime: an engine may keep it past both.
      std::weak_ptr<Connection> weak = shared_from_this();
      auto hub = server_.hub;
      Reply reply([weak, hub](std::optional<RpcResponse> response) {
        std::lock_guard lock(hub->mutex);
        if (!hub->alive) return;
        auto conn = weak.lock();
        if (!conn) return;
        asio::post(conn->strand_, [weak, response = std::move(response)]() mutable {
          auto self = weak.lock();
          if (!self || self->closed_) return;
          if (!response) {
            self->finish({});
            return;
          }
          self->write(std::move(*response));
        });
      });
      handler_->submit(std::move(*request), std::move(reply));
    }

    void write(const RpcResponse& response) {
      out_ = response_line(response);
      asio::async_write(pipe_, asio::buffer(out_),
                        asio::bind_executor(
                            strand_, [self = shared_from_this()](std::error_code ec, std::size_t) {
                              if (self->closed_) return;
                              if (ec) {
                                self->finish(ec.message());
                                return;
                              }
                              FlushFileBuffers(self->pipe_.native_handle());
                              self->read_more();
                            }));
    }

    void finish(const std::string& error) {
      if (closed_) return;
      closed_ = true;
      DisconnectNamedPipe(pipe_.native_handle());
      std::error_code ignored;
      pipe_.close(ignored);
      if (!error.empty() && server_.options.on_connection_error)
        server_.options.on_connection_error(error);
      handler_.reset();
      server_.forget(id_);
    }

    Impl& server_;
    asio::windows::stream_handle pipe_;
    asio::strand<asio::io_context::executor_type> strand_;
    FrameReader reader_;
    std::array<char, kReadBufferBytes> buffer_{};
    std::size_t start_ = 0;
    std::size_t pending_ = 0;
    std::string out_;
    std::unique_ptr<ConnectionHandler> handler_;
    std::uint64_t id_;
    bool closed_ = false;
  };

  Impl(std::wstring p, std::string shown, PipeServerOptions o)
      : wide_path(std::move(p)), path(std::move(shown)), options(std::move(o)) {}

  // The waiting instance: the one that the next client connects to.
  std::expected<void, std::string> ensure_waiting() {
    if (waiting) return {};
    auto h = create_instance(wide_path, options.secure, false, options.max_instances);
    if (!h) return std::unexpected(h.error());
    waiting.emplace(io, *h);
    return {};
  }

  void accept_next() {
    if (!accepting) return;
    if (auto st = ensure_waiting(); !st) {
      retry_later(st.error());
      return;
    }
    HANDLE h = waiting->native_handle();
    asio::windows::overlapped_ptr op(
        io, asio::bind_executor(
                accept_strand, [this](std::error_code ec, std::size_t) { on_connect(ec, false); }));
    if (ConnectNamedPipe(h, op.get())) {
      op.complete(std::error_code(), 0);
      return;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) {
      op.release();
    } else if (err == ERROR_PIPE_CONNECTED) {
      op.complete(std::error_code(), 0);  // connected before the wait began
    } else if (err == ERROR_NO_DATA) {
      // A client that connected and left already: a finished client, not a failure.
      op.complete(std::error_code(), 0);
      gone_already = true;
    } else {
      op.complete(std::error_code(static_cast<int>(err), std::system_category()), 0);
    }
  }

  void retry_later(const std::string& error) {
    if (options.on_accept_error) options.on_accept_error(error);
    retry_timer.expires_after(options.accept_retry);
    retry_timer.async_wait(asio::bind_executor(accept_strand, [this](std::error_code ec) {
      if (!ec && accepting) accept_next();
    }));
  }

  void on_connect(std::error_code ec, bool) {
    if (!accepting) return;
    const bool left = std::exchange(gone_already, false);
    std::optional<asio::windows::stream_handle> connected = std::move(waiting);
    waiting.reset();
    if (ec) {
      std::error_code ignored;
      if (connected) connected->close(ignored);
      retry_later(ec.message());
      return;
    }
    // The next instance exists before this one can be closed, so the name is never free for
    // another process to take.
    const bool full = connection_count() + 2 > options.max_instances;
    auto next =
        full ? std::expected<void, std::string>(std::unexpected("all pipe instances are busy"))
             : ensure_waiting();
    if (!next || left) {
      std::error_code ignored;
      DisconnectNamedPipe(connected->native_handle());
      connected->close(ignored);
      if (!next) {
        retry_later(next.error());
        return;
      }
      accept_next();
      return;
    }
    const CallerInfo caller = caller_of(connected->native_handle(), options.trust_admin);
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard lock(connections_mutex);
      const std::uint64_t id = next_id++;
      conn = std::make_shared<Connection>(*this, std::move(*connected), id);
      connections.emplace(id, conn);
    }
    conn->start(caller);
    accept_next();
  }

  void forget(std::uint64_t id) {
    std::lock_guard lock(connections_mutex);
    connections.erase(id);
  }

  std::size_t connection_count() {
    std::lock_guard lock(connections_mutex);
    return connections.size();
  }

  void close_waiting() {
    asio::post(accept_strand, [this] {
      accepting = false;
      std::error_code ignored;
      retry_timer.cancel(ignored);
      if (waiting) waiting->close(ignored);
      waiting.reset();
    });
  }

  std::wstring wide_path;
  std::string path;
  PipeServerOptions options;
  asio::io_context io{2};
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
  std::optional<asio::windows::stream_handle> waiting;
  bool gone_already = false;
  asio::steady_timer retry_timer{io};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  RequestSink* sink = nullptr;
  std::atomic<bool> accepting{false};
  std::mutex connections_mutex;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t next_id = 0;
  bool stopped = false;
};

PipeServer::PipeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeServer::~PipeServer() { stop(); }

core::Result<std::unique_ptr<PipeServer>> PipeServer::bind(std::string_view name,
                                                           PipeServerOptions options) {
  auto path = server_pipe_path(name);
  if (!path) return std::unexpected(path.error());
  const std::wstring wide = core::text::widen(*path);
  auto first = create_instance(wide, options.secure, true, options.max_instances);
  if (!first) return core::err(io_error(first.error()));
  auto impl = std::make_unique<Impl>(wide, *path, std::move(options));
  impl->waiting.emplace(impl->io, *first);
  return std::unique_ptr<PipeServer>(new PipeServer(std::move(impl)));
}

core::Status PipeServer::start(RequestSink& sink) {
  Impl& s = *impl_;
  if (s.sink != nullptr || s.stopped)
    return core::err(io_error("the pipe server was started before"));
  s.sink = &sink;
  s.accepting = true;
  s.work.emplace(s.io.get_executor());
  try {
    for (int i = 0; i < 2; ++i) s.threads.emplace_back([&s] { s.io.run(); });
  } catch (const std::system_error& e) {
    s.work.reset();
    s.io.stop();
    for (auto& t : s.threads) t.join();
    s.threads.clear();
    return core::err(io_error(e.what()));
  }
  asio::post(s.accept_strand, [&s] { s.accept_next(); });
  return {};
}

void PipeServer::stop_accepting() { impl_->close_waiting(); }

void PipeServer::stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  {
    std::lock_guard lock(s.hub->mutex);
    s.hub->alive = false;
  }
  if (!s.threads.empty()) {
    s.close_waiting();
    std::vector<std::shared_ptr<Impl::Connection>> open;
    {
      std::lock_guard lock(s.connections_mutex);
      for (auto& [id, c] : s.connections) open.push_back(c);
    }
    for (auto& c : open) c->close();
    s.work.reset();
    for (auto& t : s.threads) t.join();
    s.threads.clear();
  } else if (s.waiting) {
    std::error_code ignored;
    s.waiting->close(ignored);
    s.waiting.reset();
  }
  std::lock_guard lock(s.connections_mutex);
  s.connections.clear();
}

const std::string& PipeServer::path() const { return impl_->path; }

std::size_t PipeServer::connection_count() const { return impl_->connection_count(); }

}  // namespace kesp::ipc
