#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "core/crypto/random.hpp"

namespace kesp::core::crypto {

// The kernel's source directly: no library keeps per-thread state behind it, so a short-lived
// thread that draws a UUID leaves nothing to free at exit.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("system random source failed: ") + std::strerror(errno));
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace kesp::core::crypto
