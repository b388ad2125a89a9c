// Hashing on Windows reads only files on fixed or removable drives. The path is made whole
// first, so that a device name inside it ("C:\x\NUL") shows as the device path it is; the file
// is opened for its attributes only, checked to be a disk file whose final path lies on such a
// drive, and reopened for reading only then.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>

#include "core/crypto/file_hash.hpp"
#include "core/os/error.hpp"
#include "core/os/handle.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::crypto {

namespace {

// Seconds from 1601-01-01 (the start of Windows file times) to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11'644'473'600;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

using Handle = core::os::OwnedHandle;

class FileReader final : public detail::FileContent {
 public:
  explicit FileReader(HANDLE h) : handle_(h) {}

  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    DWORD got = 0;
    if (ReadFile(handle_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) ==
        0) {
      return std::unexpected(os::os_error_text(GetLastError()));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  Handle handle_;
};

FileDigest failed(std::string error) {
  return FileDigest{.size = {}, .modified = {}, .sha256 = {}, .error = std::move(error)};
}

FileDigest not_local() { return failed(std::string(kNotRegularLocalFile)); }

bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// "X:\" at the start of `p`.
bool drive_rooted(std::wstring_view p) {
  return p.size() >= 3 && is_letter(p[0]) && p[1] == L':' && p[2] == L'\\';
}

enum class DriveKind : std::uint8_t { Local, Missing, Other };

DriveKind drive_kind(wchar_t letter) {
  const wchar_t root[] = {letter, L':', L'\\', L'\0'};
  switch (GetDriveTypeW(root)) {
    case DRIVE_FIXED:
    case DRIVE_REMOVABLE:
      return DriveKind::Local;
    case DRIVE_NO_ROOT_DIR:
      return DriveKind::Missing;
    default:
      return DriveKind::Other;
  }
}

// The verbatim form of a drive path, or none for any other path. "\\?\X:\..." is taken as it
// stands; "X:\..." is made whole by the system, which also turns device names into "\\.\" paths.
std::optional<std::wstring> verbatim_drive_path(std::string_view path) {
  std::wstring w = text::widen(path);
  if (w.empty() || w.find(L'\0') != std::wstring::npos) return std::nullopt;
  if (w.starts_with(L"\\\\?\\")) {
    if (!drive_rooted(std::wstring_view(w).substr(4))) return std::nullopt;
    return w;
  }
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  if (!drive_rooted(w)) return std::nullopt;
  const DWORD need = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (need == 0) return std::nullopt;
  std::wstring full(need, L'\0');
  const DWORD got = GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return std::nullopt;
  full.resize(got);
  if (!drive_rooted(full)) return std::nullopt;
  return L"\\\\?\\" + full;
}

// The final path of an opened file, links resolved, lies on a local drive.
bool final_path_is_local(HANDLE h) {
  const DWORD need = GetFinalPathNameByHandleW(h, nullptr, 0, VOLUME_NAME_DOS);
  if (need == 0) return false;
  std::wstring final_path(need, L'\0');
  const DWORD got = GetFinalPathNameByHandleW(h, final_path.data(), need, VOLUME_NAME_DOS);
  if (got == 0 || got >= need) return false;
  final_path.resize(got);
  const std::wstring_view rest =
      final_path.starts_with(L"\\\\?\\") ? std::wstring_view(final_path).substr(4) : final_path;
  return drive_rooted(rest) && drive_kind(rest[0]) == DriveKind::Local;
}

time::Timestamp from_file_time(const FILETIME& ft) {
  const std::uint64_t raw =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const auto ticks = static_cast<std::int64_t>(
      raw > static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::uint64_t>(INT64_MAX) : raw);
  const std::int64_t seconds = ticks / kTicksPerSecond - kFileTimeEpochOffset;
  const auto nanos = static_cast<std::uint32_t>((ticks % kTicksPerSecond) * 100);
  return time::Timestamp::from_unix(seconds, nanos);
}

bool is_not_found(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

FileDigest hash_file(std::string_view path, const std::optional<FileDigest>& previous) {
  const auto verbatim = verbatim_drive_path(path);
  if (!verbatim) return not_local();
  switch (drive_kind((*verbatim)[4])) {
    case DriveKind::Local:
      break;
    case DriveKind::Missing:
      return failed(std::string(kFileNotFound));
    case DriveKind::Other:
      return not_local();
  }

  // Attributes only: neither a read nor anything a device would act on.
  Handle probe(CreateFileW(verbatim->c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!probe.valid()) {
    const DWORD error = GetLastError();
    if (is_not_found(error)) return failed(std::string(kFileNotFound));
    return failed(std::string(kCannotRead) + os::os_error_text(error));
  }
  if (GetFileType(probe.get()) != FILE_TYPE_DISK) return not_local();
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(probe.get(), &info) == 0) {
    return failed(std::string(kCannotRead) + os::os_error_text(GetLastError()));
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 ||
      !final_path_is_local(probe.get())) {
    return not_local();
  }

  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return detail::digest_with(
      size, from_file_time(info.ftLastWriteTime), previous,
      [&]() -> std::expected<std::unique_ptr<detail::FileContent>, std::string> {
        // The same file as examined, whatever the path names by now.
        HANDLE h = ReOpenFile(probe.get(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              FILE_FLAG_SEQUENTIAL_SCAN);
        if (h == INVALID_HANDLE_VALUE) {
          return std::unexpected(std::string(kCannotRead) + os::os_error_text(GetLastError()));
        }
        return std::make_unique<FileReader>(h);
      });
}

}  // namespace kesp::core::crypto
