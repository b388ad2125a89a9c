#pragma once

// Test support: ProgramFiles over a tree held in memory, with Windows path rules (names compared
// without regard to case, stored in the case they were added), links and junctions, and entries
// that cannot be read. Entries are listed in the order they were added.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/program_files.hpp"

namespace kesp::core::engine {

class MemoryProgramFiles final : public ProgramFiles, public DirectoryTree {
 public:
  MemoryProgramFiles();
  ~MemoryProgramFiles() override;
  MemoryProgramFiles(const MemoryProgramFiles&) = delete;
  MemoryProgramFiles& operator=(const MemoryProgramFiles&) = delete;

  // Each creates the missing parent folders. Adding an existing path keeps the existing entry.
  void add_dir(std::string_view path);
  void add_file(std::string_view path);
  // A symbolic link or junction to `target` (an absolute path, which need not exist).
  void add_link(std::string_view path, std::string_view target);
  // An entry whose reading fails (a folder without access, a vanished file).
  void add_unreadable(std::string_view path);
  // Removes the entry and everything below it; false when there was none.
  bool remove(std::string_view path);

  // How many walks were made; lets a test see that a walk was avoided.
  [[nodiscard]] std::size_t walks() const { return walks_; }

  [[nodiscard]] ScanResult list_executables(const path::CompiledPattern& pattern) const override;
  [[nodiscard]] ScanResult list_executables_limited(const path::CompiledPattern& pattern,
                                                    std::uint64_t limit) const override;
  [[nodiscard]] bool is_file(std::string_view path) const override;
  [[nodiscard]] std::optional<std::string> canonical_path(std::string_view path) const override;
  [[nodiscard]] bool is_dir(std::string_view path) const override;

  void walk(std::string_view base, WalkVisitor& visitor) const override;

  struct Node;

 private:
  struct Resolved {
    const Node* node = nullptr;
    std::string canonical;
  };
  Node* insert(std::string_view path, EntryKind kind, std::string_view target);
  // Links followed on the way and, when `follow_last`, at the end.
  std::optional<Resolved> resolve(std::string_view path, bool follow_last, int depth = 0) const;

  std::unique_ptr<Node> root_;  // its children are the roots: "C:", "\\server\share"
  mutable std::size_t walks_ = 0;
};

}  // namespace kesp::core::engine
