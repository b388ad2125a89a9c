#pragma once

// Test support: version-4 UUIDs numbered 1, 2, 3, ... in their last bytes, so tests can name
// the ids the engine hands out.

#include <cstdint>
#include <memory>

#include "core/engine/ids.hpp"

namespace kesp::core::engine::testing {

// The n-th id the sequence gives (n from 1).
[[nodiscard]] inline uuid::Uuid sequential_id(std::uint64_t n) {
  uuid::Uuid::Bytes b{};
  for (int i = 0; i < 8; ++i)
    b[15 - static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid::Uuid(b);
}

class SequentialIds final : public IdSource {
 public:
  uuid::Uuid new_v4() override { return sequential_id(++*next_); }
  [[nodiscard]] std::uint64_t given() const { return *next_; }

 private:
  std::shared_ptr<std::uint64_t> next_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace kesp::core::engine::testing
