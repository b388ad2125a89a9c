/*
 * Gives the POSIX form of the folder handles and entry checks. Work inside the data folder goes
 * through open descriptors with the *at calls, and facts_at joins owner, mode and ACLs into the
 * EntryFacts that distrust judges. TrustDir answers a taken name with none or false and other
 * failures with an error, which lets its callers try the next name. OpenEntry owns the descriptor,
 * with -1 for one given away. check_way_to_data_dir works on paths instead, since it covers the
 * folders above.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/os/folder_chain.hpp"
#include "core/text/format.hpp"
#include "windows/misc/data_trust.hpp"
#include "windows/misc/posix_acl.hpp"

namespace kesp::windows::misc {

namespace {

namespace fs = std::filesystem;
using core::text::format;

// Takes the error number as an argument, so a caller can save errno before a close that may change
// it.
core::api::KespError dir_io_error(std::string_view what, const fs::path& path, int e) {
  return core::api::KespError::from_io_error(
      core::text::format("cannot {} {}: {}", what, path.string(),
                         std::error_code(e, std::generic_category()).message()));
}

// The ACLs of an open entry, in the form the kernel keeps them; empty when it has none.
std::string acl_of(int fd, const char* name) {
  // Most values fit the first buffer. One of 300 bytes fails with ERANGE, the size query answers
  // 300, and the second read gets it. The loop repeats because the ACL may grow between the query
  // and the read.
  std::string value(256, '\0');
  for (;;) {
    const ssize_t n = ::fgetxattr(fd, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return value;
    }
    if (errno != ERANGE) return {};  // none, or a file system without them
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size <= 0) return {};
    value.assign(static_cast<std::size_t>(size), '\0');
  }
}

EntryFacts facts_of(const struct stat& st) {
  EntryFacts f;
  f.kind = S_ISLNK(st.st_mode)   ? EntryKind::Link
           : S_ISDIR(st.st_mode) ? EntryKind::Folder
           : S_ISREG(st.st_mode) ? EntryKind::File
                                 : EntryKind::Other;
  // root may do anything anyway: what it owns is the system's, as the folder itself may be.
  f.owned_by_service = st.st_uid == ::geteuid() || st.st_uid == 0;
  // The group's write bit matters only for a foreign group: mode 0664 passes with the service's
  // own group or root's, and counts as writable by others with another.
  const bool group_of_service = st.st_gid == ::getegid() || st.st_gid == 0;
  f.writable_by_others =
      (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !group_of_service);
  f.hard_links = st.st_nlink;
  return f;
}

// Adds what the ACLs of `fd` (an open file or folder) let others do.
void add_acls(EntryFacts& f, int fd, const struct stat& st) {
  // The entry's own group goes along because the ACL entry for the owning group carries no id of
  // its own.
  const AclAccounts service{static_cast<std::uint32_t>(::geteuid()),
                            static_cast<std::uint32_t>(::getegid()),
                            static_cast<std::uint32_t>(st.st_gid)};
  // The ACLs can only add to the verdict from the mode bits; they never clear it.
  if (acl_lets_others_write(acl_of(fd, kAccessAcl), service)) f.writable_by_others = true;
  // Only folders have a default ACL. It does not govern the folder itself but is handed down to
  // what is made in it.
  if (f.kind == EntryKind::Folder && acl_lets_others_write(acl_of(fd, kDefaultAcl), service))
    f.writable_by_others = true;
}

// Looks at `name` of `dir` (AT_FDCWD: a path), never following a link.
core::Result<EntryFacts> facts_at(int dir, const fs::path& name, const fs::path& shown) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return core::err(dir_io_error("look at", shown, errno));
  EntryFacts f = facts_of(st);
  // Links and special files keep the facts from their owner and mode alone.
  if (f.kind != EntryKind::File && f.kind != EntryKind::Folder) return f;
  // Opened only to read its ACLs: no open of a FIFO or device, none through a link.
  const int fd =
      ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return core::err(dir_io_error("look at", shown, errno));
  struct stat opened {};
  // The name may have come to mean something else between the look and the open. Device and inode
  // together identify the file, so a match shows that the ACLs read belong to the entry that was
  // looked at.
  const bool same =
      ::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
  if (same) add_acls(f, fd, opened);
  ::close(fd);
  // sweep takes this failure as "cannot be looked at" and moves the entry aside.
  if (!same) return core::err(dir_io_error("look at", shown, EAGAIN));
  return f;
}

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

std::string_view fix_for(core::os::UnsafeFolder::Fault fault) {
  // With no default case, the compiler can warn when a new Fault is not handled here.
  switch (fault) {
    case core::os::UnsafeFolder::Fault::NotFolder:
      return "give the service a data folder whose way holds real folders only";
    case core::os::UnsafeFolder::Fault::Owner:
      return "give it to root (chown root) or use another data folder";
    case core::os::UnsafeFolder::Fault::Writable:
      return "make it writable by root alone (chmod go-w) or sticky (chmod +t)";
  }
  return "";
}

}  // namespace

core::Status check_way_to_data_dir(const std::filesystem::path& dir) {
  const auto own_uid = static_cast<std::uint32_t>(::geteuid());
  // Only what lies above the folder is checked: for "/var/lib/kesp" the steps come from
  // "/var/lib".
  const std::string parent = dir.parent_path().string();
  for (const std::string& step : core::os::folder_prefixes(parent)) {
    struct stat st {};
    if (::lstat(step.c_str(), &st) != 0) return core::err(dir_io_error("read", step, errno));
    std::optional<core::os::UnsafeFolder> unsafe;
    // The owner of a link can replace it in a sticky folder and so lead the way elsewhere,
    // whatever the rights of its present target.
    if (S_ISLNK(st.st_mode) && st.st_uid != 0 && st.st_uid != own_uid) {
      unsafe = core::os::UnsafeFolder{
          step, core::os::UnsafeFolder::Fault::Owner,
          format("a link owned by {}, not by {}",
                 core::os::describe_uid(st.st_uid, core::os::system_user_name),
                 core::os::trusted_uids(own_uid, core::os::system_user_name))};
    } else {
      // A step may be a link into another part of the tree, so the folders leading to its real
      // place are checked, not just those in the path as written.
      auto real = core::os::real_folder(step);
      if (!real) return core::err(dir_io_error("read", step, real.error()));
      auto chain = core::os::read_folder_chain(*real);
      if (!chain) return core::err(dir_io_error("read", *real, chain.error()));
      unsafe = core::os::first_unsafe_folder(*chain, own_uid, core::os::system_user_name);
    }
    if (unsafe)
      return core::err(core::api::KespError(
          core::api::ErrorCode::Internal,
          format("unsafe data folder '{}': '{}' above it is {}; {}",
                 core::os::shown_text(dir.string()), core::os::shown_text(unsafe->path),
                 unsafe->why, fix_for(unsafe->fault))));
  }
  return {};
}

core::Result<EntryFacts> entry_facts(const fs::path& path) {
  return facts_at(AT_FDCWD, path, path);
}

core::Result<TrustDir> TrustDir::open(const fs::path& path) {
  // O_NOFOLLOW covers the last component only; links further up are the matter of
  // check_way_to_data_dir.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // With both flags set, a link can fail with either error, so the two share one message.
    if (errno == ELOOP || errno == ENOTDIR)
      return core::err(core::api::KespError::from_io_error(
          core::text::format("'{}' is a link or no folder", path.string())));
    return core::err(dir_io_error("open", path, errno));
  }
  return TrustDir(path, fd);
}

core::Result<std::vector<fs::path>> TrustDir::names() const {
  // Opens the folder anew instead of duplicating the descriptor: a duplicate shares the read
  // position, so a second listing would start where the first ended.
  const int copy = ::openat(fd_of(native()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
  if (d == nullptr) {
    const int e = errno;
    // fdopendir takes over the descriptor only when it succeeds; after that closedir closes it.
    if (copy >= 0) ::close(copy);
    return core::err(dir_io_error("list", path(), e));
  }
  std::vector<fs::path> out;
  // readdir returns null both at the end and on failure. Only an errno cleared before each call
  // tells them apart, so that a broken listing is not taken for a complete one.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      out.emplace_back(e->d_name);
    errno = 0;
  }
  const int e = errno;
  ::closedir(d);
  if (e != 0) return core::err(dir_io_error("list", path(), e));
  // readdir promises no order; sorting makes the sweep and its record follow the names.
  std::sort(out.begin(), out.end());
  return out;
}

core::Result<EntryFacts> TrustDir::facts(const fs::path& name) const {
  return facts_at(fd_of(native()), name, path() / name);
}

bool TrustDir::has(const fs::path& name) const {
  struct stat st {};
  // Only a clear "not there" counts as absent. Another failure, such as EACCES, counts as present,
  // so the caller goes on to look and meets the error.
  return ::fstatat(fd_of(native()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
         (errno != ENOENT && errno != ENOTDIR);
}

core::Result<TrustDir> TrustDir::open_folder(const fs::path& name) const {
  const int fd =
      ::openat(fd_of(native()), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::err(dir_io_error("open", path() / name, errno));
  return TrustDir(path() / name, fd);
}

core::Result<std::optional<TrustDir>> TrustDir::make_folder(const fs::path& name,
                                                            bool private_to_service) const {
  const mode_t mode = private_to_service ? 0700 : 0755;
  if (::mkdirat(fd_of(native()), name.c_str(), mode) != 0) {
    // Whatever holds the name, be it a folder, a file or a link, gives this answer; the caller
    // decides whether to open it.
    if (errno == EEXIST) return std::optional<TrustDir>();
    return core::err(dir_io_error("create", path() / name, errno));
  }
  auto made = open_folder(name);
  if (!made) return core::err(made.error());
  // mkdirat's mode is cut by the umask: under 077, 0755 becomes 0700. Setting it again on the open
  // folder gives exactly the mode asked for.
  if (::fchmod(fd_of(made->native()), mode) != 0)
    return core::err(dir_io_error("set the rights of", path() / name, errno));
  return std::optional<TrustDir>(std::move(*made));
}

core::Result<bool> TrustDir::move(const fs::path& name, const TrustDir& to,
                                  const fs::path& new_name) const {
  // The kernel checks the name and renames in one step. A link is moved itself, not its target,
  // and a move to another file system fails as an error.
  if (::renameat2(fd_of(native()), name.c_str(), fd_of(to.native()), new_name.c_str(),
                  RENAME_NOREPLACE) == 0)
    return true;
  if (errno == EEXIST) return false;
  if (errno == EINVAL || errno == ENOSYS) {  // a file system that cannot promise it
    struct stat st {};
    // A plain rename would replace a file of that name, so it is looked up first. These are two
    // steps, which hold only while nobody else can add names to the target folder.
    if (::fstatat(fd_of(to.native()), new_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      return false;
    if (::renameat(fd_of(native()), name.c_str(), fd_of(to.native()), new_name.c_str()) == 0)
      return true;
  }
  return core::err(dir_io_error("move", path() / name, errno));
}

core::Result<std::optional<AppendFile>> TrustDir::make_file(const fs::path& name) const {
  // O_EXCL refuses a name that exists, even a dangling link, so a file returned here is newly
  // made.
  const int fd = ::openat(fd_of(native()), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::optional<AppendFile>();
    return core::err(dir_io_error("create", path() / name, errno));
  }
  return std::optional<AppendFile>(AppendFile(path() / name, fd));
}

core::Result<std::string> TrustDir::read_file(const fs::path& name) const {
  // O_NONBLOCK keeps the open from waiting for a writer should the name be a FIFO.
  const int fd =
      ::openat(fd_of(native()), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return core::err(dir_io_error("read", path() / name, errno));
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Reached at the end of the file (n is 0) or on a real error; both close the descriptor first.
    const int e = n < 0 ? errno : 0;
    ::close(fd);
    if (e != 0) return core::err(dir_io_error("read", path() / name, e));
    return text;
  }
}

core::Status TrustDir::remove_file(const fs::path& name) const {
  // A file already gone is the result wanted, so ENOENT counts as success.
  if (::unlinkat(fd_of(native()), name.c_str(), 0) != 0 && errno != ENOENT)
    return core::err(dir_io_error("remove", path() / name, errno));
  return {};
}

OpenEntry::OpenEntry(OpenEntry&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

OpenEntry& OpenEntry::operator=(OpenEntry&& other) noexcept {
  // Without this check, assigning an entry to itself would close the descriptor it goes on
  // holding.
  if (this != &other) {
    if (handle_ != -1) ::close(fd_of(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OpenEntry::~OpenEntry() {
  if (handle_ != -1) ::close(fd_of(handle_));
}

core::Status AppendFile::append(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_of(native()), text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of no bytes counts as EIO, since trying again could loop forever.
    if (n <= 0) return core::err(dir_io_error("write", path(), n < 0 ? errno : EIO));
    // A write may take only part: of 50 bytes with 20 written, the next round sends the other 30.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kesp::windows::misc
