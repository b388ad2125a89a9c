/*
 * Computes SipHash-1-3 over a text: eight bytes at a time are absorbed into four words of state,
 * then a last word with the length, then the state is mixed and folded to 64 bits. The key is
 * drawn on the first call and kept, so hashes compare only within one process and must not be
 * stored.
 */
#include "core/monitor/keyed_hash.hpp"

#include <array>
#include <cstring>

#include "core/crypto/random.hpp"

namespace kesp::core::monitor {

namespace {

struct Key {
  std::uint64_t k0 = 0x736F6D6570736575ULL;
  std::uint64_t k1 = 0x646F72616E646F6DULL;
};

Key draw_key() {
  std::array<std::uint8_t, 16> bytes{};
  Key key;
  // Without the system's random source the tables still work, only under a fixed key.
  if (!crypto::fill_random(bytes)) return key;
  std::memcpy(&key.k0, bytes.data(), 8);
  std::memcpy(&key.k1, bytes.data() + 8, 8);
  return key;
}

// Needs b between 1 and 63, as a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t keyed_hash(std::string_view bytes, std::uint64_t seed) noexcept {
  static const Key key = draw_key();
  const std::uint64_t k0 = key.k0 ^ seed;
  const std::uint64_t k1 = key.k1;
  State s{k0 ^ 0x736F6D6570736575ULL, k1 ^ 0x646F72616E646F6DULL, k0 ^ 0x6C7967656E657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(p + i, 8));
  // The last word holds up to seven leftover bytes, which leaves its top byte for the length. For
  // 11 bytes, 8 are absorbed above, 3 land here and the top byte is 11.
  s.absorb(load_le(p + whole, n % 8) | (static_cast<std::uint64_t>(n & 0xFF) << 56));
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kesp::core::monitor
