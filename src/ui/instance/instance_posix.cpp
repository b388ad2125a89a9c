// The instance pipe here: a Unix socket "kesp-ui-<pipe>-<user>" in the folder where this
// process's sockets go, mode 0600 in a folder only this user may change. A second start's bind
// finds the name in use; a connect then tells a live instance from the file a killed one left.
// Both sides check with SO_PEERCRED that the other runs as this same user.

// Asio's scheduler trips g++'s flow analysis once inlined here; the warning is about its code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/os/error.hpp"
#include "core/os/thread_name.hpp"
#include "core/text/format.hpp"
#include "ipc/pipe_name.hpp"
#include "ipc/pipe_trust.hpp"
#include "ui/instance/instance.hpp"
#include "ui/instance/session.hpp"

namespace kesp::ui::instance {

namespace {

using core::os::os_error_text;
using core::text::format;
using local = asio::local::stream_protocol;

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::string_view socket_name(std::string_view instance_pipe) {
  if (instance_pipe.starts_with(kPipePrefix)) instance_pipe.remove_prefix(kPipePrefix.size());
  return instance_pipe;
}

std::expected<sockaddr_un, std::string> address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    return std::unexpected(format("the socket path '{}' is too long", path));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

// The folder where this process's sockets go, as the service's folder rule gives it.
std::string socket_folder() { return ipc::server_pipe_dir(ipc::current_pipe_env()); }

std::expected<std::uint32_t, int> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return std::unexpected(errno);
  }
  return static_cast<std::uint32_t>(cred.uid);
}

enum class Probe : unsigned char { Live, Stale, Failed };

// Whether a listener answers at `addr`: one that this user may not even reach counts as live,
// as a pipe of another user does on Windows.
Probe probe(const sockaddr_un& addr, int& error) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.fd < 0) {
    error = errno;
    return Probe::Failed;
  }
  int rc = 0;
  do {
    rc = ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EAGAIN || errno == EACCES || errno == EPERM) return Probe::Live;
  if (errno == ECONNREFUSED || errno == ENOENT) return Probe::Stale;
  error = errno;
  return Probe::Failed;
}

class PosixListener final : public Listener {
 public:
  PosixListener(int fd, std::string path, dev_t dev, ino_t ino)
      : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino) {}
  ~PosixListener() override {
    if (fd_ >= 0) {
      ::close(fd_);
      unlink_own();
    }
  }
  PosixListener(const PosixListener&) = delete;
  PosixListener& operator=(const PosixListener&) = delete;

  int take_fd() { return std::exchange(fd_, -1); }
  const std::string& path() const { return path_; }

  // Removes the socket file while it is still the one this listener bound.
  void unlink_own() const {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
  }

 private:
  int fd_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
};

bool ended(const std::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

class PosixServer final : public Server {
 public:
  PosixServer(std::unique_ptr<PosixListener> listener, std::shared_ptr<ShowChannel> channel)
      : listener_(std::move(listener)),
        acceptor_(io_, local(), listener_->take_fd()),
        retry_(io_),
        channel_(std::move(channel)),
        own_uid_(static_cast<std::uint32_t>(::geteuid())) {
    accept_next();
    thread_ = std::thread([this] {
      core::os::name_current_thread("kesp-ui-ipc");
      io_.run();
    });
  }
  ~PosixServer() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ignored;
    (void)acceptor_.close(ignored);
    listener_->unlink_own();
  }
  PosixServer(const PosixServer&) = delete;
  PosixServer& operator=(const PosixServer&) = delete;

 private:
  void accept_next() {
    acceptor_.async_accept([this](const std::error_code& ec, local::socket socket) {
      if (ec == asio::error::operation_aborted) return;
      if (ec) {
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this](const std::error_code& waited) {
          if (!waited) accept_next();
        });
        return;
      }
      // Only this user's own programs may ask for the window.
      auto uid = peer_uid(socket.native_handle());
      if (uid && *uid == own_uid_) {
        std::make_shared<detail::Session<local::socket>>(std::move(socket), channel_, ended)
            ->start();
      }
      accept_next();
    });
  }

  asio::io_context io_;
  std::unique_ptr<PosixListener> listener_;
  local::acceptor acceptor_;
  asio::steady_timer retry_;
  std::shared_ptr<ShowChannel> channel_;
  std::uint32_t own_uid_;
  std::thread thread_;
};

// The bind, with the check for a stale file, runs under a lock of the name, so two starts at
// the same moment cannot both take a file for stale and remove each other's socket.
class NameLock {
 public:
  static std::expected<NameLock, std::string> take(const std::string& folder,
                                                   std::string_view name) {
    const std::string path = format("{}/.{}.lock", folder, name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(format("cannot open '{}': {}", path, os_error_text(errno)));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(format("cannot lock '{}': {}", path, os_error_text(e)));
      }
    }
    return NameLock(fd);
  }
  NameLock(NameLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;
  NameLock& operator=(NameLock&&) = delete;
  ~NameLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit NameLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<Listener>, CreateFailure> create_first(
    std::string_view instance_pipe) {
  const auto fail = [](std::string text) {
    return std::unexpected(CreateFailure{false, std::move(text)});
  };
  const std::string_view name = socket_name(instance_pipe);
  if (auto valid = ipc::validate_pipe_name(name); !valid) return fail(valid.error().message);
  auto folder = ipc::prepare_own_socket_folder();
  if (!folder) return fail(std::move(folder.error()));
  const std::string path = *folder + "/" + std::string(name);
  auto addr = address_of(path);
  if (!addr) return fail(std::move(addr.error()));
  auto lock = NameLock::take(*folder, name);
  if (!lock) return fail(std::move(lock.error()));

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return fail(os_error_text(errno));
  for (int attempt = 0;; ++attempt) {
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) break;
    if (errno != EADDRINUSE || attempt > 0) return fail(os_error_text(errno));
    int error = 0;
    switch (probe(*addr, error)) {
      case Probe::Live:
        return std::unexpected(CreateFailure{true, os_error_text(EADDRINUSE)});
      case Probe::Failed:
        return fail(os_error_text(error));
      case Probe::Stale:
        break;
    }
    // Left by an instance that was killed: nobody listens, so the name is free again.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
      return fail(format("'{}' exists and is no socket", path));
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  }
  // Closed to others before anyone can connect: the socket listens only after this.
  if (::chmod(path.c_str(), 0600) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return fail(os_error_text(e));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || ::listen(fd.fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return fail(os_error_text(e));
  }
  return std::make_unique<PosixListener>(fd.release(), path, st.st_dev, st.st_ino);
}

std::unique_ptr<Server> serve(std::unique_ptr<Listener> listener,
                              std::shared_ptr<ShowChannel> channel) {
  std::unique_ptr<PosixListener> own(static_cast<PosixListener*>(listener.release()));
  return std::make_unique<PosixServer>(std::move(own), std::move(channel));
}

namespace {

// One open of the running instance's socket, checked before a byte is sent: the folder as the
// service's clients check theirs, and the listener's user this program's own.
std::expected<Fd, std::string> open_checked(const std::string& folder, std::string_view name) {
  const auto own_uid = static_cast<std::uint32_t>(::geteuid());
  auto real = ipc::real_folder(folder);
  if (!real) return std::unexpected(os_error_text(real.error()));
  auto chain = ipc::read_folder_chain(*real);
  if (!chain) return std::unexpected(os_error_text(chain.error()));
  if (auto ok = ipc::check_folder_chain(*chain, own_uid, ipc::system_user_name); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const std::string path = (*real == "/" ? std::string() : *real) + "/" + std::string(name);
  auto addr = address_of(path);
  if (!addr) return std::unexpected(std::move(addr.error()));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return std::unexpected(os_error_text(errno));
  int rc = 0;
  do {
    rc = ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(os_error_text(errno));
  auto uid = peer_uid(fd.fd);
  if (!uid) return std::unexpected(ipc::unknown_server_text(path, os_error_text(uid.error())));
  if (*uid != own_uid) {
    return std::unexpected(format("the instance pipe '{}' is served by {}, not by {}", path,
                                  ipc::describe_uid(*uid, ipc::system_user_name),
                                  ipc::describe_uid(own_uid, ipc::system_user_name)));
  }
  return fd;
}

}  // namespace

std::expected<void, std::string> notify_running(std::string_view instance_pipe,
                                                std::optional<Page> page) {
  const std::string_view name = socket_name(instance_pipe);
  if (auto valid = ipc::validate_pipe_name(name); !valid) {
    return std::unexpected(valid.error().message);
  }
  const std::string folder = socket_folder();
  std::string last_error;
  for (int attempt = 0; attempt < kNotifyAttempts; ++attempt) {
    auto opened = open_checked(folder, name);
    if (!opened) {
      last_error = std::move(opened.error());
      std::this_thread::sleep_for(kNotifyPause);
      continue;
    }
    const std::string message = show_message(page);
    std::size_t off = 0;
    while (off < message.size()) {
      const ssize_t n =
          ::send(opened->fd, message.data() + off, message.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(os_error_text(errno));
      off += static_cast<std::size_t>(n);
    }
    return {};
  }
  return std::unexpected(last_error);
}

}  // namespace kesp::ui::instance
