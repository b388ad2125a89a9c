/*
 * Answers the path questions of locate.hpp through the wide-character Windows calls, converting
 * from and to UTF-8 at the edges. The two probes differ in what they look at: one opens the target
 * of a link, the other reads the attributes of the entry itself.
 */
#include <windows.h>

#include <vector>

#include "core/text/utf8.hpp"
#include "ui/cli/locate.hpp"

namespace kesp::ui::cli {

std::string_view program_file_name() { return "kesp.exe"; }

std::optional<std::string> own_program_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A result that fills the buffer was cut short, so the size doubles from 260 up to 33280,
    // where the loop gives up.
    if (n < buf.size()) return core::text::narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

EntryKind followed_kind(std::string_view path) {
  // Opening the entry follows links to what they lead to; the folder flag lets folders open.
  const std::wstring wide = core::text::widen(path);
  // Access 0 asks for metadata only, and sharing everything avoids conflicts with programs that
  // have the file open.
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return EntryKind::Missing;
  BY_HANDLE_FILE_INFORMATION info{};
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  if (!ok) return EntryKind::Missing;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Folder;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::File;
}

bool is_plain_file(std::string_view path) {
  const std::wstring wide = core::text::widen(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  constexpr DWORD kNotPlain =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (attributes & kNotPlain) == 0;
}

}  // namespace kesp::ui::cli
