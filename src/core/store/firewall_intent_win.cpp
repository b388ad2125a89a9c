/*
 * Appends to and empties the intent file through Win32 handles. Both operations open a link as
 * itself and then ask the handle whether it is a plain disk file before any data is changed. They
 * share the file for reading, writing and deletion, so other handles do not block them as long as
 * those share it too. The first error met is the one returned, and the handle is closed on each
 * path.
 */
#include <windows.h>

#include <string>

#include "core/os/error.hpp"
#include "core/os/file_kind.hpp"
#include "core/store/firewall_intent.hpp"

namespace kesp::core::store {

namespace {

api::KespError intent_error(DWORD code) {
  const std::string text = os::system_message(code, "\r\n .");
  return api::KespError::from_io_error(os::with_os_error(text.empty() ? "error" : text, code));
}

}  // namespace

Status append_to_file(const std::filesystem::path& path, std::string_view bytes, bool flush) {
  // FILE_APPEND_DATA without the right to write elsewhere puts each write at the end of the file,
  // so earlier entries cannot be overwritten. OPEN_ALWAYS makes a missing file and leaves the
  // content of an existing one.
  HANDLE h = CreateFileW(
      path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // Only the handle tells of failure: OPEN_ALWAYS sets a last error on success too when the file
  // was already there.
  if (h == INVALID_HANDLE_VALUE) return err(intent_error(GetLastError()));
  // A link is opened as itself and never written through.
  if (GetFileType(h) != FILE_TYPE_DISK || os::is_reparse_handle(h)) {
    CloseHandle(h);
    os::note_not_regular(path);
    return err(api::KespError::from_io_error(os::not_regular_text(path)));
  }
  Status st;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (st && left > 0) {
    // WriteFile counts in a DWORD, so the bytes go out in pieces of at most 1 GiB; 2.5 GiB would
    // take three.
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) {
      st = err(intent_error(GetLastError()));
    } else if (written == 0) {
      // A success that wrote nothing would otherwise repeat this loop forever.
      st = err(api::KespError::from_io_error("failed to write whole buffer"));
    }
    p += written;
    left -= written;
  }
  // Flushing needs the open handle, so it comes before the close.
  if (st && flush && !FlushFileBuffers(h)) st = err(intent_error(GetLastError()));
  if (!CloseHandle(h) && st) st = err(intent_error(GetLastError()));
  return st;
}

// Through the file itself: truncating by name would empty whatever a link in its place leads to.
Status empty_file(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(
      path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A missing file holds no record and counts as emptied. A missing directory has a different
    // code and stays an error.
    if (code == ERROR_FILE_NOT_FOUND) return {};
    return err(intent_error(code));
  }
  // A handle just opened stands at offset 0, so SetEndOfFile cuts the file to nothing.
  Status st;
  if (GetFileType(h) != FILE_TYPE_DISK || os::is_reparse_handle(h)) {
    st = err(api::KespError::from_io_error(os::not_regular_text(path)));
  } else if (!SetEndOfFile(h)) {
    st = err(intent_error(GetLastError()));
  }
  CloseHandle(h);
  return st;
}

}  // namespace kesp::core::store
