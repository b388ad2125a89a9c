#pragma once

// Protection at rest of the users' access keys of filter lists. state.json holds only the
// protected text; the downloader unprotects a key just before it sends it. On Windows the
// protection is bound to the service's account (DPAPI); elsewhere to a key file in the data
// directory that only the service's user may read. No error text carries a key or its protected
// form.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"

namespace kesp::core::store {

// Every protected value starts with this mark; a value without it is a plain key that an
// earlier version stored.
inline constexpr std::string_view kProtectedKeyMark = "kesp-protected:";

class KeyProtector {
 public:
  explicit KeyProtector(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  static bool is_protected(std::string_view stored);

  // The protected text of a plain key (a fresh nonce each time).
  [[nodiscard]] Result<std::string> protect(std::string_view plain) const;

  // The key to send: a plain value unchanged; nothing when a protected value cannot be
  // unprotected (another machine or account, a lost key file, a damaged value).
  [[nodiscard]] std::optional<std::string> unprotect(std::string_view stored) const;

  // Protects a plain value and leaves a protected one as it is.
  [[nodiscard]] Result<std::string> ensure_protected(std::string_view stored) const;

 private:
  std::filesystem::path data_dir_;
};

namespace detail {
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
}  // namespace detail

}  // namespace kesp::core::store
