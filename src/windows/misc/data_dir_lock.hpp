#pragma once

// The data directory's lock: two hosts on one directory would overwrite each other's state, so a
// host holds this lock for its whole run, and `kesp reset` holds it while it edits state.json.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/api/error.hpp"

namespace kesp::windows::misc {

inline constexpr std::string_view kLockFileName = "kesp-service.lock";

class DataDirLock {
 public:
  // Takes the exclusive lock on "kesp-service.lock" in `dir` (which exists), without waiting.
  // Held by another process: "data directory '{}' is in use by another kesp-service".
  [[nodiscard]] static core::Result<DataDirLock> acquire(const std::filesystem::path& dir);
  // The same, but a lock that another process holds is none rather than an error.
  [[nodiscard]] static core::Result<std::optional<DataDirLock>> try_acquire(
      const std::filesystem::path& dir);

  DataDirLock(DataDirLock&& o) noexcept : handle_(o.handle_) { o.handle_ = kNone; }
  DataDirLock& operator=(DataDirLock&& o) noexcept {
    std::swap(handle_, o.handle_);
    return *this;
  }
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit DataDirLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNone;
};

}  // namespace kesp::windows::misc
