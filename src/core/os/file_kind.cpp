/*
 * Tells regular files from other kinds of path and reports each skipped path to a hook once. The
 * hook and the set of reported paths form one process-wide state behind a mutex. Until a hook is
 * set, notes are dropped without being remembered.
 */
#include "core/os/file_kind.hpp"

#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace kesp::core::os {

namespace {

// Enough for every file of a week's folders; past it the first ones are warned of again.
constexpr std::size_t kMaxNoted = 4096;

struct Noted {
  std::mutex mu;
  NotRegularHook hook;
  std::set<std::string> paths;
};

Noted& noted() {
  static Noted n;
  return n;
}

std::string kind_path_text(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

bool is_other_than_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (ec) return false;
  return std::filesystem::exists(st) && !std::filesystem::is_regular_file(st);
}

bool is_link(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it to its target.
  const auto st = std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::is_symlink(st);
}

std::string not_regular_text(const std::filesystem::path& path) {
  return kind_path_text(path.filename()) + " is not a regular file";
}

void note_not_regular(const std::filesystem::path& path) {
  Noted& n = noted();
  NotRegularHook hook;
  {
    std::lock_guard lock(n.mu);
    if (!n.hook) return;
    if (n.paths.size() >= kMaxNoted) n.paths.clear();
    // insert reports false for a path already in the set, which ends a repeated note here.
    if (!n.paths.insert(kind_path_text(path)).second) return;
    hook = n.hook;
  }
  // Runs on a copy after the lock is released, so a hook may itself call into these functions
  // without deadlocking.
  hook("skipped " + kind_path_text(path) + ": not a regular file");
}

void set_not_regular_hook(NotRegularHook hook) {
  Noted& n = noted();
  std::lock_guard lock(n.mu);
  n.hook = std::move(hook);
  n.paths.clear();
}

}  // namespace kesp::core::os
