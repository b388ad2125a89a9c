#pragma once

// The engine's one way to the file system for programs: finding the program files under a
// wildcard's base folder, testing paths and resolving them to their canonical form. No
// operation fails; file-system errors become false, none or a skipped entry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/path/pattern.hpp"

namespace kesp::core::engine {

// The program files found under a pattern's base, in the order of the walk.
struct ScanResult {
  std::vector<std::string> paths;
  bool complete = true;  // false when the walk stopped at its entry limit

  friend bool operator==(const ScanResult&, const ScanResult&) = default;
};

class ProgramFiles {
 public:
  virtual ~ProgramFiles() = default;

  // Every matching program under the pattern's base; always complete.
  [[nodiscard]] virtual ScanResult list_executables(const path::CompiledPattern& pattern) const = 0;
  // The same, examining at most `limit` entries of the tree.
  [[nodiscard]] virtual ScanResult list_executables_limited(const path::CompiledPattern& pattern,
                                                            std::uint64_t limit) const = 0;
  // A regular file, links followed; false for folders, missing paths and dangling links.
  [[nodiscard]] virtual bool is_file(std::string_view path) const = 0;
  // Links and junctions resolved, names in the case the file system stores, long-path prefix
  // removed; none when the path does not exist or cannot be resolved.
  [[nodiscard]] virtual std::optional<std::string> canonical_path(std::string_view path) const = 0;
  // A folder, links followed.
  [[nodiscard]] virtual bool is_dir(std::string_view path) const = 0;
};

// What the walk meets. A link is a symbolic link or a junction; it is never entered.
enum class EntryKind : std::uint8_t { Folder, File, Link, Other, Unreadable };

class WalkEntry {
 public:
  virtual ~WalkEntry() = default;
  [[nodiscard]] virtual EntryKind kind() const = 0;
  // The file name's extension is "exe" (ASCII case ignored); asked before any text conversion.
  [[nodiscard]] virtual bool has_exe_extension() const = 0;
  // The full path as UTF-8 text (invalid names with U+FFFD).
  [[nodiscard]] virtual std::string path_text() const = 0;
  // Whether path_text() names the entry itself: false once a name in it is no valid Unicode.
  [[nodiscard]] virtual bool text_is_exact() const { return true; }
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // False stops the walk.
  virtual bool visit(const WalkEntry& entry) = 0;
};

// A tree of folders: the base itself first (links followed), then its content in the order the
// file system lists it, each folder before its content; links below the base are not entered.
// A base that cannot be read is one unreadable entry; errors inside are unreadable entries.
class DirectoryTree {
 public:
  virtual ~DirectoryTree() = default;
  virtual void walk(std::string_view base, WalkVisitor& visitor) const = 0;
};

// Extension after the last "."; a name whose only "." is its first character has none.
[[nodiscard]] bool has_exe_extension(std::string_view file_name);

// The walk behind list_executables(_limited): every entry counts toward `limit` when `limited`.
[[nodiscard]] ScanResult scan_executables(const DirectoryTree& tree,
                                          const path::CompiledPattern& pattern, bool limited,
                                          std::uint64_t limit);

// The local file system.
class LocalDirectoryTree final : public DirectoryTree {
 public:
  void walk(std::string_view base, WalkVisitor& visitor) const override;
};

// The local file system as the engine's ProgramFiles. Holds no state.
class LocalProgramFiles final : public ProgramFiles {
 public:
  [[nodiscard]] ScanResult list_executables(const path::CompiledPattern& pattern) const override;
  [[nodiscard]] ScanResult list_executables_limited(const path::CompiledPattern& pattern,
                                                    std::uint64_t limit) const override;
  [[nodiscard]] bool is_file(std::string_view path) const override;
  [[nodiscard]] std::optional<std::string> canonical_path(std::string_view path) const override;
  [[nodiscard]] bool is_dir(std::string_view path) const override;

 private:
  LocalDirectoryTree tree_;
};

namespace local_fs {
// Implemented per platform (program_files_posix.cpp, program_files_win.cpp).
void walk(std::string_view base, WalkVisitor& visitor);
[[nodiscard]] bool is_file(std::string_view path);
[[nodiscard]] bool is_dir(std::string_view path);
[[nodiscard]] std::optional<std::string> canonical_path(std::string_view path);
// The path's own kind, a link examined itself (never followed); Unreadable when nothing can be
// read about it.
[[nodiscard]] EntryKind own_kind(std::string_view path);
// The path the system calls take for a program path: on POSIX the file under KESP_DRIVES, names
// matched without regard to case; on Windows the path itself. None when no file can be named.
[[nodiscard]] std::optional<std::string> system_path(std::string_view path);
}  // namespace local_fs

}  // namespace kesp::core::engine
