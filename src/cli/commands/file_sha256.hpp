// The SHA-256 of a local file, as `kesp lists check` and `kesp hashes allow FILE` need it.
#pragma once

#include <expected>
#include <string>

namespace kesp::cli::commands {

// The 64 lower-case hexadecimal digits of the file at an absolute path, read where the service
// reads a program path (a drive path through KESP_DRIVES where drives are stood in for, its names
// found without regard to case), or the reason it could not be hashed ("file not found", "larger
// than 256 MB; not checked", "cannot read the file: …").
[[nodiscard]] std::expected<std::string, std::string> file_sha256(const std::string& path);

namespace detail {

// The path of the local file that an absolute path names here, or the hasher's reason.
[[nodiscard]] std::expected<std::string, std::string> local_file(const std::string& path);

}  // namespace detail

}  // namespace kesp::cli::commands
