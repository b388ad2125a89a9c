/*
 * Does the file steps of the configuration edit with Win32 calls and returns GetLastError codes.
 * Reading collects a whole disk file; writing goes through to the disk, is flushed again and
 * closed before success is returned, so the file can then be moved over another. Each failure code
 * is taken before the handle guard closes the file, as closing could change it.
 */
#include <windows.h>

#include <algorithm>
#include <array>

#include "windows/mcp_setup/system.hpp"

namespace kesp::windows::mcp_setup::sys {

namespace {

// Closed on every path.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so both count as empty.
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
  bool valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};

}  // namespace

std::expected<std::optional<std::string>, std::int64_t> read_file(
    const std::filesystem::path& path) {
  // Sharing everything lets the read succeed while another program has the file open, if that
  // program shares reading.
  Handle f(CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) {
    const DWORD e = GetLastError();
    // A missing parent folder also counts as no file.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return std::unexpected(static_cast<std::int64_t>(e));
  }
  // A device or pipe is no configuration file; nothing is read from it.
  if (GetFileType(f.h) != FILE_TYPE_DISK)
    return std::unexpected(std::int64_t{ERROR_INVALID_FUNCTION});
  std::string text;
  std::array<char, 65536> buf{};
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
      return std::unexpected(static_cast<std::int64_t>(GetLastError()));
    // A successful read of zero bytes is the end of the file.
    if (n == 0) break;
    text.append(buf.data(), n);
  }
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::int64_t> write_flushed(const std::filesystem::path& path,
                                                std::string_view text) {
  // Share mode 0 keeps others from opening the file while it is half written.
  Handle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr));
  if (!f.valid()) return std::unexpected(static_cast<std::int64_t>(GetLastError()));
  std::size_t done = 0;
  while (done < text.size()) {
    // WriteFile takes a 32-bit length, so the text goes out in pieces: 2.5 MiB becomes 1, 1 and
    // 0.5 MiB.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1U << 20));
    DWORD n = 0;
    if (!WriteFile(f.h, text.data() + done, chunk, &n, nullptr))
      return std::unexpected(static_cast<std::int64_t>(GetLastError()));
    done += n;
  }
  if (!FlushFileBuffers(f.h)) return std::unexpected(static_cast<std::int64_t>(GetLastError()));
  // The guard lets go first, so the handle is closed once and a failure is still reported.
  const HANDLE h = f.h;
  f.h = nullptr;
  if (!CloseHandle(h)) return std::unexpected(static_cast<std::int64_t>(GetLastError()));
  return {};
}

std::expected<void, std::int64_t> replace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(static_cast<std::int64_t>(GetLastError()));
  return {};
}

void remove_quietly(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

}  // namespace kesp::windows::mcp_setup::sys
