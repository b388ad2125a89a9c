#include "windows/program/windows_system_info.hpp"

#include <algorithm>
#include <utility>

#include "core/crypto/sha256.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::windows::program {

namespace {

// A listing that keeps asking for more is given up after this many calls, or when it would need
// a larger buffer than this.
constexpr int kMaxServicePages = 1000;
constexpr std::uint32_t kMaxServiceBuffer = 64u << 20;
constexpr std::uint32_t kFirstGrownBuffer = 4096;

}  // namespace

WindowsSystemInfo::WindowsSystemInfo(std::unique_ptr<ProgramCalls> calls,
                                     core::time::Timestamp boot_time)
    : calls_(std::move(calls)), boot_time_(boot_time) {}

std::optional<std::string> WindowsSystemInfo::signer(std::string_view program_path) {
  std::string key = core::path::program_key(program_path);
  const std::optional<FileStamp> stamp = calls_->file_stamp(program_path);
  if (auto it = cache_.find(key); it != cache_.end() && it->second.stamp == stamp) {
    return it->second.signer;
  }
  std::optional<std::string> found = calls_->embedded_signer(program_path);
  if (!found) found = calls_->catalog_signer(program_path);
  if (cache_.size() > kSignerCacheLimit) cache_.clear();
  cache_.insert_or_assign(std::move(key), SignerCacheEntry{stamp, found});
  return found;
}

std::vector<std::string> WindowsSystemInfo::services(std::uint32_t pid) {
  return services_of_pid(*calls_, pid);
}

core::time::Timestamp WindowsSystemInfo::boot_time() { return boot_time_; }

std::vector<std::string> services_of_pid(ProgramCalls& calls, std::uint32_t pid) {
  const std::unique_ptr<ServiceManager> manager = calls.open_service_manager();
  if (!manager) return {};
  std::uint32_t resume = 0;
  const ServicePage probe = manager->enum_services(0, resume);
  if (probe.error != kErrorSuccess && probe.error != kErrorMoreData) return {};
  std::vector<std::string> names;
  std::uint32_t buffer = probe.bytes_needed;
  if (buffer > kMaxServiceBuffer) return {};
  resume = 0;
  // A listing larger than the buffer (or than the manager hands out at once) comes in pages
  // continued through the resume handle.
  for (int round = 0; round < kMaxServicePages; ++round) {
    const ServicePage page = manager->enum_services(buffer, resume);
    if (page.error != kErrorSuccess && page.error != kErrorMoreData) return {};
    for (const ServiceEntry& e : page.entries) {
      if (e.pid == pid && core::text::is_valid_utf16(e.name))
        names.push_back(core::text::from_utf16(e.name));
    }
    if (page.error == kErrorSuccess) {
      // std::string orders by unsigned bytes, which is the UTF-8 text's code point order.
      std::sort(names.begin(), names.end());
      return names;
    }
    // A page without entries made no progress: the manager hands out all or nothing (wine) or
    // named too few bytes, so the buffer grows whatever it said.
    const std::uint32_t grown =
        page.entries.empty() ? std::max(kFirstGrownBuffer, buffer * 2) : buffer;
    buffer = std::max(grown, page.bytes_needed);
    if (buffer > kMaxServiceBuffer) return {};
  }
  return {};
}

std::optional<std::string> signer_display_name(std::string_view name) {
  const std::string_view trimmed = core::text::trim(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string catalog_member_tag(std::span<const std::uint8_t> hash) {
  return core::text::ascii_upper(core::crypto::to_hex(hash));
}

}  // namespace kesp::windows::program
