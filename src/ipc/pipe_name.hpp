#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"

namespace kesp::ipc {

// Longest name accepted; leaves room under the 107-byte socket path limit and
// the 256-character pipe path limit.
inline constexpr std::size_t kMaxPipeNameLength = 200;

// A pipe name becomes a path component on every platform, so only
// [A-Za-z0-9._-] is allowed, 1 to 200 characters, not starting with '.' (no
// "..", no hidden files, no separators). Refusal: E_INVALID_ARGUMENT "invalid
// pipe name '{}'" (field "pipe").
[[nodiscard]] core::Status validate_pipe_name(std::string_view name);

// "invalid pipe name '{}'" with control characters escaped, so the text is safe
// to print.
[[nodiscard]] std::string invalid_pipe_name_text(std::string_view name);

// What decides where sockets live on a POSIX system; gathered from the process
// by `current_pipe_env`, kept apart so the rules can be tested.
struct PipeEnv {
  std::optional<std::string> override_dir;  // KESP_PIPE_DIR
  std::optional<std::string> runtime_dir;   // XDG_RUNTIME_DIR
  bool root = false;                        // effective uid 0
  unsigned long uid = 0;
};

inline constexpr std::string_view kSystemPipeDir = "/run/kesp";

// The folder a server creates its socket in: the override, else /run/kesp as
// root, else $XDG_RUNTIME_DIR/kesp (only an absolute path counts), else
// /tmp/kesp-UID.
[[nodiscard]] std::string server_pipe_dir(const PipeEnv& env);
// The folders a client tries, in order: the override alone, else /run/kesp,
// then the per-user folder (once: root's per-user folder is /run/kesp).
[[nodiscard]] std::vector<std::string> client_pipe_dirs(const PipeEnv& env);

// The environment of this process (POSIX); on Windows an empty record.
[[nodiscard]] PipeEnv current_pipe_env();

// Where a server of this process listens: the socket path here, "\\.\pipe\NAME"
// on Windows. Validates the name first.
[[nodiscard]] core::Result<std::string> server_pipe_path(std::string_view name);
// The paths a client of this process tries, in order (one on Windows).
// Validates the name first.
[[nodiscard]] core::Result<std::vector<std::string>> client_pipe_paths(std::string_view name);

}  // namespace kesp::ipc
