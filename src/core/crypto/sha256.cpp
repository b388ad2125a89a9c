/*
 * Adds text input and hexadecimal output around the incremental Sha256 hasher.
 */
#include "core/crypto/sha256.hpp"

namespace kesp::core::crypto {

void Sha256::update(std::string_view data) {
  // The characters are viewed as bytes in place, without a copy, and go to the span overload.
  update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()),
                                       data.size()));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High half first: the byte 0xba becomes "ba".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  Sha256 hasher;
  hasher.update(data);
  return to_hex(hasher.finish());
}

}  // namespace kesp::core::crypto
