/*
 * Keeps a tree of folders, files and links in memory and offers it both as program files and as a
 * directory tree. Paths are split into a root and names, which insert, remove and resolve follow
 * down from a nameless top node, ignoring case. Scans use the same scan_executables as the local
 * file system, with this object as the tree to walk.
 */
#include "core/engine/program_files_memory.hpp"

#include <algorithm>
#include <utility>

#include "core/text/unicode.hpp"

namespace kesp::core::engine {

struct MemoryProgramFiles::Node {
  std::string name;
  std::string key;  // name in lower case, for the lookups
  // Folder by default, which also lets the nameless top node hold drives and shares.
  EntryKind kind = EntryKind::Folder;
  std::string target;  // of a link
  std::vector<std::unique_ptr<Node>> children;

  Node* find(std::string_view lowered) const {
    for (const auto& c : children)
      if (c->key == lowered) return c.get();
    return nullptr;
  }
};

namespace {

constexpr int kMaxLinkDepth = 40;

// The root ("C:" or "\\server\share") and the names below it, "." and ".." resolved.
std::optional<std::vector<std::string>> split(std::string_view input) {
  std::string p(input);
  for (char& c : p)
    if (c == '/') c = '\\';
  // The longer UNC prefix is tested first, since the shorter one would match it too:
  // "\\?\UNC\srv\share" becomes "\\srv\share".
  if (p.starts_with("\\\\?\\UNC\\"))
    p = "\\\\" + p.substr(8);
  else if (p.starts_with("\\\\?\\"))
    p = p.substr(4);
  std::vector<std::string> out;
  std::size_t pos = 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    out.push_back(p.substr(0, 2));
    pos = 2;
  } else if (p.starts_with("\\\\")) {
    const std::size_t server_end = p.find('\\', 2);
    // A UNC root needs both names; "\\srv" alone or an empty server name is no path.
    if (server_end == std::string::npos || server_end == 2) return std::nullopt;
    std::size_t share_end = p.find('\\', server_end + 1);
    if (share_end == std::string::npos) share_end = p.size();
    if (share_end == server_end + 1) return std::nullopt;
    out.push_back(p.substr(0, share_end));
    pos = share_end;
  } else {
    return std::nullopt;
  }
  // "C:\a\..\b" gives an empty name (skipped), "a" (added), ".." (removes "a") and "b", so the
  // result is "C:" and "b".
  while (pos <= p.size()) {
    std::size_t end = p.find('\\', pos);
    if (end == std::string::npos) end = p.size();
    const std::string seg = p.substr(pos, end - pos);
    pos = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // The root always stays, so ".." at the top has no effect.
      if (out.size() > 1) out.pop_back();
      continue;
    }
    out.push_back(seg);
  }
  return out;
}

std::string joined_path(const std::vector<std::string>& parts) {
  std::string out = parts.front();
  // A bare drive becomes "C:\"; with names below it the loop adds the separator.
  if (parts.size() == 1 && out.size() == 2) out.push_back('\\');
  for (std::size_t i = 1; i < parts.size(); ++i) {
    out.push_back('\\');
    out.append(parts[i]);
  }
  return out;
}

class MemoryEntry final : public WalkEntry {
 public:
  MemoryEntry(EntryKind kind, const std::string& path, std::string_view name)
      : kind_(kind), path_(path), name_(name) {}
  EntryKind kind() const override { return kind_; }
  bool has_exe_extension() const override { return engine::has_exe_extension(name_); }
  std::string path_text() const override { return path_; }

 private:
  EntryKind kind_;
  // A view, like the path reference above: an entry is valid only during the visit call, because
  // the walk reuses one path string.
  const std::string& path_;
  std::string_view name_;
};

bool walk_children(const MemoryProgramFiles::Node& folder, std::string& path,
                   WalkVisitor& visitor) {
  const std::size_t len = path.size();
  for (const auto& child : folder.children) {
    path.resize(len);
    // A base such as "C:\" already ends in a separator and must not get a second one.
    if (path.back() != '\\') path.push_back('\\');
    path.append(child->name);
    if (!visitor.visit(MemoryEntry(child->kind, path, child->name))) return false;
    // Only folders are entered, so links are reported but never followed here.
    if (child->kind == EntryKind::Folder && !walk_children(*child, path, visitor)) return false;
  }
  // Gives the caller its path back at the length it had.
  path.resize(len);
  return true;
}

}  // namespace

MemoryProgramFiles::MemoryProgramFiles() : root_(std::make_unique<Node>()) {}
MemoryProgramFiles::~MemoryProgramFiles() = default;

MemoryProgramFiles::Node* MemoryProgramFiles::insert(std::string_view path, EntryKind kind,
                                                     std::string_view target) {
  const auto parts = split(path);
  if (!parts) return nullptr;
  Node* node = root_.get();
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const bool last = i + 1 == parts->size();
    Node* child = node->find(text::to_lower((*parts)[i]));
    // Missing parents are made as folders: adding the file "C:\A\b.exe" to an empty tree creates
    // "C:", "A" and then the file.
    if (child == nullptr) {
      auto fresh = std::make_unique<Node>();
      fresh->name = (*parts)[i];
      fresh->key = text::to_lower(fresh->name);
      fresh->kind = last ? kind : EntryKind::Folder;
      if (last) fresh->target = std::string(target);
      child = fresh.get();
      node->children.push_back(std::move(fresh));
    } else if (!last && child->kind != EntryKind::Folder) {
      // Nothing can be added below a file, a link or an unreadable entry.
      return nullptr;
    }
    node = child;
  }
  // An entry that already exists is returned as it is, with its first kind, spelling and target.
  return node;
}

void MemoryProgramFiles::add_dir(std::string_view path) { insert(path, EntryKind::Folder, {}); }
void MemoryProgramFiles::add_file(std::string_view path) { insert(path, EntryKind::File, {}); }
void MemoryProgramFiles::add_link(std::string_view path, std::string_view target) {
  insert(path, EntryKind::Link, target);
}
void MemoryProgramFiles::add_unreadable(std::string_view path) {
  insert(path, EntryKind::Unreadable, {});
}

bool MemoryProgramFiles::remove(std::string_view path) {
  const auto parts = split(path);
  if (!parts) return false;
  // Links are not followed on the way down, so removing a link leaves its target in place.
  Node* node = root_.get();
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const std::string lowered = text::to_lower((*parts)[i]);
    if (i + 1 == parts->size()) {
      auto& kids = node->children;
      const auto it =
          std::find_if(kids.begin(), kids.end(), [&](const auto& c) { return c->key == lowered; });
      if (it == kids.end()) return false;
      // The node owns its children, so a folder goes with all its content.
      kids.erase(it);
      return true;
    }
    node = node->find(lowered);
    if (node == nullptr) return false;
  }
  return false;
}

std::optional<MemoryProgramFiles::Resolved> MemoryProgramFiles::resolve(std::string_view path,
                                                                        bool follow_last,
                                                                        int depth) const {
  // ".." is already worked out as text here, before any link is looked at.
  const auto parts = split(path);
  if (!parts) return std::nullopt;
  const Node* node = root_.get();
  std::vector<std::string> canonical;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    const bool last = i + 1 == parts->size();
    const Node* child = node->find(text::to_lower((*parts)[i]));
    if (child == nullptr || child->kind == EntryKind::Unreadable) return std::nullopt;
    if (child->kind == EntryKind::Link && (!last || follow_last)) {
      // Ends link cycles: after 40 links followed, the next one makes the path unresolvable.
      if (depth >= kMaxLinkDepth) return std::nullopt;
      // With a link "C:\l" to "D:\apps", the path "C:\l\x.exe" starts again from the top as
      // "D:\apps\x.exe". The target must therefore be a full path with a root.
      std::string rest = child->target;
      for (std::size_t j = i + 1; j < parts->size(); ++j) {
        rest.push_back('\\');
        rest.append((*parts)[j]);
      }
      return resolve(rest, follow_last, depth + 1);
    }
    if (!last && child->kind != EntryKind::Folder) return std::nullopt;
    // Takes the stored spelling, which gives the canonical path its case.
    canonical.push_back(child->name);
    node = child;
  }
  return Resolved{node, joined_path(canonical)};
}

ScanResult MemoryProgramFiles::list_executables(const path::CompiledPattern& pattern) const {
  return scan_executables(*this, pattern, false, 0);
}

ScanResult MemoryProgramFiles::list_executables_limited(const path::CompiledPattern& pattern,
                                                        std::uint64_t limit) const {
  return scan_executables(*this, pattern, true, limit);
}

bool MemoryProgramFiles::is_file(std::string_view path) const {
  const auto r = resolve(path, true);
  return r && r->node->kind == EntryKind::File;
}

bool MemoryProgramFiles::is_dir(std::string_view path) const {
  const auto r = resolve(path, true);
  return r && r->node->kind == EntryKind::Folder;
}

std::optional<std::string> MemoryProgramFiles::canonical_path(std::string_view path) const {
  auto r = resolve(path, true);
  if (!r) return std::nullopt;
  return std::move(r->canonical);
}

void MemoryProgramFiles::walk(std::string_view base, WalkVisitor& visitor) const {
  ++walks_;
  // Entries are listed below the base as the caller wrote it, even when the base is a link to
  // another folder.
  std::string path(base);
  const auto r = resolve(base, true);
  if (!r) {
    // A base that does not resolve is reported as one entry, which still counts toward a scan's
    // limit.
    visitor.visit(MemoryEntry(EntryKind::Unreadable, path, {}));
    return;
  }
  const auto parts = split(base);
  // A root has no file name of its own. Otherwise the view points into `parts`, which must live
  // until the visit is over.
  const std::string_view name = parts && parts->size() > 1 ? std::string_view(parts->back()) : "";
  if (!visitor.visit(MemoryEntry(r->node->kind, path, name))) return;
  if (r->node->kind == EntryKind::Folder) walk_children(*r->node, path, visitor);
}

}  // namespace kesp::core::engine
