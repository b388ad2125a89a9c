/*
 * Keeps the log file as a Win32 handle, stored in file_ as an integer.
 */
#include <windows.h>

#include "core/text/utf8.hpp"
#include "ui/frame_log/frame_log.hpp"

namespace kesp::ui::frame_log {

std::unique_ptr<FrameLog> FrameLog::open_file(const std::string& path) {
  const std::wstring wide = core::text::widen(path);
  // Append access without general write access makes each write land at the end of the file, and
  // OPEN_ALWAYS keeps what is already there.
  HANDLE h = CreateFileW(wide.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with this value, not with null.
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<FrameLog>(new FrameLog(reinterpret_cast<std::intptr_t>(h)));
}

FrameLog::~FrameLog() { CloseHandle(reinterpret_cast<HANDLE>(file_)); }

void FrameLog::append(std::string_view line) {
  DWORD put = 0;
  (void)WriteFile(reinterpret_cast<HANDLE>(file_), line.data(), static_cast<DWORD>(line.size()),
                  &put, nullptr);
}

}  // namespace kesp::ui::frame_log
