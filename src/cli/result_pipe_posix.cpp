// The result pipe here: a Unix socket named like the pipe (without "\\.\pipe\") in the client
// folders, the same place kesp-ui's stand-in listens.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/result_pipe.hpp"
#include "core/os/error.hpp"
#include "ipc/pipe_name.hpp"

namespace kesp::cli {

std::expected<void, std::string> write_result_pipe(std::string_view name, std::string_view line) {
  const std::string_view short_name = name.substr(std::string_view("\\\\.\\pipe\\").size());
  auto paths = ipc::client_pipe_paths(short_name);
  if (!paths) return std::unexpected(paths.error().message);
  int last_error = ENOENT;
  for (const auto& path : *paths) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
      last_error = ENAMETOOLONG;
      continue;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(core::os::os_error_text(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      last_error = errno;
      ::close(fd);
      continue;
    }
    std::size_t off = 0;
    while (off < line.size()) {
      const ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the reader went away; nothing more to tell it
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return {};
  }
  return std::unexpected(core::os::os_error_text(last_error));
}

}  // namespace kesp::cli
