// The result pipe here: a Unix socket named like the pipe (without "\\.\pipe\") in the folder
// where this process's sockets go, which is where kesp's writer looks. Mode 0600 in a folder
// only this user may change, listening for one client only after its rights are set; the
// writer's process id comes from SO_PEERCRED.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include "core/os/error.hpp"
#include "core/os/thread_name.hpp"
#include "core/text/format.hpp"
#include "ipc/pipe_name.hpp"
#include "ipc/pipe_trust.hpp"
#include "ui/admin/admin.hpp"

namespace kesp::ui::admin {

namespace {

using core::os::os_error_text;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class SocketResultPipe final : public ResultPipe {
 public:
  SocketResultPipe(int listener, std::string path, dev_t dev, ino_t ino, int stop_read,
                   int stop_write)
      : listener_(listener),
        path_(std::move(path)),
        dev_(dev),
        ino_(ino),
        stop_read_(stop_read),
        stop_write_(stop_write),
        done_(promise_.get_future()) {
    thread_ = std::thread([this] {
      core::os::name_current_thread("kesp-ui-ipc");
      promise_.set_value(read());
    });
  }
  ~SocketResultPipe() override { stop(); }
  SocketResultPipe(const SocketResultPipe&) = delete;
  SocketResultPipe& operator=(const SocketResultPipe&) = delete;

  std::optional<Report> wait(std::chrono::milliseconds limit) override {
    if (done_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }

  void stop() override {
    if (thread_.joinable()) {
      const char byte = 0;
      (void)!::write(stop_write_, &byte, 1);
      thread_.join();
    }
    close_fd(listener_);
    close_fd(stop_read_);
    close_fd(stop_write_);
    unlink_own();
  }

 private:
  // Waits for `fd` to be readable; false when stopped or the wait fails.
  bool wait_readable(int fd) const {
    for (;;) {
      std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{stop_read_, POLLIN, 0}};
      const int n = ::poll(fds.data(), fds.size(), -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || fds[1].revents != 0) return false;
      if (fds[0].revents != 0) return true;
    }
  }

  // Removes the socket while it is still the one bound here.
  void unlink_own() const {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
  }

  Report read() {
    Report report;
    if (!wait_readable(listener_)) return report;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return report;
    // One client only: nobody else reaches the pipe once the writer is in.
    close_fd(listener_);
    unlink_own();
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
      report.writer_pid = static_cast<std::uint32_t>(cred.pid);
    }
    std::string bytes;
    std::array<char, kReadPiece> piece{};
    while (bytes.size() <= kMaxReport) {
      if (!wait_readable(client)) break;
      const ssize_t n = ::recv(client, piece.data(), piece.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(piece.data(), static_cast<std::size_t>(n));
    }
    ::close(client);
    report.text = result_text(bytes);
    return report;
  }

  int listener_;
  std::string path_;
  dev_t dev_;
  ino_t ino_;
  int stop_read_;
  int stop_write_;
  std::promise<Report> promise_;
  std::future<Report> done_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<ResultPipe>, std::string> ResultPipe::create(
    const std::string& name) {
  std::string_view short_name = name;
  constexpr std::string_view kPrefix = "\\\\.\\pipe\\";
  if (short_name.starts_with(kPrefix)) short_name.remove_prefix(kPrefix.size());
  if (auto valid = ipc::validate_pipe_name(short_name); !valid) {
    return std::unexpected(valid.error().message);
  }
  auto folder = ipc::prepare_own_socket_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path = *folder + "/" + std::string(short_name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    return std::unexpected(core::text::format("the socket path '{}' is too long", path));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // The first and only instance: a name that exists already is not taken over.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected(os_error_text(e));
  }
  struct stat st {};
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 || ::listen(fd, 1) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(os_error_text(e));
  }
  std::array<int, 2> stop{-1, -1};
  if (::pipe2(stop.data(), O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(os_error_text(e));
  }
  return std::make_unique<SocketResultPipe>(fd, path, st.st_dev, st.st_ino, stop[0], stop[1]);
}

}  // namespace kesp::ui::admin
