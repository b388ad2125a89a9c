/*
 * Reads the environment and effective uid into a PipeEnv and turns a pipe name into full socket
 * paths. Both path functions validate first, because join appends the name as it stands, and they
 * read the environment anew on each call.
 */
#include <unistd.h>

#include <cstdlib>

#include "ipc/pipe_name.hpp"

namespace kesp::ipc {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset, so the next rule applies.
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  // An override folder may end in a slash: "/x/" and "/x" both give "/x/a" for the name "a".
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

PipeEnv current_pipe_env() {
  PipeEnv env;
  env.override_dir = env_text("KESP_PIPE_DIR");
  env.runtime_dir = env_text("XDG_RUNTIME_DIR");
  const uid_t uid = geteuid();
  env.root = uid == 0;
  env.uid = static_cast<unsigned long>(uid);
  return env;
}

core::Result<std::string> server_pipe_path(std::string_view name) {
  if (auto st = validate_pipe_name(name); !st) return std::unexpected(st.error());
  return join(server_pipe_dir(current_pipe_env()), name);
}

core::Result<std::vector<std::string>> client_pipe_paths(std::string_view name) {
  if (auto st = validate_pipe_name(name); !st) return std::unexpected(st.error());
  std::vector<std::string> paths;
  for (const auto& dir : client_pipe_dirs(current_pipe_env())) paths.push_back(join(dir, name));
  return paths;
}

}  // namespace kesp::ipc
