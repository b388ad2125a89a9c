#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/text/format.hpp"
#include "windows/misc/misc.hpp"

namespace kesp::windows::misc {

namespace {

using core::text::format;

constexpr mode_t kDataDirMode = 0755;

core::api::KespError io_error(const std::filesystem::path& dir, std::string_view what, int e) {
  return core::api::KespError::from_io_error(format(
      "{} '{}': {}", what, dir.string(), std::error_code(e, std::generic_category()).message()));
}

// Opens the directory itself, never what a link points to.
core::Result<int> open_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      return core::err(core::api::KespError::from_io_error(
          format("data directory '{}' is a link or no folder", dir.string())));
    return core::err(io_error(dir, "cannot open", errno));
  }
  return fd;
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
  return {};
}

}  // namespace

std::filesystem::path data_dir() {
  const char* v = std::getenv("ProgramData");
  return data_dir_from(v ? std::optional<std::string>(v) : std::nullopt, "/var/lib");
}

core::Result<std::vector<SetAside>> create_data_dir(const std::filesystem::path& dir) {
  ::umask(022);
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), kDataDirMode) != 0 && errno != EEXIST)
    return core::err(io_error(dir, "cannot create", errno));
  if (auto st = protect_data_dir(dir); !st) return core::err(st.error());
  return set_aside_untrusted(dir, aside_stamp(core::time::Timestamp::now()));
}

core::Status protect_data_dir(const std::filesystem::path& dir) {
  auto fd = open_dir(dir);
  if (!fd) return std::unexpected(fd.error());
  auto st = protect_fd(*fd, dir);
  ::close(*fd);
  return st;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path.string();
}

}  // namespace kesp::windows::misc
