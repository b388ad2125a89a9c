#include <openssl/evp.h>

#include <cstdlib>

#include "core/crypto/sha256.hpp"

namespace kesp::core::crypto {

// OpenSSL fails these calls only when memory runs out; a digest that silently skipped data
// would be reported as a good one, so such a failure stops the process.
struct Sha256::Impl {
  Impl() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr) std::abort();
    start();
  }
  ~Impl() { EVP_MD_CTX_free(ctx); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void start() {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
  }

  EVP_MD_CTX* ctx;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  if (data.empty()) return;
  if (EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) != 1) std::abort();
}

Sha256::Digest Sha256::finish() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, digest.data(), &length) != 1 || length != kDigestSize) {
    std::abort();
  }
  impl_->start();
  return digest;
}

}  // namespace kesp::core::crypto
