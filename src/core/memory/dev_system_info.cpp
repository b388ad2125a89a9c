/*
 * Answers signer and service queries from a table in memory and returns a fixed boot time. Setters
 * and lookups take the table's mutex, because the table is shared by pointer and can be used from
 * outside this object.
 */
#include "core/memory/dev_system_info.hpp"

#include "core/path/path.hpp"

namespace kesp::core::memory {

DevSystemInfo::DevSystemInfo(time::Timestamp boot_time,
                             std::unique_ptr<backend::SystemInfo> fallback)
    : table_(std::make_shared<DevSystemTable>()),
      fallback_(std::move(fallback)),
      boot_time_(boot_time) {}

void DevSystemInfo::set_signer(std::string_view program_path, std::string signer_name) {
  // signer() builds its key with the same function, so an entry is found only if both paths give
  // the same key.
  std::string key = path::program_key(program_path);
  std::lock_guard lock(table_->mutex);
  table_->signers.insert_or_assign(std::move(key), std::move(signer_name));
}

void DevSystemInfo::set_services(std::uint32_t pid, std::vector<std::string> names) {
  std::lock_guard lock(table_->mutex);
  table_->services.insert_or_assign(pid, std::move(names));
}

std::optional<std::string> DevSystemInfo::signer(std::string_view program_path) {
  const std::string key = path::program_key(program_path);
  {
    std::lock_guard lock(table_->mutex);
    if (auto it = table_->signers.find(key); it != table_->signers.end()) return it->second;
  }
  // Asked outside the lock: the fall-back may be slow (signature checks).
  if (fallback_) return fallback_->signer(program_path);
  return std::nullopt;
}

// Unlike signer(), this never asks the fall-back: an unknown process has an empty list. The result
// is copied while the lock is held.
std::vector<std::string> DevSystemInfo::services(std::uint32_t pid) {
  std::lock_guard lock(table_->mutex);
  if (auto it = table_->services.find(pid); it != table_->services.end()) return it->second;
  return {};
}

time::Timestamp DevSystemInfo::boot_time() { return boot_time_; }

}  // namespace kesp::core::memory
