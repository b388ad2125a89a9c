#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "core/os/error.hpp"
#include "core/os/file_kind.hpp"
#include "core/store/write_atomic.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::store {
namespace {

// Without the closing full stop: the text is followed by the code.
api::KespError os_error(DWORD code) {
  const std::string text = os::system_message(code, "\r\n .");
  return api::KespError::from_io_error(os::with_os_error(text.empty() ? "error" : text, code));
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  BOOL release_close() {
    const BOOL ok = CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

// A link in a data folder can lead to a pipe or a device, whose reads and writes may wait for
// good, or to a file someone else chose: links are opened as themselves and refused, and only
// files on a disk are taken.
std::optional<api::KespError> not_on_disk(HANDLE h, const std::filesystem::path& path) {
  if (GetFileType(h) == FILE_TYPE_DISK && !os::is_reparse_handle(h)) return std::nullopt;
  os::note_not_regular(path);
  return api::KespError::from_io_error(os::not_regular_text(path));
}

Status write_and_flush(const std::filesystem::path& path, std::string_view bytes, bool temporary) {
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | (temporary ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(os_error(GetLastError()));
  Handle file(h);
  if (temporary)
    if (auto e = not_on_disk(h, path)) return err(std::move(*e));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr)) return err(os_error(GetLastError()));
    if (written == 0) return err(api::KespError::from_io_error("failed to write whole buffer"));
    p += written;
    left -= written;
  }
  if (!FlushFileBuffers(h)) return err(os_error(GetLastError()));
  if (!file.release_close()) return err(os_error(GetLastError()));
  return {};
}

}  // namespace

Status write_durable(const std::filesystem::path& path, std::string_view bytes) {
  return write_and_flush(path, bytes, false);
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes) {
  return write_atomic(target, bytes, temp_path(target));
}

Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                    const std::filesystem::path& tmp) {
  auto st = write_and_flush(tmp, bytes, true);
  if (st &&
      !MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    st = err(os_error(GetLastError()));
  if (!st) DeleteFileW(tmp.c_str());  // the target still holds the last good content
  return st;
}

Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A missing path, drive or share is not a fresh start: the real state may be out of reach.
    if (code != ERROR_FILE_NOT_FOUND) return err(os_error(code));
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = L".";
    const DWORD attrs = GetFileAttributesW(dir.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return err(os_error(GetLastError()));
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return err(os_error(ERROR_DIRECTORY));
    return std::optional<std::string>{};
  }
  Handle file(h);
  if (auto e = not_on_disk(h, path)) return err(std::move(*e));
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0)
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[1 << 16];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return err(os_error(GetLastError()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace kesp::core::store
