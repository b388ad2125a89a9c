// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdlib>

#include "core/crypto/sha256.hpp"

namespace kesp::core::crypto {

// BCrypt fails these calls only when memory runs out; a digest that silently skipped data
// would be reported as a good one, so such a failure stops the process.
struct Sha256::Impl {
  Impl() {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      std::abort();
    }
    start();
  }
  ~Impl() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(alg, 0);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void start() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0))) std::abort();
  }

  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  while (!data.empty()) {
    const std::size_t chunk = std::min<std::size_t>(data.size(), 0x7fffffff);
    // BCryptHashData does not write through the pointer; its signature is just not const.
    if (!BCRYPT_SUCCESS(BCryptHashData(impl_->hash, const_cast<PUCHAR>(data.data()),
                                       static_cast<ULONG>(chunk), 0))) {
      std::abort();
    }
    data = data.subspan(chunk);
  }
}

Sha256::Digest Sha256::finish() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(impl_->hash, digest.data(), kDigestSize, 0))) {
    std::abort();
  }
  impl_->start();
  return digest;
}

}  // namespace kesp::core::crypto
