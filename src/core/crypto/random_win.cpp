// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "core/crypto/random.hpp"

namespace kesp::core::crypto {

// An empty span succeeds without a system call. On failure, chunks already filled stay written.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // The length parameter is a 32-bit ULONG; uncapped, 4 GiB would be cast to 0. With the cap it
    // takes three calls, the last for 2 bytes.
    const std::size_t chunk = std::min<std::size_t>(out.size(), 0x7fffffff);
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(chunk),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      char text[64];
      std::snprintf(text, sizeof text, "system random source failed: NTSTATUS 0x%08lx",
                    static_cast<unsigned long>(status));
      return std::unexpected(std::string(text));
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace kesp::core::crypto
