#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/text/format.hpp"
#include "windows/misc/data_trust.hpp"

namespace kesp::windows::misc {

core::Result<EntryFacts> entry_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return core::err(core::api::KespError::from_io_error(
        core::text::format("cannot look at {}: {}", path.string(),
                           std::error_code(errno, std::generic_category()).message())));
  EntryFacts f;
  f.kind = S_ISLNK(st.st_mode)   ? EntryKind::Link
           : S_ISDIR(st.st_mode) ? EntryKind::Folder
           : S_ISREG(st.st_mode) ? EntryKind::File
                                 : EntryKind::Other;
  // root may do anything anyway: what it owns is the system's, as the folder itself may be.
  f.owned_by_service = st.st_uid == ::geteuid() || st.st_uid == 0;
  const bool group_of_service = st.st_gid == ::getegid() || st.st_gid == 0;
  f.writable_by_others =
      (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !group_of_service);
  f.hard_links = st.st_nlink;
  return f;
}

}  // namespace kesp::windows::misc
