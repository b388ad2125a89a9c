/*
 * Answers the path questions of locate.hpp through /proc/self/exe, stat and lstat.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "ui/cli/locate.hpp"

namespace kesp::ui::cli {

std::string_view program_file_name() { return "kesp"; }

std::optional<std::string> own_program_path() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path without an error, so a completely filled buffer counts as failure:
  // 4096 bytes read are refused, 4095 are accepted.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

EntryKind followed_kind(std::string_view path) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return EntryKind::Missing;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

bool is_plain_file(std::string_view path) {
  struct stat st {};
  // lstat describes a link itself, so a link to a regular file gives false.
  return ::lstat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kesp::ui::cli
