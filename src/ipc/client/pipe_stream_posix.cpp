// The service pipe here is a Unix stream socket in one of the client folders (pipe_name.hpp).
// Before a socket is used, its folder chain and then the process behind it are checked
// (pipe_trust.hpp): a socket another user put in our place is refused before a byte is sent.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "core/os/error.hpp"
#include "ipc/client/pipe_stream.hpp"
#include "ipc/pipe_name.hpp"
#include "ipc/pipe_trust.hpp"

namespace kesp::ipc {

namespace {

using core::os::os_error_text;

class SocketStream final : public PipeStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { ::close(fd_); }
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
    for (;;) {
      if (auto ready = wait_until_ready(POLLIN); !ready) return std::unexpected(ready.error());
      const ssize_t n = ::recv(fd_, buf.data(), buf.size(), io_flags());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR || retry_later(errno)) continue;
      return std::unexpected(os_error_text(errno));
    }
  }

  std::expected<std::size_t, std::string> write_some(std::span<const char> buf) override {
    for (;;) {
      if (auto ready = wait_until_ready(POLLOUT); !ready) return std::unexpected(ready.error());
      // MSG_NOSIGNAL: a service that went away is an error value, not a SIGPIPE.
      const ssize_t n = ::send(fd_, buf.data(), buf.size(), MSG_NOSIGNAL | io_flags());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR || retry_later(errno)) continue;
      return std::unexpected(os_error_text(errno));
    }
  }

  std::expected<void, std::string> flush() override { return {}; }

  [[nodiscard]] int fd() const { return fd_; }

 private:
  // With a deadline the socket is only touched once poll() says it is ready, and then without
  // blocking, so a reply that never comes or a reader that never drains cannot hold us longer.
  [[nodiscard]] int io_flags() const { return deadline() ? MSG_DONTWAIT : 0; }
  [[nodiscard]] bool retry_later(int err) const { return deadline() && err == EAGAIN; }

  std::expected<void, std::string> wait_until_ready(short events) const {
    if (!deadline()) return {};
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline() - std::chrono::steady_clock::now());
      const auto wait = std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX);
      pollfd p{fd_, events, 0};
      const int rc = ::poll(&p, 1, static_cast<int>(wait));
      if (rc > 0) return {};  // ready, or an error or hang-up the next call reports
      if (rc == 0) {
        if (wait == 0) return std::unexpected(std::string(kDeadlineText));
        continue;  // woke a little early
      }
      if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
  }

  int fd_;
};

// One connect to one socket path. The socket is non-blocking while connecting so that a full
// accept queue answers EAGAIN (the stand-in for every pipe instance busy) instead of waiting.
OpenAttempt connect_path(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    return {OpenStatus::Failed, nullptr, os_error_text(ENAMETOOLONG)};
  }
  std::memcpy(addr.sun_path, path.data(), path.size());

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {OpenStatus::Failed, nullptr, os_error_text(errno)};
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EAGAIN) return {OpenStatus::Busy, nullptr, os_error_text(err)};
    return {OpenStatus::Failed, nullptr, os_error_text(err)};
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return {OpenStatus::Failed, nullptr, os_error_text(err)};
  }
  return {OpenStatus::Opened, std::make_unique<SocketStream>(fd), {}};
}

OpenAttempt refused(std::string text) { return {OpenStatus::Failed, nullptr, std::move(text)}; }

// The socket NAME in `dir`, once the folder and then the server have passed. The socket is
// reached through the folder's real path, so a link swapped after the check leads nowhere else.
OpenAttempt connect_checked(const std::string& dir, std::string_view name) {
  const auto own_uid = static_cast<std::uint32_t>(::geteuid());
  auto real = real_folder(dir);
  if (!real) return refused(os_error_text(real.error()));
  auto chain = read_folder_chain(*real);
  if (!chain) return refused(os_error_text(chain.error()));
  if (auto ok = check_folder_chain(*chain, own_uid, system_user_name); !ok) {
    return refused(std::move(ok.error()));
  }
  std::string path = *real;
  if (path.back() != '/') path += '/';
  path += name;
  OpenAttempt a = connect_path(path);
  if (a.status != OpenStatus::Opened) return a;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(static_cast<SocketStream&>(*a.stream).fd(), SOL_SOCKET, SO_PEERCRED, &cred,
                   &len) != 0 ||
      len != sizeof cred) {
    return refused(unknown_server_text(path, os_error_text(errno)));
  }
  const bool system_folder = dir == kSystemPipeDir || *real == kSystemPipeDir;
  if (auto ok = check_peer_uid(path, static_cast<std::uint32_t>(cred.uid), own_uid, system_folder,
                               system_user_name);
      !ok) {
    return refused(std::move(ok.error()));  // closes the socket unused
  }
  return a;
}

}  // namespace

OpenAttempt open_pipe_once(std::string_view pipe_name) {
  if (auto st = validate_pipe_name(pipe_name); !st) {
    return {OpenStatus::Failed, nullptr, st.error().message};
  }
  // The first folder whose socket answers wins. When none does, a socket that exists but refused
  // us says more than a folder without one, so that failure is the one reported.
  const std::string not_found = os_error_text(ENOENT);
  OpenAttempt reported{OpenStatus::Failed, nullptr, not_found};
  for (const auto& dir : client_pipe_dirs(current_pipe_env())) {
    OpenAttempt a = connect_checked(dir, pipe_name);
    if (a.status != OpenStatus::Failed) return a;
    if (reported.error == not_found) reported = std::move(a);
  }
  return reported;
}

}  // namespace kesp::ipc
