#include "core/lists/hash_file.hpp"

namespace kesp::core::lists::detail {

// A program path is already native; crypto::hash_file accepts only drive paths on fixed or
// removable drives.
std::expected<std::string, std::string> native_program_path(std::string_view path) {
  return std::string(path);
}

}  // namespace kesp::core::lists::detail
