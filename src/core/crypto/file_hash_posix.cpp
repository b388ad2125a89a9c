/*
 * Examines a path with stat and, for a regular file, hands its size and time to
 * detail::digest_with, which decides whether the content is needed. Opening sits in a lambda, so a
 * reused digest or an oversized file costs no open. The opened descriptor is matched against the
 * first stat, which ties the reported facts and the hashed bytes to one file. Failures before the
 * facts are known leave size and time empty; later ones keep them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/crypto/file_hash.hpp"
#include "core/os/error.hpp"

namespace kesp::core::crypto {

namespace {

class Descriptor final : public detail::FileContent {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // The object owns the descriptor; copying is deleted because a second destructor would close the
  // same number again.
  ~Descriptor() override { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      // A signal can interrupt the read before a byte arrives; that is retried, not reported as a
      // failure.
      if (errno != EINTR) return std::unexpected(os::os_error_text(errno));
    }
  }

 private:
  int fd_;
};

time::Timestamp modified_of(const struct stat& st) {
  return time::Timestamp::from_unix(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                    static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
}

FileDigest failed(std::string error) {
  return FileDigest{.size = {}, .modified = {}, .sha256 = {}, .error = std::move(error)};
}

}  // namespace

FileDigest hash_file(std::string_view path, const std::optional<FileDigest>& previous) {
  const std::string native(path);
  // c_str() ends at the first NUL for the system, so "a\0b" would examine the file "a" instead.
  if (native.empty() || native.find('\0') != std::string::npos) {
    return failed(std::string(kNotRegularLocalFile));
  }
  // stat follows links: a link to a regular file passes, and a dangling one ends in ENOENT.
  struct stat first {};
  if (::stat(native.c_str(), &first) != 0) {
    const int e = errno;
    if (e == ENOENT) return failed(std::string(kFileNotFound));
    return failed(std::string(kCannotRead) + os::os_error_text(e));
  }
  // A FIFO, device, socket or folder is never opened for reading.
  if (!S_ISREG(first.st_mode)) return failed(std::string(kNotRegularLocalFile));

  const auto size = static_cast<std::uint64_t>(first.st_size);
  return detail::digest_with(
      size, modified_of(first), previous,
      [&]() -> std::expected<std::unique_ptr<detail::FileContent>, std::string> {
        // O_NONBLOCK: should the path have become a FIFO since the stat, opening it must not
        // wait for a writer.
        const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return std::unexpected(std::string(kCannotRead) + os::os_error_text(errno));
        // From here the Descriptor closes fd on every early return below.
        auto content = std::make_unique<Descriptor>(fd);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
          return std::unexpected(std::string(kCannotRead) + os::os_error_text(errno));
        }
        // Device and inode together identify a file, so a path that was replaced after the stat is
        // refused even when the new target is regular too.
        if (!S_ISREG(opened.st_mode) || opened.st_dev != first.st_dev ||
            opened.st_ino != first.st_ino) {
          return std::unexpected(std::string(kNotRegularLocalFile));
        }
        // Regular files ignore O_NONBLOCK, but blocking reads are what the loop expects.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        return content;
      });
}

}  // namespace kesp::core::crypto
