/*
 * Asks the system for the facts that the folder rules judge. Resolve a path with real_folder
 * before read_folder_chain: lstat does not follow a link in last place, so an unresolved one is
 * listed as no folder.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/os/folder_chain.hpp"

namespace kesp::core::os {

std::optional<std::string> system_user_name(std::uint32_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no fixed limit.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // An unknown uid is not an error to getpwuid_r: it returns 0 and leaves `found` null.
  if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found) != 0 ||
      found == nullptr || found->pw_name == nullptr) {
    return std::nullopt;
  }
  return std::string(found->pw_name);
}

std::expected<std::string, int> real_folder(const std::string& dir) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(errno);
  return std::string(real.get());
}

std::expected<std::vector<FolderEntry>, int> read_folder_chain(std::string_view dir) {
  std::vector<FolderEntry> chain;
  for (auto& path : folder_prefixes(dir)) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
    chain.push_back(FolderEntry{std::move(path), static_cast<std::uint32_t>(st.st_uid),
                                static_cast<std::uint32_t>(st.st_mode & 07777),
                                S_ISDIR(st.st_mode)});
  }
  return chain;
}

}  // namespace kesp::core::os
