/*
 * Does the file steps of the configuration edit with POSIX calls and returns errno on failure.
 * Reading takes a whole regular file into memory; writing returns success only after the data is
 * flushed and the descriptor is closed. That order lets a caller rename the written file over
 * another knowing its content is complete.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "windows/mcp_setup/system.hpp"

namespace kesp::windows::mcp_setup::sys {

namespace {

// The fd is closed on every path.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // A copy would close the same descriptor twice, perhaps after its number was reused.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::expected<std::optional<std::string>, std::int64_t> read_file(
    const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check below.
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(errno);
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(errno);
  // A folder, FIFO or device is no configuration file; nothing is read from it.
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  std::string text;
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::int64_t> write_flushed(const std::filesystem::path& path,
                                                std::string_view text) {
  // O_NOFOLLOW makes a symbolic link at this path fail with ELOOP instead of being written
  // through.
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (f.fd < 0) return std::unexpected(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A write may be partial: after 100 of 412 bytes the next one asks for 312.
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return std::unexpected(errno);
  // The guard gives up the descriptor first, so a failing close is reported and not repeated.
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, std::int64_t> replace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  // rename swaps the name in one step, but only within one file system.
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace kesp::windows::mcp_setup::sys
