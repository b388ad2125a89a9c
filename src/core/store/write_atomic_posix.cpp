#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/os/error.hpp"
#include "core/os/file_kind.hpp"
#include "core/store/write_atomic.hpp"

namespace kesp::core::store {
namespace {

api::KespError os_error(int code) { return api::KespError::from_io_error(os::os_error_text(code)); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that the error of close itself is seen.
  int release_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error(errno));
    }
    if (n == 0) return err(api::KespError::from_io_error("failed to write whole buffer"));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Status sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return err(os_error(errno));
  }
  return {};
}

// Makes a rename inside `dir` durable. File systems that cannot sync a folder say EINVAL; the
// rename is then as durable as that file system makes it.
Status sync_dir(const std::filesystem::path& dir) {
  const std::string name = dir.empty() ? std::string(".") : dir.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(os_error(errno));
  Fd guard(fd);
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == ENOTSUP) return {};
    return err(os_error(errno));
  }
  return {};
}

api::KespError not_regular(const std::filesystem::path& path) {
  os::note_not_regular(path);
  return api::KespError::from_io_error(os::not_regular_text(path));
}

// A temporary file is opened without waiting and must be a regular file: a FIFO in its place
// would hold the open until a reader came. No file is written through a link.
Status write_and_sync(const std::string& path, std::string_view bytes, bool temporary) {
  const int flags =
      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | (temporary ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0 && errno == ELOOP) return err(not_regular(path));
  if (fd < 0) return err(os_error(errno));
  Fd file(fd);
  struct stat info {};
  if (temporary && ::fstat(fd, &info) != 0) return err(os_error(errno));
  if (temporary && !S_ISREG(info.st_mode)) return err(not_regular(path));
  if (auto st = write_all(fd, bytes); !st) return st;
  if (auto st = sync_fd(fd); !st) return st;
  if (file.release_close() != 0) return err(os_error(errno));
  return {};
}

}  // namespace

Status write_durable(const std::filesystem::path& path, std::string_view bytes) {
  return write_and_sync(path.string(), bytes, false);
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  return write_atomic(target, bytes, temp_path(target));
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                    const std::filesystem::path& tmp) {
  const std::string tmp_name = tmp.string();
  auto st = write_and_sync(tmp_name, bytes, true);
  if (st && ::rename(tmp_name.c_str(), target.string().c_str()) != 0) st = err(os_error(errno));
  if (!st) {
    // A leftover would only confuse; the target still holds the last good content.
    ::unlink(tmp_name.c_str());
    return st;
  }
  return sync_dir(target.parent_path());
}

Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path) {
  const std::string name = path.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    // Whoever made a link chose what it leads to: it is no data file of the service's.
    if (code == ELOOP) return err(not_regular(path));
    // A socket's open fails (ENXIO) where a FIFO's would have waited: both are no data file.
    if (code != ENOENT && os::is_other_than_file(path)) return err(not_regular(path));
    if (code != ENOENT) return err(os_error(code));
    // ENOENT also means a missing folder on the way; only a missing file in a folder that is
    // there is a fresh start.
    const std::filesystem::path dir = path.parent_path();
    struct stat st {};
    if (::stat(dir.empty() ? "." : dir.string().c_str(), &st) != 0) return err(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return err(os_error(ENOTDIR));
    return std::optional<std::string>{};
  }
  Fd file(fd);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err(os_error(errno));
  if (S_ISDIR(st.st_mode)) return err(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(not_regular(path));
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace kesp::core::store
