/*
 * Builds the Windows pipe path from a validated name; the client's list holds just the server's
 * one path, and both functions pass a rejected name's error on.
 */
#include "ipc/pipe_name.hpp"

namespace kesp::ipc {

PipeEnv current_pipe_env() { return PipeEnv{}; }

core::Result<std::string> server_pipe_path(std::string_view name) {
  if (auto st = validate_pipe_name(name); !st) return std::unexpected(st.error());
  return std::string("\\\\.\\pipe\\") + std::string(name);
}

core::Result<std::vector<std::string>> client_pipe_paths(std::string_view name) {
  auto path = server_pipe_path(name);
  if (!path) return std::unexpected(path.error());
  return std::vector<std::string>{std::move(*path)};
}

}  // namespace kesp::ipc
