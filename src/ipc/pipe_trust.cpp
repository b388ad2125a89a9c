/*
 * Turns facts already gathered about a socket or pipe server into a verdict: an empty expected to
 * go on, or a refusal text meant for people. The checks keep no state between calls. Names and
 * paths go through shown on their way into a text, while the comparisons use the raw uids and
 * SIDs.
 */
#include "ipc/pipe_trust.hpp"

#include "core/text/format.hpp"

namespace kesp::ipc {

namespace {

using core::text::format;

// Paths and account names come from the environment and the system: shown, never obeyed by a
// terminal.
std::string shown(std::string_view text) { return core::os::shown_text(text); }

std::string describe_sid(const std::optional<std::string>& sid,
                         const std::optional<std::string>& name) {
  // An empty name counts as no name, so the text falls back to the bare SID.
  if (name && !name->empty()) return format("{} ({})", shown(*name), shown(sid.value_or("")));
  return shown(sid.value_or(""));
}

}  // namespace

std::expected<void, std::string> check_folder_chain(std::span<const FolderEntry> chain,
                                                    std::uint32_t own_uid,
                                                    const UserNamer& name_of) {
  if (auto unsafe = core::os::first_unsafe_folder(chain, own_uid, name_of))
    return std::unexpected(format("unsafe pipe folder '{}': {}", shown(unsafe->path), unsafe->why));
  return {};
}

std::expected<void, std::string> check_peer_uid(std::string_view socket_path,
                                                std::uint32_t peer_uid, std::uint32_t own_uid,
                                                bool system_folder, const UserNamer& name_of) {
  // Uid 0 passes everywhere, the caller's own uid only outside the system folder: with own_uid
  // 1000, peer 1000 passes for a private folder but is refused when system_folder is true.
  if (peer_uid == 0 || (!system_folder && peer_uid == own_uid)) return {};
  return std::unexpected(
      format("the server of '{}' runs as {}, not as {}", shown(socket_path),
             describe_uid(peer_uid, name_of),
             system_folder ? std::string("root") : core::os::trusted_uids(own_uid, name_of)));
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
  // This has to be ruled out first: the two checks below skip an absent value, so with both absent
  // they would fall through to success.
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
  // Administrators is not accepted here as it is for the owner: a token's user is an account,
  // while that SID names a group.
  if (server.process_user && *server.process_user != kLocalSystemSid &&
      *server.process_user != own_sid) {
    return std::unexpected(
        format("the server of '{}' runs as {}, not as LocalSystem or {}", shown(pipe_path),
               describe_sid(server.process_user, server.process_user_name), own));
  }
  return {};
}

}  // namespace kesp::ipc
