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
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/text/format.hpp"
#include "ipc/pipe_connection.hpp"
#include "ipc/pipe_name.hpp"
#include "ipc/pipe_server.hpp"
#include "ipc/pipe_trust.hpp"

namespace kesp::ipc {

namespace {

using local = asio::local::stream_protocol;
using core::text::format;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Holds the name for the server's life: the first-instance rule, also between two servers that
// start at the same moment. Names never begin with '.', so ".NAME.lock" is nobody's socket.
core::Result<int> lock_name(const std::string& dir, std::string_view name) {
  const std::string path = format("{}/.{}.lock", dir, name);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::err(pipe_error(format("cannot open '{}': {}", path, errno_text(errno))));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return core::err(pipe_error(format("pipe '{}' is already in use", name)));
    return core::err(pipe_error(format("cannot lock '{}': {}", path, errno_text(e))));
  }
  return fd;
}

// A Unix socket as a connection's stream.
struct ServerSocketStream {
  using Handle = local::socket;

  static bool ended(const std::error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  // A non-blocking send: what the socket does not take at once the strand writes.
  template <class Done>
  static void write_now(Handle& socket, const PipeStrand& strand, std::string_view line,
                        Done done) {
    std::size_t sent = 0;
    int error = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(socket.native_handle(), line.data() + sent, line.size() - sent,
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
    asio::post(strand, [done = std::move(done), sent, error]() mutable {
      done(std::error_code(error, std::generic_category()), sent);
    });
  }

  static void written(Handle&) {}

  static void shut(Handle& socket) {
    std::error_code ignored;
    (void)socket.shutdown(local::socket::shutdown_both, ignored);
  }

  // A fresh socket takes the short line at once. The client can still read it after the close,
  // even when its hello, left unread here, turns the close into a reset.
  static void refuse(Handle& socket) {
    std::string line(kBusyNotice);
    line += '\n';
    (void)::send(socket.native_handle(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    std::error_code ignored;
    (void)socket.close(ignored);
  }
};

struct SocketServer final : PipeServer::Impl {
  using Impl::Impl;

  void accept_next() override {
    asio::io_context& lane = next_lane();
    acceptor.async_accept(
        lane,
        asio::bind_executor(accept_strand, [this, &lane](std::error_code ec, local::socket socket) {
          on_accept(ec, std::move(socket), lane);
        }));
  }

  void on_accept(std::error_code ec, local::socket socket, asio::io_context& lane) {
    if (!accepting) return;
    if (ec) {
      retry_later(ec.message());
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
    // Callers whose uid cannot be read share one count.
    const std::string user = caller.uid ? format("uid {}", *caller.uid) : "an unknown user";
    // The waiting instance that would follow this client does not fit: the client loses its
    // connection, as with a named pipe whose instances are all taken. A client refused by its
    // user's share loses it too, but the others are accepted on at once.
    if (add<ServerSocketStream>(std::move(socket), caller, user, &lane) == QuotaVerdict::Full) {
      retry_later("all pipe instances are busy");
      return;
    }
    accept_next();
  }

  void close_accept() override {
    std::error_code ignored;
    (void)acceptor.close(ignored);
  }

  void release() override {
    ::unlink(path.c_str());
    if (lock_fd >= 0) {
      ::close(lock_fd);
      lock_fd = -1;
    }
  }

  local::acceptor acceptor{io};
  int lock_fd = -1;
};

}  // namespace

core::Result<std::unique_ptr<PipeServer>> PipeServer::bind(std::string_view name,
                                                           PipeServerOptions options) {
  if (auto st = validate_pipe_name(name); !st) return std::unexpected(st.error());
  auto dir = prepare_socket_folder(server_pipe_dir(current_pipe_env()), options.secure);
  if (!dir) return core::err(pipe_error(std::move(dir.error())));
  const std::string path = *dir + "/" + std::string(name);
  if (path.size() >= sizeof(sockaddr_un{}.sun_path))
    return core::err(pipe_error(format("pipe path '{}' is too long", path)));
  auto lock = lock_name(*dir, name);
  if (!lock) return std::unexpected(lock.error());

  auto impl = std::make_unique<SocketServer>(path, std::move(options));
  impl->lock_fd = *lock;
  SocketServer& s = *impl;
  std::unique_ptr<PipeServer> server(new PipeServer(std::move(impl)));

  // A socket left by a server that died; we hold the name now, so it is nobody's.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return core::err(pipe_error(format("'{}' exists and is no socket", path)));
    if (::unlink(path.c_str()) != 0)
      return core::err(pipe_error(format("cannot remove '{}': {}", path, errno_text(errno))));
  }
  std::error_code ec;
  (void)s.acceptor.open(local(), ec);
  if (!ec) (void)s.acceptor.bind(local::endpoint(path), ec);
  if (!ec) (void)s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return core::err(pipe_error(ec.message()));
  // Any local user may talk to the protected service, as interactive users may with the pipe;
  // creating sockets in the folder stays the owner's.
  const mode_t mode = s.options.secure ? 0666 : 0600;
  if (::chmod(path.c_str(), mode) != 0)
    return core::err(
        pipe_error(format("cannot set the rights of '{}': {}", path, errno_text(errno))));
  return server;
}

}  // namespace kesp::ipc
