/*
 * Finds the program files that match a wildcard and answers path questions for the engine. A scan
 * hands a ScanVisitor to a directory tree, and the visitor counts, filters and matches each entry
 * the tree reports. The local classes supply the real file system through local_fs, while the scan
 * itself works on any DirectoryTree.
 */
#include "core/engine/program_files.hpp"

#include "core/path/path.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::engine {

namespace {

class ScanVisitor final : public WalkVisitor {
 public:
  ScanVisitor(const path::CompiledPattern& pattern, bool limited, std::uint64_t limit)
      : pattern_(pattern),
        limited_(limited),
        limit_(limit),
        exe_only_(pattern.glob.ends_with(".exe")) {}

  bool visit(const WalkEntry& entry) override {
    // Tested before counting, so a tree of exactly `limit` entries is still complete; only one
    // entry more marks the result as cut short.
    if (limited_ && seen_ >= limit_) {
      result.complete = false;
      return false;
    }
    ++seen_;
    if (entry.kind() != EntryKind::File) return true;
    // Skips other files before the costlier text conversion and match.
    if (exe_only_ && !entry.has_exe_extension()) return true;
    std::string text = path::strip_verbatim_prefix(entry.path_text());
    // The key serves only the match; the result keeps the path as the walk spelled it.
    if (pattern_.matches_key(path::program_key(text))) result.paths.push_back(std::move(text));
    return true;
  }

  ScanResult result;

 private:
  const path::CompiledPattern& pattern_;
  bool limited_;
  std::uint64_t limit_;
  bool exe_only_;
  std::uint64_t seen_ = 0;
};

}  // namespace

bool has_exe_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "a.exe" passes, ".exe" does not.
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::iequals_ascii(name.substr(dot + 1), "exe");
}

ScanResult scan_executables(const DirectoryTree& tree, const path::CompiledPattern& pattern,
                            bool limited, std::uint64_t limit) {
  // A pattern that starts with "**" has no folder to start from and is never walked.
  if (pattern.base.empty()) return {};
  ScanVisitor visitor(pattern, limited, limit);
  tree.walk(pattern.base, visitor);
  return std::move(visitor.result);
}

void LocalDirectoryTree::walk(std::string_view base, WalkVisitor& visitor) const {
  local_fs::walk(base, visitor);
}

ScanResult LocalProgramFiles::list_executables(const path::CompiledPattern& pattern) const {
  return scan_executables(tree_, pattern, false, 0);
}

ScanResult LocalProgramFiles::list_executables_limited(const path::CompiledPattern& pattern,
                                                       std::uint64_t limit) const {
  return scan_executables(tree_, pattern, true, limit);
}

bool LocalProgramFiles::is_file(std::string_view path) const { return local_fs::is_file(path); }

std::optional<std::string> LocalProgramFiles::canonical_path(std::string_view path) const {
  auto resolved = local_fs::canonical_path(path);
  if (!resolved) return std::nullopt;
  return path::strip_verbatim_prefix(*resolved);
}

bool LocalProgramFiles::is_dir(std::string_view path) const { return local_fs::is_dir(path); }

}  // namespace kesp::core::engine
