#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "core/crypto/random.hpp"

namespace kesp::core::crypto {

std::expected<void, std::string> fill_random(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
      char text[256] = "unknown error";
      if (const unsigned long code = ERR_get_error(); code != 0) {
        ERR_error_string_n(code, text, sizeof text);
      }
      return std::unexpected(std::string("system random source failed: ") + text);
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace kesp::core::crypto
