// Explorer by its full path in the Windows folder, its argument appended to the command line as
// built; not waited for.
#include <windows.h>

#include <array>

#include "core/os/error.hpp"
#include "core/text/utf8.hpp"
#include "ui/shell/shell.hpp"

namespace kesp::ui::shell {

namespace {

class Explorer final : public Launcher {
 public:
  std::expected<void, std::string> open(const Location& location) override {
    std::array<wchar_t, MAX_PATH> dir{};
    const UINT n = GetWindowsDirectoryW(dir.data(), MAX_PATH);
    // Zero means failure, and MAX_PATH or more is the size needed rather than the length written,
    // so only a smaller n may be used as the length of dir.
    if (n == 0 || n >= MAX_PATH) return std::unexpected(core::os::os_error_text(GetLastError()));
    const std::wstring application = std::wstring(dir.data(), n) + L"\\explorer.exe";
    // The program is quoted so that a space in its path does not split it. The argument already
    // carries its own quotes and is appended as it stands.
    std::wstring command_line = L"\"" + application + L"\" " + core::text::widen(location.argument);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, so it gets a mutable buffer and not a
    // constant string.
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &si, &pi)) {
      return std::unexpected(core::os::os_error_text(GetLastError()));
    }
    // Closing both handles does not end Explorer; keeping them would leak two with each call.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
  }
};

}  // namespace

bool path_exists(std::string_view path) {
  const std::wstring wide = core::text::widen(path);
  return GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Launcher& system_launcher() {
  static Explorer explorer;
  return explorer;
}

}  // namespace kesp::ui::shell
