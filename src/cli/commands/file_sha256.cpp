#include "cli/commands/file_sha256.hpp"

#include "core/crypto/file_hash.hpp"

namespace kesp::cli::commands {

std::expected<std::string, std::string> file_sha256(const std::string& path) {
  auto local = detail::local_file(path);
  if (!local) return std::unexpected(std::move(local.error()));
  // No earlier digest: the file is always read.
  auto digest = core::crypto::hash_file(*local);
  if (digest.sha256) return std::move(*digest.sha256);
  return std::unexpected(digest.error.value_or(std::string()));
}

}  // namespace kesp::cli::commands
