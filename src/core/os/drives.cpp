/*
 * Translates between drive paths and local paths on text alone, without looking at the disk. Both
 * directions take the root as an argument, while root() reads it from the environment. to_local
 * unifies separators and resolves dots before it joins the segments under the root; to_windows
 * checks the prefix and drive folder, then swaps separators.
 */
#include "core/os/drives.hpp"

#include <cstdlib>
#include <vector>

namespace kesp::core::os::drives {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::vector<std::string_view> resolved_segments(std::string_view rest, char sep) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // For "a\" the second round starts at pos == size and yields an empty segment, which is dropped;
  // pos then passes the size and ends the loop.
  while (pos <= rest.size()) {
    std::size_t end = rest.find(sep, pos);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view seg = rest.substr(pos, end - pos);
    pos = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  return parts;
}

std::optional<std::string> root() {
  const char* value = std::getenv(std::string(kDrivesVariable).c_str());
  if (value == nullptr) return std::nullopt;
  std::string dir(value);
  if (dir.empty() || dir.front() != '/') return std::nullopt;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::optional<std::string> to_local(std::string_view windows_path, std::string_view root) {
  if (root.empty() || windows_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string p(windows_path);
  for (char& c : p)
    if (c == '/') c = '\\';
  if (p.starts_with("\\\\?\\")) p.erase(0, 4);
  if (p.size() < 2 || !is_letter(p[0]) || p[1] != ':') return std::nullopt;
  if (p.size() > 2 && p[2] != '\\') return std::nullopt;  // "X:a" depends on a current folder

  // The segments are views into p, so p must stay unchanged until they are copied into out.
  const std::vector<std::string_view> parts =
      resolved_segments(std::string_view(p).substr(2), '\\');
  std::string out(root);
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out.push_back('/');
  out.push_back(upper(p[0]));
  for (const auto seg : parts) {
    out.push_back('/');
    out.append(seg);
  }
  return out;
}

std::optional<std::string> to_windows(std::string_view local_path, std::string_view root) {
  std::string_view base = root;
  if (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  // With base "/d", skip is 3, so "/d/C/a" leaves "C/a"; the root "/" already is its own
  // separator.
  const std::size_t skip = base == "/" ? 1 : base.size() + 1;
  // The character after base must be a slash, or "/dx/C/a" would count as lying under "/d".
  if (base != "/" && (!local_path.starts_with(base) || local_path.size() <= base.size() ||
                      local_path[base.size()] != '/'))
    return std::nullopt;
  if (base == "/" && !local_path.starts_with('/')) return std::nullopt;
  const std::string_view rest = local_path.substr(skip);
  // The drive folder is one upper-case letter.
  if (rest.empty() || rest[0] < 'A' || rest[0] > 'Z' || (rest.size() > 1 && rest[1] != '/'))
    return std::nullopt;
  std::string out;
  out.push_back(rest[0]);
  out.append(":\\");
  // "C" and "C/" both give an empty tail and so "C:\".
  std::string_view tail = rest.size() > 2 ? rest.substr(2) : std::string_view{};
  while (tail.ends_with('/')) tail.remove_suffix(1);
  for (const char c : tail) out.push_back(c == '/' ? '\\' : c);
  return out;
}

}  // namespace kesp::core::os::drives
