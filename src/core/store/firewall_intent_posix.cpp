/*
 * Appends to and empties the intent file through POSIX descriptors. Both operations open the path
 * without following a link at its end, then check the type of the opened descriptor rather than of
 * the name, so the file that was checked is the one that is changed. An append runs through a
 * write loop, an optional data sync and the close, and syncs the directory last if the file was
 * new. The first failure is the one returned.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/os/error.hpp"
#include "core/os/file_kind.hpp"
#include "core/store/firewall_intent.hpp"

namespace kesp::core::store {

namespace {

api::KespError intent_error(int code) {
  return api::KespError::from_io_error(os::os_error_text(code));
}

// A signal only interrupts the wait, so the sync is tried again. fdatasync may leave out
// timestamps, but it does write the new file size, without which the appended bytes could not be
// read back.
Status sync_intent_fd(int fd) {
  while (::fdatasync(fd) != 0)
    if (errno != EINTR) return err(intent_error(errno));
  return {};
}

// A new file's name must reach the disk with it.
Status sync_intent_dir(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path, which open would refuse; its directory is the
  // current one.
  const std::string name = dir.empty() ? std::string(".") : dir.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err(intent_error(errno));
  int rc = 0;
  while ((rc = ::fsync(fd)) != 0 && errno == EINTR) {
  }
  // Kept before close can overwrite it. It means something only when rc is not 0.
  const int code = errno;
  ::close(fd);
  // EINVAL and ENOTSUP come from file systems that cannot sync a directory; that is no reason to
  // fail the note.
  if (rc != 0 && code != EINVAL && code != ENOTSUP) return err(intent_error(code));
  return {};
}

}  // namespace

Status append_to_file(const std::filesystem::path& path, std::string_view bytes, bool flush) {
  const std::string name = path.string();
  bool created = false;
  // Without waiting: a FIFO in the file's place would hold the engine until a reader came. A
  // link is never written through.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  // Tried without O_CREAT first, so that `created` tells whether the directory has a new name to
  // sync.
  int fd = ::open(name.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(name.c_str(), kFlags | O_CREAT, 0644);
    created = true;
  }
  // ENXIO is a FIFO that nobody reads, ELOOP a link refused by O_NOFOLLOW.
  if (fd < 0 && (errno == ENXIO || errno == ELOOP))
    return err(api::KespError::from_io_error(os::not_regular_text(path)));
  if (fd < 0) return err(intent_error(errno));
  // A FIFO that has a reader, or a device, opens without error, so the type still has to be looked
  // at.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    os::note_not_regular(path);
    return err(api::KespError::from_io_error(os::not_regular_text(path)));
  }
  Status st;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // write may take less than it was given: of 100 bytes it may take 60, and the next round offers
  // the other 40. EINTR leaves `st` and `p` alone and so retries; another error sets `st`, which
  // ends the loop.
  while (st && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno != EINTR) st = err(intent_error(errno));
      continue;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (st && flush) st = sync_intent_fd(fd);
  // close can report a write that failed late; it counts only when no earlier error is held.
  if (::close(fd) != 0 && st) st = err(intent_error(errno));
  if (st && flush && created) st = sync_intent_dir(path.parent_path());
  return st;
}

// Through the file itself: truncating by name would empty whatever a link in its place leads to.
Status empty_file(const std::filesystem::path& path) {
  const int fd = ::open(path.string().c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  // No O_CREAT above: a missing file already holds no record.
  if (fd < 0 && errno == ENOENT) return {};
  if (fd < 0 && (errno == ENXIO || errno == ELOOP))
    return err(api::KespError::from_io_error(os::not_regular_text(path)));
  if (fd < 0) return err(intent_error(errno));
  struct stat info {};
  const int looked = ::fstat(fd, &info) == 0 ? 0 : errno;
  Status st;
  if (looked != 0) {
    st = err(intent_error(looked));
  } else if (!S_ISREG(info.st_mode)) {
    st = err(api::KespError::from_io_error(os::not_regular_text(path)));
  } else if (::ftruncate(fd, 0) != 0) {
    st = err(intent_error(errno));
  }
  ::close(fd);
  return st;
}

}  // namespace kesp::core::store
