#pragma once

// The system calls behind program signers and hosted services, as plain C++: file metadata,
// the two signature checks and the Service Control Manager's listing of active services. The
// Win32 glue implements them on Windows; tests implement them with fakes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::windows::program {

// What tells one file content from another without reading it: the file's identity (volume
// serial, file index), its size and its last-write and change times (file times as Windows gives
// them). Any writer can set the last-write time back; the change time and identity it cannot.
struct FileStamp {
  std::uint32_t volume_serial = 0;
  std::uint64_t file_id = 0;
  std::uint64_t size = 0;
  std::int64_t last_write = 0;
  std::int64_t change_time = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Win32 codes the service listing tells apart.
inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorMoreData = 234;

// One active service from the listing: its short name as given (UTF-16, possibly ill-formed) and
// the process it runs in.
struct ServiceEntry {
  std::u16string name;
  std::uint32_t pid = 0;
};

// One call of the listing: the Win32 code (kErrorSuccess, kErrorMoreData or another failure),
// the bytes the rest of the listing needs, and the entries that fitted.
struct ServicePage {
  std::uint32_t error = kErrorSuccess;
  std::uint32_t bytes_needed = 0;
  std::vector<ServiceEntry> entries;
};

// An open Service Control Manager; closed when dropped.
class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Lists active Win32 services into a buffer of `buffer_bytes` (0: no buffer), continuing from
  // `resume_handle`, which the call advances.
  virtual ServicePage enum_services(std::uint32_t buffer_bytes, std::uint32_t& resume_handle) = 0;
};

class ProgramCalls {
 public:
  virtual ~ProgramCalls() = default;

  // None when the file's metadata cannot be read.
  virtual std::optional<FileStamp> file_stamp(std::string_view path) = 0;
  // The signer of the file's own signature; none when unsigned, untrusted or on any failure.
  virtual std::optional<std::string> embedded_signer(std::string_view path) = 0;
  // The signer of a system catalog holding the file's hash; none as above.
  virtual std::optional<std::string> catalog_signer(std::string_view path) = 0;
  // Null when the manager cannot be opened.
  virtual std::unique_ptr<ServiceManager> open_service_manager() = 0;
};

}  // namespace kesp::windows::program
