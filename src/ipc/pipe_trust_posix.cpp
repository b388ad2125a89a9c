#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/text/format.hpp"
#include "ipc/pipe_name.hpp"
#include "ipc/pipe_trust.hpp"

namespace kesp::ipc {

namespace {

using core::text::format;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

// The socket's folder must be ours and closed to others, and the way to it must pass the rule a
// client checks (pipe_trust.hpp): nobody else can then put a socket of their own in our place.
// The folder is taken below the real path of its parent, so a link on the way cannot be swapped
// later; the folder itself is never a link. Gives the folder's path.
std::expected<std::string, std::string> prepare_socket_folder(const std::string& configured,
                                                              bool open_to_others) {
  const mode_t mode = open_to_others ? 0755 : 0700;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(configured, ec).lexically_normal();
  if (!p.has_filename()) p = p.parent_path();
  if (ec || !p.has_filename() || p.filename() == "..")
    return std::unexpected(format("invalid pipe folder '{}'", configured));
  std::filesystem::create_directories(p.parent_path(), ec);
  auto parent = real_folder(p.parent_path().string());
  if (!parent) {
    return std::unexpected(
        format("cannot read '{}': {}", p.parent_path().string(), errno_text(parent.error())));
  }
  std::string dir = (*parent == "/" ? std::string() : *parent) + "/" + p.filename().string();
  if (::mkdir(dir.c_str(), mode) == 0) {
    if (::chmod(dir.c_str(), mode) != 0)
      return std::unexpected(format("cannot set the rights of '{}': {}", dir, errno_text(errno)));
  } else if (errno != EEXIST) {
    return std::unexpected(format("cannot create '{}': {}", dir, errno_text(errno)));
  }
  auto chain = read_folder_chain(dir);
  if (!chain)
    return std::unexpected(format("cannot read '{}': {}", dir, errno_text(chain.error())));
  const auto own_uid = static_cast<std::uint32_t>(::geteuid());
  if (auto ok = check_folder_chain(*chain, own_uid, system_user_name); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Stricter for the folder itself: made by this server, and nobody else may add to it.
  const FolderEntry& own = chain->back();
  if (own.uid != own_uid)
    return std::unexpected(format("unsafe pipe folder '{}': owned by another user", dir));
  if ((own.mode & (kModeGroupWrite | kModeOtherWrite)) != 0)
    return std::unexpected(format("unsafe pipe folder '{}': writable by others", dir));
  return dir;
}

std::expected<std::string, std::string> prepare_own_socket_folder() {
  const std::string dir = server_pipe_dir(current_pipe_env());
  return prepare_socket_folder(dir, dir == kSystemPipeDir);
}

}  // namespace kesp::ipc
