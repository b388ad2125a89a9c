// The result pipe of kesp-ui, opened for writing at identification level like the service pipe,
// so a pipe server posing as kesp-ui cannot act as this elevated process.
#include <windows.h>

#include "cli/result_pipe.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"

namespace kesp::cli {

namespace {

std::string os_error_text(DWORD err) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n != 0 && buf != nullptr) {
    std::wstring_view w(buf, n);
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) {
      w.remove_suffix(1);
    }
    text = core::text::narrow(w);
  }
  if (buf != nullptr) LocalFree(buf);
  if (text.empty()) text = "system error";
  return core::text::format("{} (os error {})", text, err);
}

}  // namespace

std::expected<void, std::string> write_result_pipe(std::string_view name, std::string_view line) {
  const std::wstring path = core::text::widen(name);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(GetLastError()));
  std::size_t off = 0;
  while (off < line.size()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(line.size() - off);
    if (!WriteFile(h, line.data() + off, want, &put, nullptr) || put == 0) break;
    off += put;
  }
  CloseHandle(h);
  return {};
}

}  // namespace kesp::cli
