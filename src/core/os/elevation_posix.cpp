/*
 * Compares a user id with 0: the effective one for the calling process, the owner of the /proc
 * entry for others, where a failed stat gives false.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/os/elevation.hpp"

namespace kesp::core::os {

bool process_elevated(std::uint32_t pid) {
  if (pid == static_cast<std::uint32_t>(::getpid())) return ::geteuid() == 0;
  struct stat st {};
  const std::string proc = "/proc/" + std::to_string(pid);
  return ::stat(proc.c_str(), &st) == 0 && st.st_uid == 0;
}

}  // namespace kesp::core::os
