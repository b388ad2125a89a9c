/*
 * Decides on POSIX systems whether install may register a resolved path: the file type is checked
 * first, then the permission.
 */
#include <sys/stat.h>

#include "cli/commands/service.hpp"

namespace kesp::cli::commands::service {

std::optional<std::string> not_a_program(const std::filesystem::path& resolved) {
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::string("not a program file");
  // One execute bit of the three is enough: 0744 passes, 0644 does not.
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
    return std::string("not an executable program (no execute permission)");
  return std::nullopt;
}

}  // namespace kesp::cli::commands::service
