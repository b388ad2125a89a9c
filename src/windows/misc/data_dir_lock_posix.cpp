/*
 * Implements the lock with flock on a file in the directory: the lock lives as long as the open
 * descriptor, and closing that releases it while the file stays behind.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/store/state_store.hpp"
#include "core/text/format.hpp"
#include "windows/misc/data_dir_lock.hpp"

namespace kesp::windows::misc {

core::Result<std::optional<DataDirLock>> DataDirLock::try_acquire(
    const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kLockFileName;
  // O_CLOEXEC keeps a program started from this process from inheriting the descriptor, which
  // would hold the lock on after the destructor's close.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return core::err(core::api::KespError::from_io_error(
        core::text::format("cannot open '{}': {}", core::store::path_text(path),
                           std::error_code(errno, std::generic_category()).message())));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may change errno and the next line tells busy from failed by it.
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::optional<DataDirLock>();
    return core::err(core::api::KespError::from_io_error(
        core::text::format("cannot lock '{}': {}", core::store::path_text(path),
                           std::error_code(e, std::generic_category()).message())));
  }
  return std::optional<DataDirLock>(DataDirLock(fd));
}

DataDirLock::~DataDirLock() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

}  // namespace kesp::windows::misc
