#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/text/format.hpp"
#include "windows/misc/misc.hpp"
#include "windows/misc/posix_acl.hpp"

namespace kesp::windows::misc {

namespace {

using core::text::format;

constexpr mode_t kDataDirMode = 0755;
// A folder swapped in as often as this while the service takes it over is someone's doing.
constexpr int kTakeoverTries = 10;

core::api::KespError io_error(const std::filesystem::path& dir, std::string_view what, int e) {
  return core::api::KespError::from_io_error(format(
      "{} '{}': {}", what, dir.string(), std::error_code(e, std::generic_category()).message()));
}

bool is_link_or_no_folder(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Opens the directory itself, never what a link points to.
core::Result<TrustDir> open_dir(const std::filesystem::path& dir) {
  auto opened = TrustDir::open(dir);
  if (!opened && is_link_or_no_folder(dir))
    return core::err(core::api::KespError::from_io_error(
        format("data directory '{}' is a link or no folder", dir.string())));
  return opened;
}

core::Status protect_fd(int fd, const std::filesystem::path& dir) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return core::err(io_error(dir, "cannot read", errno));
  const uid_t me = ::geteuid();
  if (st.st_uid != me && st.st_uid != 0) {
    if (me != 0)
      return core::err(core::api::KespError::from_io_error(
          format("data directory '{}' is owned by another user", dir.string())));
    if (::fchown(fd, 0, 0) != 0) return core::err(io_error(dir, "cannot take ownership of", errno));
  }
  if ((st.st_mode & 07777) != kDataDirMode && ::fchmod(fd, kDataDirMode) != 0)
    return core::err(io_error(dir, "cannot set the rights of", errno));
  // An ACL could still let others in, or hand that down to what the service makes in it.
  for (const char* acl : {kAccessAcl, kDefaultAcl}) {
    if (::fremovexattr(fd, acl) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP)
      return core::err(io_error(dir, "cannot remove the ACL of", errno));
  }
  return {};
}

// Whether the path still names the folder taken over: a folder renamed away before the takeover
// and another put in its place is not the one that became the service's.
bool still_there(const std::filesystem::path& dir, int fd) {
  struct stat by_path {};
  struct stat opened {};
  return ::lstat(dir.c_str(), &by_path) == 0 && ::fstat(fd, &opened) == 0 &&
         by_path.st_dev == opened.st_dev && by_path.st_ino == opened.st_ino;
}

}  // namespace

std::filesystem::path data_dir() {
  const char* v = std::getenv("ProgramData");
  return data_dir_from(v ? std::optional<std::string>(v) : std::nullopt, "/var/lib");
}

core::Result<std::vector<SetAside>> create_data_dir(const std::filesystem::path& given) {
  ::umask(022);
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(given, ec).lexically_normal();
  if (ec) return core::err(io_error(given, "cannot find", ec.value()));
  if (!dir.has_filename()) dir = dir.parent_path();
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (auto st = check_way_to_data_dir(dir); !st) return core::err(st.error());
  for (int attempt = 0; attempt < kTakeoverTries; ++attempt) {
    if (::mkdir(dir.c_str(), kDataDirMode) != 0 && errno != EEXIST)
      return core::err(io_error(dir, "cannot create", errno));
    auto top = open_dir(dir);
    if (!top) return core::err(top.error());
    if (auto st = protect_fd(static_cast<int>(top->native()), dir); !st)
      return core::err(st.error());
    // Once the folder is the service's and the way to it passed, nobody else can swap it: from
    // here the path names what the handle does, for this look and every later open.
    if (!still_there(dir, static_cast<int>(top->native()))) continue;
    auto moved = set_aside_untrusted(*top, aside_stamp(core::time::Timestamp::now()));
    if (!moved) return core::err(moved.error());
    return unreported_set_asides(*top);
  }
  return core::err(core::api::KespError::from_io_error(
      format("data directory '{}' was replaced while the service took it over, {} times",
             dir.string(), kTakeoverTries)));
}

core::Status protect_data_dir(const std::filesystem::path& dir) {
  auto top = open_dir(dir);
  if (!top) return std::unexpected(top.error());
  return protect_fd(static_cast<int>(top->native()), dir);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path.string();
}

}  // namespace kesp::windows::misc
