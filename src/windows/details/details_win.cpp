// The Win32 calls behind program details: metadata through an attribute-only handle (links
// followed), reads through a handle that shares read, write and delete, and the version block.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/os/error.hpp"
#include "core/os/handle.hpp"
#include "core/text/utf8.hpp"
#include "windows/details/details.hpp"

namespace kesp::windows::details {

namespace {

using core::time::Timestamp;

using Handle = core::os::OwnedHandle;

// Joins the two halves into one count of 100-nanosecond steps: high 1 and low 5 give 4294967301.
// The high half is widened before the shift, as shifting a 32-bit value by 32 bits is undefined.
std::int64_t ticks(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

// Tells metadata() whether an error means that the path leads nowhere. Other codes, such as access
// denied, answer false: there the file may well exist.
bool is_not_found(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:  // a drive without a medium
      return true;
    default:
      return false;
  }
}

// CreateFileW reads its path up to the first NUL, so "a.exe\0b" would open "a.exe"; such a path is
// refused here, as is an empty one.
std::optional<std::wstring> wide(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  return core::text::widen(path);
}

class FileReader final : public OpenFile {
 public:
  explicit FileReader(HANDLE h) : h_(h) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB. A larger buffer is filled
    // only in part, and the caller must go by the returned count.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    if (!ReadFile(h_.get(), buffer.data(), want, &got, nullptr))
      return std::unexpected(core::os::os_error_text(GetLastError()));
    // A successful read of zero bytes into a non-empty buffer is the end of the file, not an
    // error.
    return static_cast<std::size_t>(got);
  }

 private:
  Handle h_;
};

// VerQueryValueW answers with pointers into `data_`, so both methods copy what they find and their
// results may outlive the block.
class LoadedBlock final : public VersionBlock {
 public:
  explicit LoadedBlock(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

  std::optional<std::vector<std::uint16_t>> translation() const override {
    void* value = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &bytes) ||
        value == nullptr)
      return std::nullopt;
    const auto* words = static_cast<const std::uint16_t*>(value);
    // The size is in bytes here: 4 bytes give two words, one pair of language and code page.
    return std::vector<std::uint16_t>(words, words + bytes / 2);
  }

  std::optional<std::u16string> string_value(std::string_view sub_block) const override {
    void* value = nullptr;
    // For string values the call counts characters, not bytes, so the count is used without
    // halving.
    UINT units = 0;
    const std::wstring name = core::text::widen(sub_block);
    if (!VerQueryValueW(data_.data(), name.c_str(), &value, &units) || value == nullptr)
      return std::nullopt;
    const auto* text = static_cast<const char16_t*>(value);
    return std::u16string(text, units);
  }

 private:
  std::vector<std::uint8_t> data_;
};

class WinDetailsSystem final : public DetailsSystem {
 public:
  std::expected<FileMeta, IoFailure> metadata(std::string_view path) override {
    auto w = wide(path);
    // The flag is the same one is_not_found() fills below: a name that cannot exist is reported as
    // a missing file.
    if (!w) return std::unexpected(IoFailure{true, core::os::os_error_text(ERROR_INVALID_NAME)});
    // No data access: a locked file still tells its facts; backup semantics open folders too.
    Handle h(CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
      // Kept in a local because both fields need it and a later call may overwrite the thread's
      // last error.
      const DWORD e = GetLastError();
      return std::unexpected(IoFailure{is_not_found(e), core::os::os_error_text(e)});
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) {
      return std::unexpected(IoFailure{false, core::os::os_error_text(GetLastError())});
    }
    FileMeta meta;
    meta.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    meta.last_write = ticks(info.ftLastWriteTime);
    meta.modified = from_file_time(meta.last_write);
    // A file system without creation times (FAT's volume files, some shares) answers zero.
    if (const std::int64_t created = ticks(info.ftCreationTime); created != 0)
      meta.created = from_file_time(created);
    // Folders are tested first, since GetFileType answers FILE_TYPE_DISK for them too and would
    // let them pass as regular files.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // What opening it for reading would answer.
      meta.not_regular = core::os::os_error_text(ERROR_ACCESS_DENIED);
    } else if (GetFileType(h.get()) != FILE_TYPE_DISK) {
      meta.not_regular = std::string(kNotRegularFile);
    }
    return meta;
  }

  std::expected<std::unique_ptr<OpenFile>, std::string> open(std::string_view path) override {
    auto w = wide(path);
    if (!w) return std::unexpected(core::os::os_error_text(ERROR_INVALID_NAME));
    HANDLE h = CreateFileW(w->c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(core::os::os_error_text(GetLastError()));
    // The reader takes the handle before the type check, so the early return below leaves nothing
    // open.
    auto file = std::make_unique<FileReader>(h);
    // The path may have become a pipe or device since its metadata was read.
    if (GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(std::string(kNotRegularFile));
    return file;
  }
};

}  // namespace

std::optional<VersionInfo> read_version_info(std::string_view path) {
  auto w = wide(path);
  if (!w) return std::nullopt;
  const DWORD size = GetFileVersionInfoSizeW(w->c_str(), nullptr);
  // Zero stands for a file without version data as well as for one that cannot be read; callers
  // get the same empty answer for both.
  if (size == 0) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  if (!GetFileVersionInfoW(w->c_str(), 0, size, data.data())) return std::nullopt;
  return version_from_block(LoadedBlock(std::move(data)));
}

DetailsSystem& system_calls() {
  // Created on first use and deliberately not deleted, so the reference stays valid even while
  // other static objects are destroyed at exit.
  static auto* calls = new WinDetailsSystem;
  return *calls;
}

}  // namespace kesp::windows::details
