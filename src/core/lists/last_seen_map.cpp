/*
 * Hashes SHA-256 values into table positions, mixed with a seed that is drawn once per process.
 */
#include "core/lists/last_seen_map.hpp"

#include <array>

#include "core/crypto/random.hpp"

namespace kesp::core::lists {

namespace {

std::uint64_t draw_seed() {
  std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
  // Without the system's random source the table still works, only unseeded.
  if (!crypto::fill_random(bytes)) return 0x243F6A8885A308D3ULL;
  std::uint64_t seed = 0;
  std::memcpy(&seed, bytes.data(), sizeof seed);
  return seed;
}

}  // namespace

std::size_t Sha256Hash::operator()(const Sha256& hash) const noexcept {
  // Set once, even with several threads, and then fixed: with a changing seed, equal keys would no
  // longer hash alike.
  static const std::uint64_t seed = draw_seed();
  std::array<std::uint64_t, 4> words{};
  std::memcpy(words.data(), hash.data(), sizeof words);
  std::uint64_t x = seed;
  for (const std::uint64_t w : words) {
    x ^= w;
    x *= 0x9E3779B97F4A7C15ULL;
    // Multiplication carries bits only upwards; the shift folds the high half back into the low
    // one before the next word.
    x ^= x >> 32;
  }
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  return static_cast<std::size_t>(x);
}

}  // namespace kesp::core::lists
