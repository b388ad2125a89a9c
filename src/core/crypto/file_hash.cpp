/*
 * Decides whether an earlier digest still holds, and otherwise streams content through SHA-256
 * block by block, up to the size the caller measured.
 */
#include "core/crypto/file_hash.hpp"

#include <algorithm>
#include <vector>

#include "core/crypto/sha256.hpp"

namespace kesp::core::crypto::detail {

bool unchanged(const std::optional<FileDigest>& previous, std::uint64_t size,
               time::Timestamp modified) {
  // An earlier failure carries no sha256, so it never counts as unchanged.
  return previous && previous->sha256 && previous->size == size && previous->modified == modified;
}

std::expected<std::string, std::string> hash_content(FileContent& content, std::uint64_t size) {
  std::vector<std::uint8_t> buffer(kHashReadBlock);
  Sha256 hasher;
  std::uint64_t left = size;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    auto got = content.read(std::span(buffer.data(), want));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;  // shorter than first seen: the digest is of what is there
    // A count above `want` would make the unsigned `left` wrap around and the loop run on.
    const std::size_t n = std::min(*got, want);
    hasher.update(std::span<const std::uint8_t>(buffer.data(), n));
    left -= n;
  }
  return to_hex(hasher.finish());
}

}  // namespace kesp::core::crypto::detail
