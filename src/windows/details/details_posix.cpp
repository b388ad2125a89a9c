// The stand-in: "/…" is a local file, a drive path names a file through KESP_DRIVES (names in
// any case, as on Windows), and no share or volume exists. No version block or signer here. The
// creation time is the file's birth time where the file system keeps one (statx), else left out:
// the change time is not a creation time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os/drives.hpp"
#include "core/os/error.hpp"
#include "windows/details/details.hpp"

namespace kesp::windows::details {

namespace {

using core::time::Timestamp;

class Descriptor final : public OpenFile {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() override { ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(core::os::os_error_text(errno));
    }
  }

 private:
  int fd_;
};

IoFailure not_found() { return IoFailure{true, core::os::os_error_text(ENOENT)}; }

// The local file a path names here.
std::expected<std::string, IoFailure> local_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::unexpected(not_found());
  switch (path_form(path)) {
    case PathForm::Native:
      return std::string(path);
    case PathForm::Drive:
    case PathForm::VerbatimDrive: {
      // Names match without regard to case, as the service finds the same file.
      auto local = core::os::drives::existing_local(path);
      if (!local) return std::unexpected(not_found());
      return std::move(*local);
    }
    default:
      return std::unexpected(not_found());
  }
}

std::optional<std::string> not_regular(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  // A folder answers as opening one for reading would.
  if (S_ISDIR(mode)) return core::os::os_error_text(EISDIR);
  return std::string(kNotRegularFile);
}

class PosixDetailsSystem final : public DetailsSystem {
 public:
  std::expected<FileMeta, IoFailure> metadata(std::string_view path) override {
    auto local = local_path(path);
    if (!local) return std::unexpected(std::move(local.error()));
    struct statx st {};
    if (::statx(AT_FDCWD, local->c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
      const int e = errno;
      return std::unexpected(IoFailure{e == ENOENT || e == ENOTDIR, core::os::os_error_text(e)});
    }
    FileMeta meta;
    meta.not_regular = not_regular(st.stx_mode);
    meta.size = st.stx_size;
    meta.modified = Timestamp::from_unix(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    meta.last_write = to_file_time(meta.modified);
    // Some file systems say they know the birth time and give the start of 1970.
    const bool born = st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0;
    if ((st.stx_mask & STATX_BTIME) != 0 && born)
      meta.created = Timestamp::from_unix(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    return meta;
  }

  std::expected<std::unique_ptr<OpenFile>, std::string> open(std::string_view path) override {
    auto local = local_path(path);
    if (!local) return std::unexpected(std::move(local.error().text));
    // O_NONBLOCK: a path that became a FIFO since its metadata was read must not wait here.
    const int fd = ::open(local->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(core::os::os_error_text(errno));
    auto file = std::make_unique<Descriptor>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(core::os::os_error_text(errno));
    if (auto why = not_regular(st.st_mode)) return std::unexpected(std::move(*why));
    // Regular files ignore O_NONBLOCK; the reads expect blocking ones all the same.
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
      (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
  }
};

}  // namespace

std::optional<VersionInfo> read_version_info(std::string_view /*path*/) { return std::nullopt; }

DetailsSystem& system_calls() {
  static auto* calls = new PosixDetailsSystem;
  return *calls;
}

}  // namespace kesp::windows::details
