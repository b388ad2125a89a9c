/*
 * Serves callers that need the lock to go on: try_acquire's "nobody gave it" answer becomes an
 * error naming the directory, while its own errors pass through as they are.
 */
#include "windows/misc/data_dir_lock.hpp"

#include "core/store/state_store.hpp"
#include "core/text/format.hpp"

namespace kesp::windows::misc {

core::Result<DataDirLock> DataDirLock::acquire(const std::filesystem::path& dir) {
  auto taken = try_acquire(dir);
  if (!taken) return core::err(std::move(taken.error()));
  if (!*taken) {
    return core::err(core::api::ErrorCode::Internal,
                     core::text::format("data directory '{}' is in use by another kesp-service",
                                        core::store::path_text(dir)));
  }
  return std::move(**taken);
}

}  // namespace kesp::windows::misc
