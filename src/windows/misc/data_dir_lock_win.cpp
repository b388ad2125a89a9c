#include <windows.h>

#include "core/store/state_store.hpp"
#include "core/text/format.hpp"
#include "windows/misc/data_dir_lock.hpp"

namespace kesp::windows::misc {

// A file opened without sharing is the lock: nobody else can open it while we hold it, and it
// is released when the process ends however it ends.
core::Result<std::optional<DataDirLock>> DataDirLock::try_acquire(
    const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / kLockFileName;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) {
      return std::optional<DataDirLock>();
    }
    return core::err(core::api::KespError::from_io_error(
        core::text::format("cannot open '{}': Windows error {}", core::store::path_text(path), e)));
  }
  return std::optional<DataDirLock>(DataDirLock(reinterpret_cast<std::intptr_t>(h)));
}

DataDirLock::~DataDirLock() {
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace kesp::windows::misc
