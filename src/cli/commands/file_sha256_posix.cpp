#include "cli/commands/file_sha256.hpp"
#include "core/crypto/file_hash.hpp"
#include "core/os/drives.hpp"
#include "windows/details/details.hpp"

namespace kesp::cli::commands::detail {

// A local file as it is; a drive path through KESP_DRIVES, as `kesp program` and the service
// find it. A share or device names no local file here.
std::expected<std::string, std::string> local_file(const std::string& path) {
  namespace details = windows::details;
  switch (details::path_form(path)) {
    case details::PathForm::Native:
      return path;
    case details::PathForm::Drive:
    case details::PathForm::VerbatimDrive:
      if (auto local = core::os::drives::existing_local(path)) return std::move(*local);
      return std::unexpected(std::string(core::crypto::kFileNotFound));
    default:
      return std::unexpected(std::string(core::crypto::kNotRegularLocalFile));
  }
}

}  // namespace kesp::cli::commands::detail
