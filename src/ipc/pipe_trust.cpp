#include "ipc/pipe_trust.hpp"

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::ipc {

namespace {

using core::text::format;

// Paths and account names come from the environment and the system: shown, never obeyed by a
// terminal.
std::string shown(std::string_view text) {
  return core::text::has_control(text) ? core::text::escape_controls(text) : std::string(text);
}

std::string trusted_uids(std::uint32_t own_uid, const UserNamer& name_of) {
  if (own_uid == 0) return "root";
  return "root or " + describe_uid(own_uid, name_of);
}

std::string describe_sid(const std::optional<std::string>& sid,
                         const std::optional<std::string>& name) {
  if (name && !name->empty()) return format("{} ({})", shown(*name), shown(sid.value_or("")));
  return shown(sid.value_or(""));
}

}  // namespace

std::string describe_uid(std::uint32_t uid, const UserNamer& name_of) {
  std::optional<std::string> name;
  if (name_of) name = name_of(uid);
  if (name && !name->empty()) return format("uid {} ({})", uid, shown(*name));
  return format("uid {}", uid);
}

std::expected<void, std::string> check_folder_chain(std::span<const FolderEntry> chain,
                                                    std::uint32_t own_uid,
                                                    const UserNamer& name_of) {
  if (chain.empty()) return std::unexpected(std::string("unsafe pipe folder '': no folder"));
  for (const FolderEntry& f : chain) {
    const std::string where = shown(f.path);
    if (!f.folder) return std::unexpected(format("unsafe pipe folder '{}': not a folder", where));
    if (f.uid != 0 && f.uid != own_uid) {
      return std::unexpected(format("unsafe pipe folder '{}': owned by {}, not by {}", where,
                                    describe_uid(f.uid, name_of), trusted_uids(own_uid, name_of)));
    }
    if ((f.mode & (kModeGroupWrite | kModeOtherWrite)) != 0 && (f.mode & kModeSticky) == 0) {
      return std::unexpected(
          format("unsafe pipe folder '{}': writable by other users and not sticky", where));
    }
  }
  return {};
}

std::vector<std::string> folder_prefixes(std::string_view dir) {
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

std::expected<void, std::string> check_peer_uid(std::string_view socket_path,
                                                std::uint32_t peer_uid, std::uint32_t own_uid,
                                                bool system_folder, const UserNamer& name_of) {
  if (peer_uid == 0 || (!system_folder && peer_uid == own_uid)) return {};
  return std::unexpected(
      format("the server of '{}' runs as {}, not as {}", shown(socket_path),
             describe_uid(peer_uid, name_of),
             system_folder ? std::string("root") : trusted_uids(own_uid, name_of)));
}

std::string unknown_server_text(std::string_view pipe_path, std::string_view why) {
  return format("could not tell who serves '{}': {}", shown(pipe_path), why);
}

std::expected<void, std::string> check_pipe_server(std::string_view pipe_path,
                                                   const PipeServerIdentity& server,
                                                   std::string_view own_sid,
                                                   std::string_view own_name) {
  const std::string own =
      own_name.empty() ? shown(own_sid) : format("{} ({})", shown(own_name), shown(own_sid));
  if (!server.process_user && !server.pipe_owner) {
    return std::unexpected(unknown_server_text(
        pipe_path, "neither the server process's user nor the pipe's owner can be read"));
  }
  if (server.pipe_owner && *server.pipe_owner != kLocalSystemSid &&
      *server.pipe_owner != kAdministratorsSid && *server.pipe_owner != own_sid) {
    return std::unexpected(
        format("the pipe '{}' is owned by {}, not by LocalSystem, Administrators or {}",
               shown(pipe_path), describe_sid(server.pipe_owner, server.pipe_owner_name), own));
  }
  if (server.process_user && *server.process_user != kLocalSystemSid &&
      *server.process_user != own_sid) {
    return std::unexpected(
        format("the server of '{}' runs as {}, not as LocalSystem or {}", shown(pipe_path),
               describe_sid(server.process_user, server.process_user_name), own));
  }
  return {};
}

}  // namespace kesp::ipc
