// Finding a drive path's file as Windows finds it: names match without regard to case.

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "core/os/drives.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::os::drives {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

bool entry_exists(const std::string& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0;
}

// The name in `dir` that equals `name` without regard to case, preferring the exact one.
std::optional<std::string> name_in(const std::string& dir, std::string_view name) {
  if (entry_exists(dir + "/" + std::string(name))) return std::string(name);
  std::unique_ptr<DIR, DirCloser> handle(opendir(dir.c_str()));
  if (!handle) return std::nullopt;
  const std::string lowered = text::to_lower(name);
  while (const dirent* ent = readdir(handle.get())) {
    const std::string_view found = ent->d_name;
    if (found == "." || found == "..") continue;
    if (text::to_lower(found) == lowered) return std::string(found);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> existing_local(std::string_view windows_path) {
  const auto dir = root();
  if (!dir) return std::nullopt;
  auto local = to_local(windows_path, *dir);
  if (!local || entry_exists(*local)) return local;
  // root/X, then the names below it.
  const std::size_t drive_end = dir->size() + (*dir == "/" ? 1 : 2);
  std::string out = local->substr(0, drive_end);
  std::size_t pos = drive_end;
  while (pos < local->size()) {
    const std::size_t start = pos + 1;
    std::size_t end = local->find('/', start);
    if (end == std::string::npos) end = local->size();
    const std::string_view name = std::string_view(*local).substr(start, end - start);
    const auto found = name_in(out, name);
    if (!found) return out + local->substr(pos);
    out.push_back('/');
    out.append(*found);
    pos = end;
  }
  return out;
}

}  // namespace kesp::core::os::drives
