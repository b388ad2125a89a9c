#include "cli/commands/file_sha256.hpp"

#if __has_include("core/crypto/file_hash.hpp")
#include "core/crypto/file_hash.hpp"
#define KESP_CLI_HAS_FILE_HASH 1
#endif

namespace kesp::cli::commands {

std::expected<std::string, std::string> file_sha256(const std::string& path) {
#ifdef KESP_CLI_HAS_FILE_HASH
  // No earlier result: the file is always read.
  auto digest = core::crypto::hash_file(path, {});
  if (digest.sha256) return *digest.sha256;
  return std::unexpected(digest.error.value_or(std::string()));
#else
  (void)path;
  return std::unexpected(std::string("file hashing is not part of this build"));
#endif
}

}  // namespace kesp::cli::commands
