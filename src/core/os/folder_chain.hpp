#pragma once

// The folders on the way to a place that only the system may change (the pipe's folder, the
// data folder): if another user may change one of them, they can rename what lies below it
// away and put their own in its place. The rules are plain functions over what the system
// reported, so they can be tested without root.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::core::os {

// A name for a user id when the system knows one (the password database here).
using UserNamer = std::function<std::optional<std::string>(std::uint32_t uid)>;

// "uid 1000 (alice)", or "uid 1000" when the system knows no name.
[[nodiscard]] std::string describe_uid(std::uint32_t uid, const UserNamer& name_of);

// "root", or "root or uid 1000 (alice)": the accounts whose folders a process of `own_uid` trusts.
[[nodiscard]] std::string trusted_uids(std::uint32_t own_uid, const UserNamer& name_of);

// A path or account name as messages show it: text that could drive a terminal is escaped.
[[nodiscard]] std::string shown_text(std::string_view text);

// One folder on the way from "/" down, as lstat saw it.
struct FolderEntry {
  std::string path;
  std::uint32_t uid = 0;
  std::uint32_t mode = 0;  // the permission bits, 07777
  bool folder = true;      // false: a link or anything else that is no folder
};

inline constexpr std::uint32_t kModeGroupWrite = 0020;
inline constexpr std::uint32_t kModeOtherWrite = 0002;
inline constexpr std::uint32_t kModeSticky = 01000;

// The first folder of `chain` that another user could change: one that is no folder, one owned
// by someone other than root or `own_uid`, or one others may write to without the sticky bit (in
// a sticky folder only an entry's owner can replace the entry, and the next folder's owner is
// checked in turn). Nothing when every folder passes; an empty chain fails at its end.
struct UnsafeFolder {
  enum class Fault : std::uint8_t { NotFolder, Owner, Writable };
  std::string path;
  Fault fault = Fault::NotFolder;
  // "not a folder", "owned by uid 65534 (nobody), not by root", "writable by other users and
  // not sticky"
  std::string why;
};
[[nodiscard]] std::optional<UnsafeFolder> first_unsafe_folder(std::span<const FolderEntry> chain,
                                                              std::uint32_t own_uid,
                                                              const UserNamer& name_of);

// The folders from "/" down to `dir` (an absolute path without "." or ".." parts): "/", "/a",
// "/a/b" for "/a/b".
[[nodiscard]] std::vector<std::string> folder_prefixes(std::string_view dir);

// ---- POSIX glue (folder_chain_posix.cpp)

// The password database's name for `uid`.
[[nodiscard]] std::optional<std::string> system_user_name(std::uint32_t uid);

// `dir` with every link resolved, or the errno of the failure (ENOENT when it is not there).
[[nodiscard]] std::expected<std::string, int> real_folder(const std::string& dir);
// The folders from "/" down to `dir` (a real path) as lstat sees them, or the errno of the first
// that cannot be read.
[[nodiscard]] std::expected<std::vector<FolderEntry>, int> read_folder_chain(std::string_view dir);

}  // namespace kesp::core::os
