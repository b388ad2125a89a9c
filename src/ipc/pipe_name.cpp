/*
 * Decides which names may serve as a pipe's path component and which folders hold the sockets,
 * working from a PipeEnv record without asking the system. Servers and clients share per_user_dir,
 * so a client's list contains the folder a server with the same record picks.
 */
#include "ipc/pipe_name.hpp"

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::ipc {

namespace {

bool is_name_char(char c) {
  // Plain ranges keep the locale out of it and refuse every byte of a non-ASCII character.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

std::string per_user_dir(const PipeEnv& env) {
  if (env.root) return std::string(kSystemPipeDir);
  if (env.runtime_dir && !env.runtime_dir->empty() && env.runtime_dir->front() == '/') {
    std::string dir = *env.runtime_dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // "/run/user/7//" was cut to "/run/user/7" above, but "/" keeps its slash and would otherwise
    // give "//kesp".
    return dir == "/" ? "/kesp" : dir + "/kesp";
  }
  return core::text::format("/tmp/kesp-{}", env.uid);
}

}  // namespace

std::string invalid_pipe_name_text(std::string_view name) {
  // Names are shown as written; only text that could drive a terminal is
  // escaped.
  const std::string shown =
      core::text::needs_escaping(name) ? core::text::escape_controls(name) : std::string(name);
  return core::text::format("invalid pipe name '{}'", shown);
}

core::Status validate_pipe_name(std::string_view name) {
  // The empty test must come first, since front() on an empty view is undefined.
  bool ok = !name.empty() && name.size() <= kMaxPipeNameLength && name.front() != '.';
  for (std::size_t i = 0; ok && i < name.size(); ++i) ok = is_name_char(name[i]);
  if (ok) return {};
  return core::err(core::api::KespError::invalid_field("pipe", invalid_pipe_name_text(name)));
}

std::string server_pipe_dir(const PipeEnv& env) {
  if (env.override_dir && !env.override_dir->empty()) return *env.override_dir;
  return per_user_dir(env);
}

std::vector<std::string> client_pipe_dirs(const PipeEnv& env) {
  if (env.override_dir && !env.override_dir->empty()) return {*env.override_dir};
  std::vector<std::string> dirs{std::string(kSystemPipeDir)};
  std::string own = per_user_dir(env);
  // Comparing paths rather than the root flag also catches a runtime folder of "/run", which
  // yields "/run/kesp" too.
  if (own != dirs.front()) dirs.push_back(std::move(own));
  return dirs;
}

}  // namespace kesp::ipc
