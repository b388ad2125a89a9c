// The SHA-256 of a local file, as `kesp lists check` and `kesp hashes allow FILE` need it.
#pragma once

#include <expected>
#include <string>

namespace kesp::cli::commands {

// The 64 lower-case hexadecimal digits of the file at an absolute path, or the reason it could
// not be hashed ("file not found", "larger than 256 MB; not checked", "cannot read the file: …").
[[nodiscard]] std::expected<std::string, std::string> file_sha256(const std::string& path);

}  // namespace kesp::cli::commands
