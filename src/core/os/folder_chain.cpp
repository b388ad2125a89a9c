/*
 * Judges the folders on the way to a place from what the system reported about each, and words the
 * result for messages. folder_prefixes gives the paths to look at, and first_unsafe_folder walks
 * the entries from the top and stops at the first that fails. Nothing here reads the file system.
 */
#include "core/os/folder_chain.hpp"

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::os {

using text::format;

std::string shown_text(std::string_view text) {
  return text::has_control(text) ? text::escape_controls(text) : std::string(text);
}

std::string describe_uid(std::uint32_t uid, const UserNamer& name_of) {
  std::optional<std::string> name;
  if (name_of) name = name_of(uid);
  if (name && !name->empty()) return format("uid {} ({})", uid, shown_text(*name));
  return format("uid {}", uid);
}

std::string trusted_uids(std::uint32_t own_uid, const UserNamer& name_of) {
  if (own_uid == 0) return "root";
  return "root or " + describe_uid(own_uid, name_of);
}

std::optional<UnsafeFolder> first_unsafe_folder(std::span<const FolderEntry> chain,
                                                std::uint32_t own_uid, const UserNamer& name_of) {
  using Fault = UnsafeFolder::Fault;
  if (chain.empty()) return UnsafeFolder{"", Fault::NotFolder, "no folder"};
  for (const FolderEntry& f : chain) {
    // Checked before owner and mode, which mean little for a link: Linux shows links as 0777.
    if (!f.folder) return UnsafeFolder{f.path, Fault::NotFolder, "not a folder"};
    if (f.uid != 0 && f.uid != own_uid) {
      return UnsafeFolder{f.path, Fault::Owner,
                          format("owned by {}, not by {}", describe_uid(f.uid, name_of),
                                 trusted_uids(own_uid, name_of))};
    }
    // Mode 01777, as /tmp usually has, passes, while 0777 and 0775 fail.
    if ((f.mode & (kModeGroupWrite | kModeOtherWrite)) != 0 && (f.mode & kModeSticky) == 0)
      return UnsafeFolder{f.path, Fault::Writable, "writable by other users and not sticky"};
  }
  return std::nullopt;
}

std::vector<std::string> folder_prefixes(std::string_view dir) {
  // Runs of slashes and a trailing one add no entry: "//a/b/" gives "/", "/a" and "/a/b", and an
  // empty text gives "/" alone.
  std::vector<std::string> out{"/"};
  std::string path;
  std::size_t i = 0;
  while (i < dir.size()) {
    while (i < dir.size() && dir[i] == '/') ++i;
    const std::size_t start = i;
    while (i < dir.size() && dir[i] != '/') ++i;
    if (i > start) {
      path += '/';
      path.append(dir.substr(start, i - start));
      out.push_back(path);
    }
  }
  return out;
}

}  // namespace kesp::core::os
