// The directory walk and path tests on POSIX systems. Paths arrive in the engine's text form; a
// "\" separator is read as "/", and only absolute paths are looked at (a relative one would
// depend on the service's working folder).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/program_files.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::engine::local_fs {

namespace {

std::optional<std::string> native(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (out.empty() || out.front() != '/' || out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

class PosixEntry final : public WalkEntry {
 public:
  PosixEntry(EntryKind kind, std::string_view full, std::string_view name)
      : kind_(kind), full_(full), name_(name) {}
  EntryKind kind() const override { return kind_; }
  bool has_exe_extension() const override { return engine::has_exe_extension(name_); }
  std::string path_text() const override { return text::to_valid_utf8(full_); }

 private:
  EntryKind kind_;
  std::string_view full_;
  std::string_view name_;
};

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

struct Listed {
  std::string name;
  unsigned char type;
};

// Reads the whole folder first, so at most one folder handle is open however deep the tree.
// Gives false when the visitor stopped the walk.
bool walk_folder(std::string& dir, WalkVisitor& visitor, bool is_base) {
  std::vector<Listed> items;
  bool read_error = false;
  {
    // O_NOFOLLOW below the base: a folder replaced by a link since it was listed is not
    // entered. The base itself is entered through a link.
    const int fd =
        open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_base ? 0 : O_NOFOLLOW));
    std::unique_ptr<DIR, DirCloser> handle(fd >= 0 ? fdopendir(fd) : nullptr);
    if (!handle) {
      if (fd >= 0) close(fd);
      const PosixEntry failed(EntryKind::Unreadable, dir, {});
      return visitor.visit(failed);
    }
    while (true) {
      errno = 0;
      const dirent* ent = readdir(handle.get());
      if (ent == nullptr) {
        read_error = errno != 0;
        break;
      }
      const std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      items.push_back({std::string(name), ent->d_type});
    }
  }
  const std::size_t dir_len = dir.size();
  for (const Listed& item : items) {
    dir.resize(dir_len);
    if (dir.back() != '/') dir.push_back('/');
    dir.append(item.name);
    EntryKind kind = EntryKind::Other;
    switch (item.type) {
      case DT_DIR:
        kind = EntryKind::Folder;
        break;
      case DT_LNK:
        kind = EntryKind::Link;
        break;
      case DT_REG:
        kind = EntryKind::File;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        kind = lstat(dir.c_str(), &st) == 0 ? kind_of_mode(st.st_mode) : EntryKind::Unreadable;
        break;
      }
      default:
        break;
    }
    {
      const PosixEntry entry(kind, dir, item.name);
      if (!visitor.visit(entry)) return false;
    }
    if (kind == EntryKind::Folder && !walk_folder(dir, visitor, false)) return false;
  }
  dir.resize(dir_len);
  if (read_error) {
    const PosixEntry failed(EntryKind::Unreadable, dir, {});
    return visitor.visit(failed);
  }
  return true;
}

}  // namespace

void walk(std::string_view base, WalkVisitor& visitor) {
  const auto dir = native(base);
  struct stat st {};
  if (!dir || stat(dir->c_str(), &st) != 0) {
    const PosixEntry failed(EntryKind::Unreadable, base, {});
    visitor.visit(failed);
    return;
  }
  // stat, not lstat: the base is entered even when it is a link.
  const EntryKind kind = kind_of_mode(st.st_mode);
  const std::size_t slash = dir->rfind('/');
  const PosixEntry root(kind, *dir, std::string_view(*dir).substr(slash + 1));
  if (!visitor.visit(root) || kind != EntryKind::Folder) return;
  std::string folder = *dir;
  walk_folder(folder, visitor, true);
}

bool is_file(std::string_view path) {
  const auto p = native(path);
  struct stat st {};
  return p && stat(p->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(std::string_view path) {
  const auto p = native(path);
  struct stat st {};
  return p && stat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> canonical_path(std::string_view path) {
  const auto p = native(path);
  if (!p) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(p->c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return text::to_valid_utf8(resolved.get());
}

}  // namespace kesp::core::engine::local_fs
