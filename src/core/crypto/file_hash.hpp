#pragma once

// The SHA-256 of one program file, read as the service and the clients read it: only a regular
// local file, never more of it than its size when first examined, and not at all when the size
// and last-write time show it unchanged since a known digest.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/time/timestamp.hpp"

namespace kesp::core::crypto {

// Largest file that is hashed (256 MiB).
inline constexpr std::uint64_t kMaxHashedFileSize = 268'435'456;
// Read block while hashing.
inline constexpr std::size_t kHashReadBlock = 65'536;

inline constexpr std::string_view kFileNotFound = "file not found";
inline constexpr std::string_view kFileTooLarge = "larger than 256 MB; not checked";
inline constexpr std::string_view kCannotRead = "cannot read the file: ";
inline constexpr std::string_view kNotRegularLocalFile =
    "cannot read the file: not a regular local file";

// What examining and hashing a file gave. `size` and `modified` are absent only when the file's
// facts could not be read; `sha256` (64 lower-case hexadecimal digits) and `error` exclude each
// other.
struct FileDigest {
  std::optional<std::uint64_t> size;
  std::optional<time::Timestamp> modified;
  std::optional<std::string> sha256;
  std::optional<std::string> error;

  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

// Hashes the file at the native absolute `path` (UTF-8). When `previous` holds a sha256 and the
// same size and last-write time as the file has now, that sha256 is answered and the file is
// not opened for reading. Failures are answered in `error`, never raised.
[[nodiscard]] FileDigest hash_file(std::string_view path,
                                   const std::optional<FileDigest>& previous = std::nullopt);

namespace detail {

// The content of one opened file: the next bytes into `buffer`, 0 at the end, or the system's
// error text.
class FileContent {
 public:
  virtual ~FileContent() = default;
  virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) = 0;
};

// The steps after the file's facts are known: reuse of `previous`, the size limit, and hashing
// at most `size` bytes of the content that `open` gives (called only when the file is read).
template <typename Open>
FileDigest digest_with(std::uint64_t size, time::Timestamp modified,
                       const std::optional<FileDigest>& previous, Open&& open);

// Whether `previous` still describes a file of this size and last-write time.
[[nodiscard]] bool unchanged(const std::optional<FileDigest>& previous, std::uint64_t size,
                             time::Timestamp modified);

// Hashes at most `size` bytes of `content` in blocks of kHashReadBlock; the digest as hex, or
// the read's error text.
[[nodiscard]] std::expected<std::string, std::string> hash_content(FileContent& content,
                                                                   std::uint64_t size);

template <typename Open>
FileDigest digest_with(std::uint64_t size, time::Timestamp modified,
                       const std::optional<FileDigest>& previous, Open&& open) {
  FileDigest out{.size = size, .modified = modified, .sha256 = {}, .error = {}};
  if (unchanged(previous, size, modified)) {
    out.sha256 = previous->sha256;
    return out;
  }
  if (size > kMaxHashedFileSize) {
    out.error = std::string(kFileTooLarge);
    return out;
  }
  // `open` answers an object that reads the file, or the full error text.
  auto content = open();
  if (!content) {
    out.error = std::move(content.error());
    return out;
  }
  auto digest = hash_content(**content, size);
  if (digest) {
    out.sha256 = std::move(*digest);
  } else {
    out.error = std::string(kCannotRead) + digest.error();
  }
  return out;
}

}  // namespace detail

}  // namespace kesp::core::crypto
