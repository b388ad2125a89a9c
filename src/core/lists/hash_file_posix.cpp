#include "core/crypto/file_hash.hpp"
#include "core/lists/hash_file.hpp"
#include "core/os/drives.hpp"

namespace kesp::core::lists::detail {

// Program paths are drive paths; here a drive is a folder under KESP_DRIVES. A share, a device
// or any other form names no local file; a drive path without KESP_DRIVES names none that exists.
std::expected<std::string, std::string> native_program_path(std::string_view path) {
  const auto root = os::drives::root();
  auto local = os::drives::to_local(path, root ? std::string_view(*root) : "/");
  if (!local) return std::unexpected(std::string(crypto::kNotRegularLocalFile));
  if (!root) return std::unexpected(std::string(crypto::kFileNotFound));
  return std::move(*local);
}

}  // namespace kesp::core::lists::detail
