/*
 * Builds one record of a program file's size, times, version strings, PE facts, signer and digest,
 * and renders such records as JSON or labelled text. A reading checks the form of the path, asks
 * the system for metadata, and then tries the cache, because a kept record counts only while size
 * and last-write time still match. On a miss the header, version block, signature and digest are
 * read in that order, and a failure in one leaves its field empty without stopping the next. The
 * finished record is then shared as const between the cache and its callers.
 */
#include "windows/details/details.hpp"

#include <algorithm>
#include <array>

#include "core/crypto/sha256.hpp"
#include "core/json/value.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "windows/program/program.hpp"

namespace kesp::windows::details {

namespace json = core::json;
using core::time::Timestamp;

namespace {

// An absent value adds no key at all, so readers of the JSON see a missing key and not a null.
void put(json::Value& obj, const char* key, const std::optional<std::string>& v) {
  if (v) obj[key] = *v;
}

void put(json::Value& obj, const char* key, const std::optional<Timestamp>& v) {
  if (v) obj[key] = v->to_string();
}

bool is_sep(char c) { return c == '\\' || c == '/'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool drive_with_sep(std::string_view p) {
  return p.size() >= 3 && is_letter(p[0]) && p[1] == ':' && is_sep(p[2]);
}

// Only `s` is folded to upper case, and only its ASCII letters, so `prefix` must be given in upper
// case. "unc\" matches "UNC\", but a lower-case prefix would match nothing that has letters there.
bool iequals_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Little-endian and put together byte by byte, so `at` needs no alignment. There is no bounds
// check here: the caller must have shown that at + 2 bytes exist, or at + 4 for u32_at.
std::uint16_t u16_at(const std::uint8_t* b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32_at(const std::uint8_t* b, std::uint64_t at) {
  // Widened to unsigned before shifting, since a plain byte promotes to int and a top byte of 0x80
  // or more would land in the sign bit.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kEpochTicks = 116'444'736'000'000'000;  // 1601 to 1970

// Sub-block names and where each goes, in the order they are asked for.
struct VersionName {
  std::string_view name;
  std::optional<std::string> VersionInfo::*field;
};
// This table drives both the queries in version_from_block and the test in any(), while to_value
// and to_text list the fields by hand. A new field needs a row here, the array size raised and an
// entry in both of those.
constexpr std::array<VersionName, 8> kVersionNames = {{
    {"CompanyName", &VersionInfo::company},
    {"FileDescription", &VersionInfo::description},
    {"ProductName", &VersionInfo::product},
    {"ProductVersion", &VersionInfo::product_version},
    {"FileVersion", &VersionInfo::file_version},
    {"OriginalFilename", &VersionInfo::original_filename},
    {"InternalName", &VersionInfo::internal_name},
    {"LegalCopyright", &VersionInfo::copyright},
}};

// Kept in lower case because version_from_block compares them as text with the lower-case hex of
// translation_keys; "040904B0" would be taken for a different key and asked twice.
constexpr std::array<std::string_view, 3> kFallbackKeys = {"040904b0", "040904e4", "000004b0"};

std::string with_label(std::string_view a, std::string_view b) {
  return core::text::format("{} ({})", a, b);
}

}  // namespace

// ---- records ----

bool VersionInfo::any() const {
  for (const auto& n : kVersionNames)
    if ((this->*n.field).has_value()) return true;
  return false;
}

json::Value VersionInfo::to_value() const {
  json::Value v = json::Value::object();
  put(v, "company", company);
  put(v, "description", description);
  put(v, "product", product);
  put(v, "product_version", product_version);
  put(v, "file_version", file_version);
  put(v, "original_filename", original_filename);
  put(v, "internal_name", internal_name);
  put(v, "copyright", copyright);
  return v;
}

json::Value PeInfo::to_value() const {
  json::Value v = json::Value::object();
  v["machine"] = machine;
  v["subsystem"] = subsystem;
  v["dll"] = dll;
  put(v, "link_time", link_time);
  return v;
}

std::string_view to_text(SignatureStatus s) {
  switch (s) {
    case SignatureStatus::Embedded:
      return "embedded";
    case SignatureStatus::Catalog:
      return "catalog";
    case SignatureStatus::None:
      break;
  }
  return "none";
}

json::Value to_value(SignatureStatus s) { return std::string(to_text(s)); }

json::Value SignatureInfo::to_value() const {
  json::Value v = json::Value::object();
  // The namespace is spelled out because inside this member the name to_value finds the member
  // itself, which hides the free function taking a status.
  v["status"] = details::to_value(status);
  put(v, "signer", signer);
  return v;
}

json::Value ProgramDetails::to_value() const {
  json::Value v = json::Value::object();
  v["path"] = path;
  v["exists"] = exists;
  put(v, "error", error);
  // Written directly as a number, as the put helpers take only text and timestamps.
  if (size) v["size"] = *size;
  put(v, "created", created);
  put(v, "modified", modified);
  if (version) v["version"] = version->to_value();
  if (pe) v["pe"] = pe->to_value();
  v["signature"] = signature.to_value();
  put(v, "sha256", sha256);
  return v;
}

// ---- paths ----

PathForm path_form(std::string_view p) {
  if (drive_with_sep(p)) return PathForm::Drive;
  // Only the backslash spelling counts as verbatim. "//?/C:/x" fails this test and ends up as
  // Device below.
  if (p.starts_with("\\\\?\\")) {
    const std::string_view rest = p.substr(4);
    if (drive_with_sep(rest)) return PathForm::VerbatimDrive;
    if (iequals_prefix(rest, "UNC\\")) return PathForm::VerbatimUnc;
    if (iequals_prefix(rest, "GLOBALROOT")) return PathForm::GlobalRoot;
    return PathForm::VerbatimOther;
  }
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    if (p.size() >= 4 && (p[2] == '.' || p[2] == '?') && is_sep(p[3])) {
      // "\\.\" and the slashed "//?/", which the system reads as a device path too.
      return PathForm::Device;
    }
    // Two separators, a server, a separator and a share, both names non-empty.
    const std::string_view rest = p.substr(2);
    std::size_t server_end = 0;
    while (server_end < rest.size() && !is_sep(rest[server_end])) ++server_end;
    // For "\\srv\share" the rest is "srv\share" and server_end is 3, so the share starts at index
    // 4 and the form is Unc. "\\srv" and "\\srv\" run out before a share and are Relative, as is
    // "\\\share", whose server name is empty.
    if (server_end == 0 || server_end + 1 >= rest.size()) return PathForm::Relative;
    if (is_sep(rest[server_end + 1])) return PathForm::Relative;
    return PathForm::Unc;
  }
#if !defined(_WIN32)
  // Reached with a single leading slash only: "//srv/share" has already returned as Unc above, and
  // "//srv" as Relative, on this platform too.
  if (p.starts_with('/')) return PathForm::Native;
#endif
  return PathForm::Relative;
}

bool is_windows_absolute(std::string_view path) { return path_form(path) != PathForm::Relative; }

bool is_readable_absolute(std::string_view path) {
  const PathForm f = path_form(path);
  return f != PathForm::Relative && f != PathForm::Device && f != PathForm::GlobalRoot;
}

bool is_local_file_path(std::string_view path) {
  const PathForm f = path_form(path);
  return f == PathForm::Drive || f == PathForm::VerbatimDrive || f == PathForm::Native;
}

// ---- file times ----

Timestamp from_file_time(std::int64_t ticks) {
  // Floor division keeps the fraction non-negative before 1970.
  const std::int64_t since_1601_s = ticks / kTicksPerSecond;
  std::int64_t rem = ticks % kTicksPerSecond;
  std::int64_t secs = since_1601_s;
  // Division truncates toward zero, so negative ticks (before 1601) leave a negative remainder.
  // For ticks = -1 the quotient is 0 and rem is -1; the step turns them into second -1 and rem
  // 9'999'999, that is 999'999'900 ns.
  if (rem < 0) {
    rem += kTicksPerSecond;
    --secs;
  }
  return Timestamp::from_unix(secs - kEpochTicks / kTicksPerSecond,
                              static_cast<std::uint32_t>(rem * 100));
}

std::int64_t to_file_time(Timestamp t) {
  // The epoch shift is applied in whole seconds, 11'644'473'600 of them, and the fraction is added
  // last in 100 ns steps. Unix time 0 gives 116'444'736'000'000'000.
  return (t.unix_seconds() + kEpochTicks / kTicksPerSecond) * kTicksPerSecond +
         static_cast<std::int64_t>(t.subsec_nanos() / 100);
}

// ---- PE header ----

std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "x86";
    case 0x8664:
      return "x64";
    case 0x01C4:
      return "arm";
    case 0xAA64:
      return "arm64";
    default:
      // An unlisted machine keeps its number, padded to four lower-case hex digits: 0x0200 becomes
      // "0x0200".
      return core::text::format("0x{:04x}", machine);
  }
}

std::string subsystem_name(std::uint16_t subsystem) {
  switch (subsystem) {
    case 1:
      return "native";
    case 2:
      return "gui";
    case 3:
      return "console";
    case 10:
    case 11:
    case 12:
    case 13:
      return "efi";
    default:
      // Unlisted values appear in decimal, including the 0 that read_pe_header passes when the
      // bytes end before the subsystem field.
      return std::to_string(subsystem);
  }
}

std::optional<Timestamp> checked_link_time(std::uint32_t stamp, Timestamp reference) {
  constexpr std::uint32_t kLast1994 = 788'918'399;
  // The limit is the last second of 1994 in UTC, so 788'918'400 is the first stamp that can pass.
  if (stamp == 0 || stamp <= kLast1994) return std::nullopt;
  const Timestamp t = Timestamp::from_unix(stamp);
  // A stamp may lie up to one day past `reference`, which leaves room for clocks that disagree;
  // anything later is not taken as a time.
  if (t > reference.plus_seconds(86'400)) return std::nullopt;
  return t;
}

std::optional<PeInfo> read_pe_header(const std::uint8_t* b, std::size_t count,
                                     Timestamp reference) {
  const std::uint64_t n = count;
  // The order matters: the length is tested before the first two bytes are touched, so an empty
  // file with a null data pointer is fine. The 64 bytes are needed for the four-byte offset at 60.
  if (n < 2 || b[0] != 'M' || b[1] != 'Z' || n < 64) return std::nullopt;
  const std::uint64_t e = u32_at(b, 60);
  // The offset comes from the file and can be anything up to 0xFFFFFFFF. It is held in 64 bits so
  // that the sums below cannot wrap round and pass the bounds tests.
  if (e + 4 > n || b[e] != 'P' || b[e + 1] != 'E' || b[e + 2] != 0 || b[e + 3] != 0)
    return std::nullopt;
  // The three limits are the ends of the machine, stamp and characteristics fields read next. A
  // header that starts beyond the bytes handed in, for example past the first 4096, yields no PE
  // facts.
  if (e + 6 > n || e + 12 > n || e + 24 > n) return std::nullopt;
  const std::uint16_t machine = u16_at(b, e + 4);
  const std::uint32_t stamp = u32_at(b, e + 8);
  const std::uint16_t characteristics = u16_at(b, e + 22);
  // The subsystem sits further on, in the optional header, so a header cut short before it still
  // gives the other facts.
  const std::uint16_t subsystem = e + 94 <= n ? u16_at(b, e + 92) : std::uint16_t{0};
  return PeInfo{machine_name(machine), subsystem_name(subsystem), (characteristics & 0x2000) != 0,
                checked_link_time(stamp, reference)};
}

// ---- version block ----

std::vector<std::string> translation_keys(std::span<const std::uint16_t> values) {
  std::vector<std::string> keys;
  // The test on i + 1 keeps pairs whole: {0x0409, 0x04b0, 0x0407} gives just "040904b0".
  for (std::size_t i = 0; i + 1 < values.size(); i += 2)
    keys.push_back(core::text::format("{:04x}{:04x}", values[i], values[i + 1]));
  return keys;
}

std::optional<std::string> query_version_string(const VersionBlock& block, std::string_view key,
                                                std::string_view name) {
  auto units = block.string_value(core::text::format("\\StringFileInfo\\{}\\{}", key, name));
  if (!units || units->empty()) return std::nullopt;
  std::string text = core::text::from_utf16(*units);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // The trim comes after the NULs are gone so that it reaches blanks standing before them: "Foo
  // \0" ends as "Foo". A text of blanks alone counts as absent.
  const std::string_view trimmed = core::text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<VersionInfo> version_from_block(const VersionBlock& block) {
  std::vector<std::string> keys;
  if (auto values = block.translation()) keys = translation_keys(*values);
  // The file's own translations stay in front and the fallbacks follow, without duplicates. A
  // block that declares 040904b0 is asked for 040904b0, 040904e4 and 000004b0.
  for (const auto fallback : kFallbackKeys) {
    if (std::find(keys.begin(), keys.end(), fallback) == keys.end()) keys.emplace_back(fallback);
  }
  for (const auto& key : keys) {
    // Starts empty for every key, so strings of different translations are never mixed. One string
    // is enough to settle on a key, even if a later key has more.
    VersionInfo info;
    for (const auto& n : kVersionNames) info.*n.field = query_version_string(block, key, n.name);
    if (info.any()) return info;
  }
  return std::nullopt;
}

// ---- the cache ----

SharedDetails DetailsCache::lookup(const std::string& path, std::uint64_t size,
                                   std::int64_t last_write) const {
  std::lock_guard l(mutex_);
  auto it = entries_.find(path);
  // A stale entry is treated like a missing one and left in place; the insert that follows a fresh
  // reading replaces it.
  if (it == entries_.end() || it->second.size != size || it->second.last_write != last_write)
    return nullptr;
  // The pointer is copied under the lock, so a record stays alive for its holder even if another
  // thread clears the map right afterwards.
  return it->second.record;
}

void DetailsCache::insert(const std::string& path, std::uint64_t size, std::int64_t last_write,
                          SharedDetails record) {
  std::lock_guard l(mutex_);
  // The map grows to 2001 entries at most, and the next insertion starts again with one. The test
  // comes before the path is looked at, so replacing an existing entry in a full map clears it
  // too.
  if (entries_.size() >= kCacheClearAt) entries_.clear();
  entries_.insert_or_assign(path, Entry{size, last_write, std::move(record)});
}

std::size_t DetailsCache::size() const {
  std::lock_guard l(mutex_);
  return entries_.size();
}

DetailsCache& process_cache() {
  // Never freed: readings on other threads may outlast static destruction.
  static auto* cache = new DetailsCache;
  return *cache;
}

// ---- the reading ----

namespace {

// Reads from the start until the end or kHeaderBytes.
std::expected<std::vector<std::uint8_t>, std::string> read_header(OpenFile& file) {
  std::vector<std::uint8_t> bytes(kHeaderBytes);
  std::size_t have = 0;
  while (have < bytes.size()) {
    // One read may deliver less than asked, so the loop asks for the remainder until the buffer is
    // full or a read returns 0.
    auto got = file.read(std::span(bytes.data() + have, bytes.size() - have));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    have += std::min(*got, bytes.size() - have);
  }
  bytes.resize(have);
  return bytes;
}

// The digest of the whole content; none (and no error) once more than kMaxHashedSize bytes came.
std::expected<std::optional<std::string>, std::string> hash_all(OpenFile& file) {
  std::vector<std::uint8_t> buffer(kHashBlock);
  core::crypto::Sha256 hasher;
  std::uint64_t total = 0;
  for (;;) {
    auto got = file.read(buffer);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    const std::size_t n = std::min(*got, buffer.size());
    // Counted before hashing, so a file of exactly kMaxHashedSize bytes still gets its digest and
    // one byte more gives none.
    total += n;
    if (total > kMaxHashedSize) return std::optional<std::string>{};
    hasher.update(std::span<const std::uint8_t>(buffer.data(), n));
  }
  return std::optional<std::string>(core::crypto::to_hex(hasher.finish()));
}

// The header and the digest each open the file, so one cause can fail twice; the earlier text is
// kept.
void first_error(ProgramDetails& d, std::string text) {
  if (!d.error) d.error = std::move(text);
}

}  // namespace

SharedDetails read_program_details_with(std::string_view path, DetailsSystem& system,
                                        DetailsCache& cache) {
  auto record = std::make_shared<ProgramDetails>();
  record->path = std::string(path);
  // Tested before any system call, so a device or relative path is never passed on. `exists` stays
  // false here, though nothing was looked up.
  if (!is_readable_absolute(path)) {
    record->error = std::string(kNotAbsolute);
    return record;
  }
  auto meta = system.metadata(path);
  if (!meta) {
    // A missing file is an ordinary answer without an error text. Any other failure, such as
    // denied access, reports the file as existing and says why it could not be read.
    record->exists = !meta.error().not_found;
    if (record->exists) record->error = std::move(meta.error().text);
    return record;
  }
  // The metadata call is the price of every hit, since it supplies the size and time to compare.
  // The lock is not held during a reading, so two threads can both miss and read the same file;
  // the later insertion wins.
  if (auto hit = cache.lookup(record->path, meta->size, meta->last_write)) return hit;

  ProgramDetails& d = *record;
  d.exists = true;
  d.size = meta->size;
  d.created = meta->created;
  d.modified = meta->modified;

  if (meta->not_regular) {
    // Nothing is opened: a pipe would wait for a writer, a device may act on being opened.
    d.error = std::move(meta->not_regular);
  } else {
    // The handle lives until the end of this if chain, so it is closed before the version and
    // signature calls below.
    if (auto file = system.open(path); !file) {
      first_error(d, std::move(file.error()));
    } else if (auto header = read_header(**file); !header) {
      first_error(d, std::move(header.error()));
    } else {
      d.pe = read_pe_header(header->data(), header->size(), system.now());
    }

    // Stored only with at least one string in it, so a present `version` always has something to
    // show.
    if (auto v = system.version(path); v && v->any()) d.version = std::move(*v);

    // The catalog is asked only when there is no embedded signer. In both cases status and signer
    // are set together; otherwise the default of None without a signer stands.
    if (auto signer = system.embedded_signer(path)) {
      d.signature = {SignatureStatus::Embedded, std::move(signer)};
    } else if (auto catalog = system.catalog_signer(path)) {
      d.signature = {SignatureStatus::Catalog, std::move(catalog)};
    }

    if (meta->size <= kMaxHashedSize) {
      // A second handle is needed because the header reading has already moved the first one
      // forward, and the digest must start at the first byte.
      if (auto file = system.open(path); !file) {
        first_error(d, std::move(file.error()));
      } else if (auto digest = hash_all(**file); !digest) {
        first_error(d, std::move(digest.error()));
      } else {
        d.sha256 = std::move(*digest);
      }
    }
  }

  // From here on the record is const and may be seen by other threads, so all fields must be
  // filled before this line. The early returns above skip it, so refused paths and failed metadata
  // calls are not cached.
  SharedDetails shared = std::move(record);
  cache.insert(shared->path, meta->size, meta->last_write, shared);
  return shared;
}

// ---- the system's calls common to every platform ----

namespace {

program::ProgramCalls& program_calls() {
  // Made once on first use, even with several threads arriving together, and released from its
  // owner so that it is not destroyed at exit.
  static auto* calls = program::open_program_calls().release();
  return *calls;
}

}  // namespace

std::optional<VersionInfo> DetailsSystem::version(std::string_view path) {
  return read_version_info(path);
}
std::optional<std::string> DetailsSystem::embedded_signer(std::string_view path) {
  return program_calls().embedded_signer(path);
}
std::optional<std::string> DetailsSystem::catalog_signer(std::string_view path) {
  return program_calls().catalog_signer(path);
}
Timestamp DetailsSystem::now() { return Timestamp::now(); }

SharedDetails read_program_details(std::string_view path) {
  return read_program_details_with(path, system_calls(), process_cache());
}

// ---- text ----

std::string local_time_text(Timestamp t) { return core::time::local_time_string_with_zone(t); }

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return core::text::format("{} B", bytes);
  constexpr std::array<std::string_view, 3> kUnits = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at GB however large the value is. 1536 gives "1.5 KB (1536 bytes)", and 5 × 1024^4 bytes
  // shows as 5120.0 GB.
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  return core::text::format("{:.1f} {} ({} bytes)", value, kUnits[unit], bytes);
}

TextLines to_text(const ProgramDetails& d) {
  TextLines out;
  auto add = [&out](std::string_view label, std::string value) {
    out.emplace_back(std::string(label), std::move(value));
  };
  add("path", d.path);
  // Also the way out for a path refused for its form, which shows as not existing with the reason
  // in the error line.
  if (!d.exists) {
    add("exists", "no");
    if (d.error) add("error", *d.error);
    return out;
  }
  if (!d.version) {
    add("version", "no version information");
  } else {
    const VersionInfo& v = *d.version;
    // Holds pointers into `d`, which outlives the loop, and add copies each text. The order here
    // is that of the output and differs from the JSON.
    const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 8> rows = {{
        {"description", &v.description},
        {"company", &v.company},
        {"product", &v.product},
        {"product version", &v.product_version},
        {"file version", &v.file_version},
        {"original name", &v.original_filename},
        {"internal name", &v.internal_name},
        {"copyright", &v.copyright},
    }};
    for (const auto& [label, value] : rows)
      if (value->has_value()) add(label, **value);
  }
  const SignatureInfo& s = d.signature;
  // The signer is tested along with the status, so a hand-built record with a status but no name
  // falls to the last branch instead of dereferencing an empty optional.
  if (s.status == SignatureStatus::Embedded && s.signer) {
    add("signature", with_label(*s.signer, "embedded"));
  } else if (s.status == SignatureStatus::Catalog && s.signer) {
    add("signature", with_label(*s.signer, "Windows catalog"));
  } else {
    add("signature", "not signed (or not verifiable offline)");
  }
  if (d.pe) {
    add("type", core::text::format("{} {}, {}", d.pe->machine, d.pe->dll ? "DLL" : "program",
                                   d.pe->subsystem));
    if (d.pe->link_time) add("built", local_time_text(*d.pe->link_time));
  }
  if (d.size) add("size", size_text(*d.size));
  // A time the file system does not keep is shown as not known, not as a made-up instant.
  add("modified", d.modified ? local_time_text(*d.modified) : "-");
  add("created", d.created ? local_time_text(*d.created) : "-");
  if (d.sha256) add("sha256", *d.sha256);
  // Labelled as a note because the lines above still hold: for example, a failed digest leaves
  // size, times and signature in place.
  if (d.error) add("note", *d.error);
  return out;
}

}  // namespace kesp::windows::details
