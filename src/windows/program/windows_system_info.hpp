#pragma once

// Signers by program with a cache that a signature check is only repeated for a changed file,
// hosted services by process, and the boot time fixed at construction.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/backend/system_info.hpp"
#include "core/time/timestamp.hpp"
#include "windows/program/system_calls.hpp"

namespace kesp::windows::program {

// An insertion that finds more entries than this empties the cache first.
inline constexpr std::size_t kSignerCacheLimit = 2000;

struct SignerCacheEntry {
  std::optional<FileStamp> stamp;  // none: the metadata could not be read
  std::optional<std::string> signer;
};

class WindowsSystemInfo final : public core::backend::SystemInfo {
 public:
  WindowsSystemInfo(std::unique_ptr<ProgramCalls> calls, core::time::Timestamp boot_time);

  std::optional<std::string> signer(std::string_view program_path) override;
  std::vector<std::string> services(std::uint32_t pid) override;
  core::time::Timestamp boot_time() override;

  std::size_t cache_size() const { return cache_.size(); }

 private:
  std::unique_ptr<ProgramCalls> calls_;
  core::time::Timestamp boot_time_;
  std::map<std::string, SignerCacheEntry> cache_;  // by program key
};

// The short names of the active services running in `pid`, in ascending byte order of their
// UTF-8 text; empty on any failure. Names that are not valid UTF-16 are left out.
[[nodiscard]] std::vector<std::string> services_of_pid(ProgramCalls& calls, std::uint32_t pid);

// A certificate's display name as shown: surrounding white space trimmed; none when empty.
[[nodiscard]] std::optional<std::string> signer_display_name(std::string_view name);

// A catalog member tag: the file hash in upper-case hexadecimal, two digits per byte.
[[nodiscard]] std::string catalog_member_tag(std::span<const std::uint8_t> hash);

}  // namespace kesp::windows::program
