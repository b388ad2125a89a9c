/*
 * Supplies the overload without a folder on POSIX systems by handing getcwd's result to the
 * textual resolver.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "cli/commands/program.hpp"
#include "core/os/error.hpp"

namespace kesp::cli::commands::program {

std::expected<std::string, std::string> absolute_path(std::string_view path) {
  if (path.empty()) return std::unexpected(std::string(kEmptyPath));
  std::string cwd(PATH_MAX, '\0');
  if (::getcwd(cwd.data(), cwd.size()) == nullptr)
    return std::unexpected(core::os::os_error_text(errno));
  // Drops the unused zero bytes, which would otherwise end up inside the joined path.
  cwd.resize(cwd.find('\0'));
  return absolute_path(path, cwd);
}

}  // namespace kesp::cli::commands::program
