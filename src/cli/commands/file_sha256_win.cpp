#include "cli/commands/file_sha256.hpp"

namespace kesp::cli::commands::detail {

// The hasher itself admits only files on local drives.
std::expected<std::string, std::string> local_file(const std::string& path) { return path; }

}  // namespace kesp::cli::commands::detail
