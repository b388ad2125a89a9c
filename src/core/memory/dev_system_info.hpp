#pragma once

// System facts for development and tests: signers and hosted services from a table that the host
// fills, the boot time fixed at creation. Signers it does not know are asked of a second source.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/backend/system_info.hpp"

namespace kesp::core::memory {

struct DevSystemTable {
  mutable std::mutex mutex;
  std::map<std::string, std::string> signers;  // by program key
  std::map<std::uint32_t, std::vector<std::string>> services;
};

class DevSystemInfo final : public backend::SystemInfo {
 public:
  // `fallback` answers signers the table lacks; none means no answer.
  explicit DevSystemInfo(time::Timestamp boot_time,
                         std::unique_ptr<backend::SystemInfo> fallback = nullptr);

  const std::shared_ptr<DevSystemTable>& table() const { return table_; }

  // Replaces an earlier entry for the same program key.
  void set_signer(std::string_view program_path, std::string signer_name);
  void set_services(std::uint32_t pid, std::vector<std::string> names);

  std::optional<std::string> signer(std::string_view program_path) override;
  std::vector<std::string> services(std::uint32_t pid) override;
  time::Timestamp boot_time() override;

 private:
  std::shared_ptr<DevSystemTable> table_;
  std::unique_ptr<backend::SystemInfo> fallback_;
  time::Timestamp boot_time_;
};

}  // namespace kesp::core::memory
