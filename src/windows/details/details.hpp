#pragma once

// What a program file says about itself: existence, size and times, version strings, PE header
// facts, signature and SHA-256. Read in the asking process (kesp, kesp-mcp, kesp-ui), never
// through the service, and kept in a process-wide cache keyed by the path text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value_fwd.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::windows::details {

inline constexpr std::string_view kNotAbsolute = "not an absolute path";
// The error of a path that names something other than a regular file (a pipe, a device).
inline constexpr std::string_view kNotRegularFile = "not a regular file";
// Bytes read from the start of the file for its PE header.
inline constexpr std::size_t kHeaderBytes = 4096;
inline constexpr std::size_t kHashBlock = 65'536;
// Files above this are not hashed; hashing also stops once a growing file passes it.
inline constexpr std::uint64_t kMaxHashedSize = 268'435'456;
// An insertion that finds this many entries empties the cache first.
inline constexpr std::size_t kCacheClearAt = 2001;

struct VersionInfo {
  std::optional<std::string> company;
  std::optional<std::string> description;
  std::optional<std::string> product;
  std::optional<std::string> product_version;
  std::optional<std::string> file_version;
  std::optional<std::string> original_filename;
  std::optional<std::string> internal_name;
  std::optional<std::string> copyright;

  [[nodiscard]] bool any() const;
  [[nodiscard]] core::json::Value to_value() const;
  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

struct PeInfo {
  std::string machine;
  std::string subsystem;
  bool dll = false;
  std::optional<core::time::Timestamp> link_time;

  [[nodiscard]] core::json::Value to_value() const;
  friend bool operator==(const PeInfo&, const PeInfo&) = default;
};

enum class SignatureStatus : std::uint8_t { Embedded, Catalog, None };

[[nodiscard]] std::string_view to_text(SignatureStatus s);
[[nodiscard]] core::json::Value to_value(SignatureStatus s);

struct SignatureInfo {
  SignatureStatus status = SignatureStatus::None;
  std::optional<std::string> signer;

  [[nodiscard]] core::json::Value to_value() const;
  friend bool operator==(const SignatureInfo&, const SignatureInfo&) = default;
};

struct ProgramDetails {
  std::string path;
  bool exists = false;
  std::optional<std::string> error;
  std::optional<std::uint64_t> size;
  std::optional<core::time::Timestamp> created;
  std::optional<core::time::Timestamp> modified;
  std::optional<VersionInfo> version;
  std::optional<PeInfo> pe;
  SignatureInfo signature;
  std::optional<std::string> sha256;

  // Keys path, exists, error, size, created, modified, version, pe, signature, sha256; absent
  // fields left out.
  [[nodiscard]] core::json::Value to_value() const;
  friend bool operator==(const ProgramDetails&, const ProgramDetails&) = default;
};

using SharedDetails = std::shared_ptr<const ProgramDetails>;

// ---- paths ----

// How a path text reads by the Windows rules (either separator), plus the native "/…" here.
enum class PathForm : std::uint8_t {
  Relative,       // "t.exe", "C:t.exe", "\t.exe", " C:\t.exe", ""
  Drive,          // "C:\…", "C:/…"
  VerbatimDrive,  // "\\?\C:\…"
  Unc,            // "\\server\share…"
  VerbatimUnc,    // "\\?\UNC\…"
  Device,         // "\\.\…"
  GlobalRoot,     // "\\?\GLOBALROOT…"
  VerbatimOther,  // "\\?\Volume{…}\…" and other verbatim paths
  Native,         // "/…" (not on Windows)
};

[[nodiscard]] PathForm path_form(std::string_view path);
// Absolute by the Windows rules: every form but Relative (Native only off Windows).
[[nodiscard]] bool is_windows_absolute(std::string_view path);
// What the reading accepts: absolute, but neither a device nor a GLOBALROOT path (those open
// pipes and devices, not files).
[[nodiscard]] bool is_readable_absolute(std::string_view path);
// A local drive path (`X:\…`, `X:/…`, `\\?\X:\…`; here also "/…"): no share, no device.
[[nodiscard]] bool is_local_file_path(std::string_view path);

// ---- file times ----

// Windows file time ticks (100 ns since 1601-01-01 UTC) as a UTC time, exactly; before 1970 the
// seconds are negative and the fraction is not.
[[nodiscard]] core::time::Timestamp from_file_time(std::int64_t ticks);
// The other way, for the stand-in's cache key (sub-100 ns digits dropped).
[[nodiscard]] std::int64_t to_file_time(core::time::Timestamp t);

// ---- PE header ----

[[nodiscard]] std::string machine_name(std::uint16_t machine);
[[nodiscard]] std::string subsystem_name(std::uint16_t subsystem);
[[nodiscard]] std::optional<core::time::Timestamp> checked_link_time(
    std::uint32_t stamp, core::time::Timestamp reference);
// The facts of the bytes read from the start of a file; none when they hold no PE header.
[[nodiscard]] std::optional<PeInfo> read_pe_header(const std::uint8_t* bytes, std::size_t count,
                                                   core::time::Timestamp reference);

// ---- version block ----

// A loaded version block (GetFileVersionInfoW's buffer), asked through VerQueryValueW.
class VersionBlock {
 public:
  virtual ~VersionBlock() = default;
  // "\VarFileInfo\Translation" as 16-bit numbers (its byte length halved); none on failure.
  [[nodiscard]] virtual std::optional<std::vector<std::uint16_t>> translation() const = 0;
  // The UTF-16 units of a string sub-block; none when the query fails or gives a null pointer
  // (a zero length gives an empty text).
  [[nodiscard]] virtual std::optional<std::u16string> string_value(
      std::string_view sub_block) const = 0;
};

// "llllcccc" per complete (language, code page) pair, in order; an odd last number is ignored.
[[nodiscard]] std::vector<std::string> translation_keys(std::span<const std::uint16_t> values);
// "\StringFileInfo\{key}\{name}" decoded, trailing NULs dropped, trimmed; none when empty.
[[nodiscard]] std::optional<std::string> query_version_string(const VersionBlock& block,
                                                              std::string_view key,
                                                              std::string_view name);
// The strings of the first key that has any; none when no key does.
[[nodiscard]] std::optional<VersionInfo> version_from_block(const VersionBlock& block);
// The file's version block read by the system; none without one (always none off Windows).
[[nodiscard]] std::optional<VersionInfo> read_version_info(std::string_view path);

// ---- the system seam ----

// The outcome of a failed system call: whether it means "no such file or folder", and its text.
struct IoFailure {
  bool not_found = false;
  std::string text;
};

struct FileMeta {
  // Why the file is not read (a folder, a pipe, a device); none for a regular file.
  std::optional<std::string> not_regular;
  std::uint64_t size = 0;
  std::int64_t last_write = 0;  // raw file time ticks, compared exactly by the cache
  std::optional<core::time::Timestamp> created;
  core::time::Timestamp modified;
};

class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // The next bytes into `buffer`; 0 at the end.
  virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) = 0;
};

// The calls one reading makes; the platform glue implements them, tests fake them.
class DetailsSystem {
 public:
  virtual ~DetailsSystem() = default;
  // Follows links.
  virtual std::expected<FileMeta, IoFailure> metadata(std::string_view path) = 0;
  // Opens for reading, sharing read, write and delete, without blocking; regular files only.
  virtual std::expected<std::unique_ptr<OpenFile>, std::string> open(std::string_view path) = 0;
  // The rest are the system's on every platform; tests override them.
  virtual std::optional<VersionInfo> version(std::string_view path);
  virtual std::optional<std::string> embedded_signer(std::string_view path);
  virtual std::optional<std::string> catalog_signer(std::string_view path);
  virtual core::time::Timestamp now();
};

// The platform's calls (Win32, or the stand-in that maps drive paths through KESP_DRIVES).
[[nodiscard]] DetailsSystem& system_calls();

// ---- the cache ----

class DetailsCache {
 public:
  // The record kept for `path` when its size and last-write time are still these.
  [[nodiscard]] SharedDetails lookup(const std::string& path, std::uint64_t size,
                                     std::int64_t last_write) const;
  void insert(const std::string& path, std::uint64_t size, std::int64_t last_write,
              SharedDetails record);
  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t size = 0;
    std::int64_t last_write = 0;
    SharedDetails record;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process-wide cache, made on first use and never freed.
[[nodiscard]] DetailsCache& process_cache();

// ---- the reading ----

// Never fails: what cannot be read stays absent, the first I/O failure's text goes to `error`.
[[nodiscard]] SharedDetails read_program_details(std::string_view path);
[[nodiscard]] SharedDetails read_program_details_with(std::string_view path, DetailsSystem& system,
                                                      DetailsCache& cache);

// ---- text ----

using TextLines = std::vector<std::pair<std::string, std::string>>;

// "%Y-%m-%d %H:%M:%S" in the local time zone, then the zone: " UTC" or " UTC+01:00".
[[nodiscard]] std::string local_time_text(core::time::Timestamp t);
// "{} B" below 1024, else "{:.1} {KB|MB|GB} ({} bytes)".
[[nodiscard]] std::string size_text(std::uint64_t bytes);
// The labelled values `kesp program` prints.
[[nodiscard]] TextLines to_text(const ProgramDetails& d);

}  // namespace kesp::windows::details
