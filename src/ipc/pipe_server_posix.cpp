// Asio's scheduler trips g++'s flow analysis once inlined here; the warning is about its code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text/format.hpp"
#include "ipc/pipe_name.hpp"
#include "ipc/pipe_server.hpp"

namespace kesp::ipc {

namespace {

using local = asio::local::stream_protocol;
using core::text::format;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

core::api::KespError io_error(std::string text) {
  return core::api::KespError(core::api::ErrorCode::Internal, std::move(text));
}

// The socket's folder must be ours and closed to others, so nobody else can put a socket of
// their own in our place. A link is never followed.
core::Status prepare_dir(const std::string& dir, bool secure) {
  const mode_t mode = secure ? 0755 : 0700;
  std::error_code ec;
  const std::filesystem::path p(dir);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (::mkdir(dir.c_str(), mode) == 0) {
    if (::chmod(dir.c_str(), mode) != 0)
      return core::err(
          io_error(format("cannot set the rights of '{}': {}", dir, errno_text(errno))));
  } else if (errno != EEXIST) {
    return core::err(io_error(format("cannot create '{}': {}", dir, errno_text(errno))));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return core::err(io_error(format("cannot read '{}': {}", dir, errno_text(errno))));
  if (!S_ISDIR(st.st_mode))
    return core::err(io_error(format("unsafe pipe folder '{}': not a folder", dir)));
  if (st.st_uid != ::geteuid())
    return core::err(io_error(format("unsafe pipe folder '{}': owned by another user", dir)));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return core::err(io_error(format("unsafe pipe folder '{}': writable by others", dir)));
  return {};
}

// Holds the name for the server's life: the first-instance rule, also between two servers that
// start at the same moment. Names never begin with '.', so ".NAME.lock" is nobody's socket.
core::Result<int> lock_name(const std::string& dir, std::string_view name) {
  const std::string path = format("{}/.{}.lock", dir, name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::err(io_error(format("cannot open '{}': {}", path, errno_text(errno))));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return core::err(io_error(format("pipe '{}' is already in use", name)));
    return core::err(io_error(format("cannot lock '{}': {}", path, errno_text(e))));
  }
  return fd;
}

}  // namespace

struct PipeServer::Impl {
  // What a reply needs to reach its connection; outlives the server when an engine keeps a
  // reply, and then delivers nothing.
  struct Hub {
    std::mutex mutex;
    bool alive = true;
    std::atomic<std::size_t> in_flight{0};  // requests submitted and not yet answered
  };

  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    Connection(Impl& server, local::socket socket, std::uint64_t id)
        : server_(server),
          socket_(std::move(socket)),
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

    // Called on any thread; only the socket is touched, through the strand.
    void close() {
      asio::post(strand_, [self = shared_from_this()] { self->finish({}); });
    }

   private:
    void read_more() {
      if (pending_ > 0) {
        process();
        return;
      }
      socket_.async_read_some(asio::buffer(buffer_),
                              asio::bind_executor(strand_, [self = shared_from_this()](
                                                               std::error_code ec, std::size_t n) {
                                self->on_read(ec, n);
                              }));
    }

    void on_read(std::error_code ec, std::size_t n) {
      if (closed_) return;
      if (ec == asio::error::eof || ec == asio::error::connection_reset) {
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
      auto server_hub = server_.hub;
      Reply reply([weak, server_hub](std::optional<RpcResponse> response) {
        const bool alone = server_hub->in_flight.fetch_sub(1) == 1;
        std::lock_guard lock(server_hub->mutex);
        if (!server_hub->alive) return;
        if (auto conn = weak.lock()) conn->deliver(std::move(response), alone);
      });
      server_hub->in_flight.fetch_add(1);
      handler_->submit(std::move(*request), std::move(reply));
    }

    // Called on the replying thread (the engine's), under the hub's lock so the runtime is still
    // there. When no other request waits, the replying thread has nothing better to do than to
    // write the reply itself, which spares the client the hop back to a server thread; under
    // load the strand writes, so the replying thread can go on to the next request. No read is
    // pending meanwhile (one request at a time), so only `finish` can race the direct write.
    void deliver(std::optional<RpcResponse> response, bool write_here) {
      if (!response) {
        // The engine is gone: no reply, nothing logged.
        asio::post(strand_, [self = shared_from_this()] { self->finish({}); });
        return;
      }
      if (!write_here) {
        asio::post(strand_, [self = shared_from_this(), r = std::move(*response)] {
          if (!self->closed_) self->write(r);
        });
        return;
      }
      std::string line = response_line(*response);
      std::size_t sent = 0;
      int error = 0;
      {
        std::lock_guard lock(socket_mutex_);
        if (socket_closed_) return;
        while (sent < line.size()) {
          const ssize_t n = ::send(socket_.native_handle(), line.data() + sent, line.size() - sent,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) {
            sent += static_cast<std::size_t>(n);
          } else if (n < 0 && errno == EINTR) {
            continue;
          } else {
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) error = errno;
            break;
          }
        }
      }
      asio::post(strand_, [self = shared_from_this(), line = std::move(line), sent, error] {
        if (self->closed_) return;
        if (error != 0) {
          self->finish(std::error_code(error, std::generic_category()).message());
        } else if (sent == line.size()) {
          self->read_more();
        } else {
          self->out_ = line.substr(sent);
          self->write_out();
        }
      });
    }

    void write(const RpcResponse& response) {
      out_ = response_line(response);
      write_out();
    }

    void write_out() {
      asio::async_write(socket_, asio::buffer(out_),
                        asio::bind_executor(
                            strand_, [self = shared_from_this()](std::error_code ec, std::size_t) {
                              if (self->closed_) return;
                              if (ec) {
                                self->finish(ec.message());
                                return;
                              }
                              self->read_more();
                            }));
    }

    void finish(const std::string& error) {
      if (closed_) return;
      closed_ = true;
      {
        std::lock_guard lock(socket_mutex_);
        socket_closed_ = true;
        std::error_code ignored;
        socket_.shutdown(local::socket::shutdown_both, ignored);
        socket_.close(ignored);
      }
      if (!error.empty() && server_.options.on_connection_error)
        server_.options.on_connection_error(error);
      handler_.reset();
      server_.forget(id_);
    }

    Impl& server_;
    local::socket socket_;
    asio::strand<asio::io_context::executor_type> strand_;
    FrameReader reader_;
    std::array<char, kReadBufferBytes> buffer_{};
    std::size_t start_ = 0;
    std::size_t pending_ = 0;
    std::string out_;
    std::unique_ptr<ConnectionHandler> handler_;
    std::uint64_t id_;
    bool closed_ = false;  // the strand's own view
    // Guards the socket's file descriptor between `deliver` and `finish`.
    std::mutex socket_mutex_;
    bool socket_closed_ = false;
  };

  Impl(std::string p, PipeServerOptions o) : path(std::move(p)), options(std::move(o)) {}

  void accept_next() {
    acceptor.async_accept(asio::bind_executor(
        accept_strand,
        [this](std::error_code ec, local::socket socket) { on_accept(ec, std::move(socket)); }));
  }

  void retry_later(const std::string& error) {
    if (options.on_accept_error) options.on_accept_error(error);
    retry_timer.expires_after(options.accept_retry);
    retry_timer.async_wait(asio::bind_executor(accept_strand, [this](std::error_code ec) {
      if (!ec && accepting) accept_next();
    }));
  }

  void on_accept(std::error_code ec, local::socket socket) {
    if (!accepting) return;
    if (ec) {
      retry_later(ec.message());
      return;
    }
    // The waiting instance that would follow this client does not fit: the client loses its
    // connection, as with a named pipe whose instances are all taken.
    if (connection_count() + 2 > options.max_instances) {
      std::error_code ignored;
      socket.close(ignored);
      retry_later("all pipe instances are busy");
      return;
    }
    CallerInfo caller;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
        len == sizeof cred) {
      caller.pid = static_cast<std::uint32_t>(cred.pid);
      caller.uid = static_cast<std::uint32_t>(cred.uid);
    }
    caller.elevated = options.trust_admin || (caller.uid && *caller.uid == 0);
    std::shared_ptr<Connection> conn;
    {
      std::lock_guard lock(connections_mutex);
      const std::uint64_t id = next_id++;
      conn = std::make_shared<Connection>(*this, std::move(socket), id);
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

  void close_acceptor() {
    asio::post(accept_strand, [this] {
      accepting = false;
      std::error_code ignored;
      retry_timer.cancel(ignored);
      acceptor.close(ignored);
    });
  }

  std::string path;
  PipeServerOptions options;
  asio::io_context io{2};
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
  local::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  RequestSink* sink = nullptr;
  std::atomic<bool> accepting{false};
  std::mutex connections_mutex;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t next_id = 0;
  int lock_fd = -1;
  bool stopped = false;
};

PipeServer::PipeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeServer::~PipeServer() { stop(); }

core::Result<std::unique_ptr<PipeServer>> PipeServer::bind(std::string_view name,
                                                           PipeServerOptions options) {
  if (auto st = validate_pipe_name(name); !st) return std::unexpected(st.error());
  const std::string dir = server_pipe_dir(current_pipe_env());
  const std::string path = dir + "/" + std::string(name);
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    return core::err(io_error(format("pipe path '{}' is too long", path)));
  if (auto st = prepare_dir(dir, options.secure); !st) return std::unexpected(st.error());
  auto lock = lock_name(dir, name);
  if (!lock) return std::unexpected(lock.error());

  auto impl = std::make_unique<Impl>(path, std::move(options));
  impl->lock_fd = *lock;
  std::unique_ptr<PipeServer> server(new PipeServer(std::move(impl)));
  Impl& s = *server->impl_;

  // A socket left by a server that died; we hold the name now, so it is nobody's.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return core::err(io_error(format("'{}' exists and is no socket", path)));
    if (::unlink(path.c_str()) != 0)
      return core::err(io_error(format("cannot remove '{}': {}", path, errno_text(errno))));
  }
  std::error_code ec;
  s.acceptor.open(local(), ec);
  if (!ec) s.acceptor.bind(local::endpoint(path), ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return core::err(io_error(ec.message()));
  // Any local user may talk to the protected service, as interactive users may with the pipe;
  // creating sockets in the folder stays the owner's.
  const mode_t mode = s.options.secure ? 0666 : 0600;
  if (::chmod(path.c_str(), mode) != 0)
    return core::err(
        io_error(format("cannot set the rights of '{}': {}", path, errno_text(errno))));
  return server;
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

void PipeServer::stop_accepting() { impl_->close_acceptor(); }

void PipeServer::stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  {
    std::lock_guard lock(s.hub->mutex);
    s.hub->alive = false;
  }
  if (!s.threads.empty()) {
    s.close_acceptor();
    std::vector<std::shared_ptr<Impl::Connection>> open;
    {
      std::lock_guard lock(s.connections_mutex);
      for (auto& [id, c] : s.connections) open.push_back(c);
    }
    for (auto& c : open) c->close();
    s.work.reset();
    // Let the closes run, then end the threads.
    for (auto& t : s.threads) t.join();
    s.threads.clear();
  } else {
    std::error_code ignored;
    s.acceptor.close(ignored);
  }
  {
    std::lock_guard lock(s.connections_mutex);
    s.connections.clear();
  }
  ::unlink(s.path.c_str());
  if (s.lock_fd >= 0) {
    ::close(s.lock_fd);
    s.lock_fd = -1;
  }
}

const std::string& PipeServer::path() const { return impl_->path; }

std::size_t PipeServer::connection_count() const { return impl_->connection_count(); }

}  // namespace kesp::ipc
