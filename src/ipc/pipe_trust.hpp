#pragma once

// Who may stand behind the service pipe. A client checks the pipe's server before it says
// anything, so another local user who took the pipe's place first never sees a request; the
// service checks its own socket folder the same way before it listens. The rules are plain
// functions over what the system reported, so they can be tested without root or Windows.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/folder_chain.hpp"

namespace kesp::ipc {

// The folder chain's records and readers are shared with the data folder's check.
using core::os::describe_uid;
using core::os::folder_prefixes;
using core::os::FolderEntry;
using core::os::kModeGroupWrite;
using core::os::kModeOtherWrite;
using core::os::kModeSticky;
using core::os::read_folder_chain;
using core::os::real_folder;
using core::os::system_user_name;
using core::os::UserNamer;

// Every folder of `chain` (from "/" down) must be a folder owned by root or by `own_uid`, and no
// other user may write to it unless it is sticky: in a sticky folder only an entry's owner can
// replace the entry, and the next folder's owner is checked in turn. Nobody else can then put a
// socket of their own where ours belongs. The first fault is refused with a text naming the
// folder and, for a wrong owner, the owner found:
//   "unsafe pipe folder '{}': owned by uid {} ({}), not by root or uid {} ({})"
//   "unsafe pipe folder '{}': writable by other users and not sticky"
//   "unsafe pipe folder '{}': not a folder"
[[nodiscard]] std::expected<void, std::string> check_folder_chain(
    std::span<const FolderEntry> chain, std::uint32_t own_uid, const UserNamer& name_of);

// The process that listens on the socket must run as root, or as the client itself unless the
// socket is in the system folder (/run/kesp, which only root's service uses). Refusal:
//   "the server of '{}' runs as uid {} ({}), not as root or uid {} ({})"
//   "the server of '{}' runs as uid {} ({}), not as root"
[[nodiscard]] std::expected<void, std::string> check_peer_uid(std::string_view socket_path,
                                                              std::uint32_t peer_uid,
                                                              std::uint32_t own_uid,
                                                              bool system_folder,
                                                              const UserNamer& name_of);

// "could not tell who serves '{}': {}": the peer credentials could not be read.
[[nodiscard]] std::string unknown_server_text(std::string_view pipe_path, std::string_view why);

// What a Windows client learns of a named pipe's server: the user of the server process's token
// (absent when this client may not open it, as for a service running as LocalSystem seen from a
// plain user's program) and the owner of the pipe instance (absent when unreadable). Both as SID
// texts, with account names when the system knows them.
struct PipeServerIdentity {
  std::optional<std::string> process_user;
  std::optional<std::string> process_user_name;
  std::optional<std::string> pipe_owner;
  std::optional<std::string> pipe_owner_name;
};

inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// The server process must run as LocalSystem or as the client's own user; the pipe instance must
// be owned by LocalSystem, the Administrators group (the owner of what an elevated process
// creates) or the client's own user. Another user can create pipe instances only with their own
// SID as the owner, so the owner also tells a foreign server whose process id now names someone
// else. At least one of the two must be known. Refusal:
//   "the server of '{}' runs as {}, not as LocalSystem or {}"
//   "the pipe '{}' is owned by {}, not by LocalSystem, Administrators or {}"
//   "could not tell who serves '{}': {}"
[[nodiscard]] std::expected<void, std::string> check_pipe_server(std::string_view pipe_path,
                                                                 const PipeServerIdentity& server,
                                                                 std::string_view own_sid,
                                                                 std::string_view own_name);

// ---- POSIX glue (pipe_trust_posix.cpp)

// Makes the socket folder `configured` (mode 0755 when `open_to_others`, else 0700) or takes the
// one that is there, and checks it: the way to it as check_folder_chain says, and the folder
// itself owned by this process's user and writable by nobody else. Gives its real path, or why
// it cannot be used.
[[nodiscard]] std::expected<std::string, std::string> prepare_socket_folder(
    const std::string& configured, bool open_to_others);

// The folder of this process's own sockets (server_pipe_dir), prepared as above: the system
// folder, which the service shares, made open to others as the service makes it (its sockets
// keep their own rights), any other closed to others.
[[nodiscard]] std::expected<std::string, std::string> prepare_own_socket_folder();

}  // namespace kesp::ipc
