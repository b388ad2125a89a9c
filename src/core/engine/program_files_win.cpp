// The directory walk and path tests on Windows. Reparse points that are name surrogates
// (symbolic links, junctions, mount points) are links and never entered below the base; other
// reparse points (cloud placeholders, deduplicated files) are ordinary entries.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "core/engine/program_files.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::engine::local_fs {

namespace {

// Longer paths need the verbatim form for the system calls; the texts reported keep the form the
// caller used.
std::wstring system_form(const std::wstring& p) {
  if (p.size() < 240 || p.starts_with(L"\\\\?\\")) return p;
  if (p.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + p.substr(2);
  return L"\\\\?\\" + p;
}

std::wstring wide(std::string_view path) {
  std::wstring w = text::widen(path);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

bool has_exe_extension_wide(std::wstring_view name) {
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos || dot == 0 || name.size() - dot != 4) return false;
  auto lower = [](wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  };
  return lower(name[dot + 1]) == L'e' && lower(name[dot + 2]) == L'x' &&
         lower(name[dot + 3]) == L'e';
}

class WinEntry final : public WalkEntry {
 public:
  // `folder` and `name` make the path, unless `whole` says that `folder` already is the path.
  WinEntry(EntryKind kind, std::string_view folder, std::wstring_view name, bool whole = false)
      : kind_(kind), folder_(folder), name_(name), whole_(whole) {}
  EntryKind kind() const override { return kind_; }
  bool has_exe_extension() const override { return has_exe_extension_wide(name_); }
  bool text_is_exact() const override {
    return text::is_valid_wide(name_) && text::is_valid_utf8(folder_);
  }
  std::string path_text() const override {
    if (whole_ || name_.empty()) return std::string(folder_);
    std::string out(folder_);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out.push_back('\\');
    out.append(text::narrow(name_));
    return out;
  }

 private:
  EntryKind kind_;
  std::string_view folder_;
  std::wstring_view name_;
  bool whole_;
};

struct Listed {
  std::wstring name;
  EntryKind kind;
};

EntryKind kind_of(const WIN32_FIND_DATAW& fd) {
  if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(fd.dwReserved0))
    return EntryKind::Link;
  if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  return EntryKind::File;
}

// The whole folder is listed before its content is visited, so one search handle is open at a
// time. `text` is the folder as UTF-8 in the caller's form. False when the visitor stopped.
bool walk_folder(const std::wstring& dir, const std::string& text, WalkVisitor& visitor) {
  std::vector<Listed> items;
  bool read_error = false;
  {
    std::wstring pattern = dir;
    if (!pattern.empty() && pattern.back() != L'\\') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileExW(system_form(pattern).c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;  // an empty volume root
      const WinEntry failed(EntryKind::Unreadable, text, {});
      return visitor.visit(failed);
    }
    do {
      const std::wstring_view name = fd.cFileName;
      if (name == L"." || name == L"..") continue;
      items.push_back({std::wstring(name), kind_of(fd)});
    } while (FindNextFileW(h, &fd) != 0);
    read_error = GetLastError() != ERROR_NO_MORE_FILES;
    FindClose(h);
  }
  for (const Listed& item : items) {
    const WinEntry entry(item.kind, text, item.name);
    if (!visitor.visit(entry)) return false;
    if (item.kind != EntryKind::Folder) continue;
    std::wstring sub = dir;
    if (!sub.empty() && sub.back() != L'\\') sub.push_back(L'\\');
    sub.append(item.name);
    if (!walk_folder(sub, entry.path_text(), visitor)) return false;
  }
  if (read_error) {
    const WinEntry failed(EntryKind::Unreadable, text, {});
    return visitor.visit(failed);
  }
  return true;
}

// Opens the path with links followed, for attribute queries only.
HANDLE open_followed(std::string_view path) {
  const std::wstring w = wide(path);
  if (w.empty() || w.find(L'\0') != std::wstring::npos) return INVALID_HANDLE_VALUE;
  return CreateFileW(system_form(w).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::optional<DWORD> followed_attributes(std::string_view path) {
  HANDLE h = open_followed(path);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (ok == 0) return std::nullopt;
  return info.dwFileAttributes;
}

}  // namespace

void walk(std::string_view base, WalkVisitor& visitor) {
  const std::string text(base);
  const auto attrs = followed_attributes(base);
  if (!attrs) {
    const WinEntry failed(EntryKind::Unreadable, text, {});
    visitor.visit(failed);
    return;
  }
  // Attributes after following links: the base is entered even when it is a link.
  const EntryKind kind =
      (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
  const std::wstring dir = wide(base);
  const std::size_t sep = dir.find_last_of(L'\\');
  const std::wstring name = sep == std::wstring::npos ? dir : dir.substr(sep + 1);
  // The base's own entry reports the base text as given.
  const WinEntry root(kind, text, name, true);
  if (!visitor.visit(root) || kind != EntryKind::Folder) return;
  walk_folder(dir, text, visitor);
}

EntryKind own_kind(std::string_view path) {
  const std::wstring w = wide(path);
  if (w.empty() || w.find(L'\0') != std::wstring::npos) return EntryKind::Unreadable;
  const DWORD attrs = GetFileAttributesW(system_form(w).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return EntryKind::Unreadable;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // The reparse tag comes with the search data only.
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileExW(system_form(w).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return EntryKind::Unreadable;
    FindClose(h);
    return kind_of(fd);
  }
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder : EntryKind::File;
}

std::optional<std::string> system_path(std::string_view path) { return std::string(path); }

bool is_file(std::string_view path) {
  const auto attrs = followed_attributes(path);
  return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 && (*attrs & FILE_ATTRIBUTE_DEVICE) == 0;
}

bool is_dir(std::string_view path) {
  const auto attrs = followed_attributes(path);
  return attrs && (*attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::string> canonical_path(std::string_view path) {
  HANDLE h = open_followed(path);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring buf(512, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buf.size()) {
    buf.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  return text::narrow(buf);
}

}  // namespace kesp::core::engine::local_fs
