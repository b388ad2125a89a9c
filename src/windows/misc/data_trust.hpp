#pragma once

// The data folder holds what decides the firewall: an entry in it is used only when no other
// account can have put it there or changed it. A folder that another user made first (any user
// may create one in ProgramData) keeps nothing of theirs: such entries are moved aside, never
// read, and the service starts without them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/error.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::windows::misc {

enum class EntryKind : std::uint8_t { File, Folder, Link, Other };

// What is known of one entry, never of what a link leads to.
struct EntryFacts {
  EntryKind kind = EntryKind::File;  // a junction or other reparse point is a Link
  // LocalSystem or Administrators; here root or the service's own user.
  bool owned_by_service = true;
  // Anyone besides the owners above may write, replace or delete it, by its mode or its ACL;
  // for a folder also what its ACL hands down to what is made in it.
  bool writable_by_others = false;
  std::uint64_t hard_links = 1;  // of a file
};

// What a name at the top of the data folder must be. A folder in place of one of the service's
// files would fail its every write for good; a file in place of a folder only leaves that part
// out (the list caches in memory) or stops the start with its own error.
enum class Expected : std::uint8_t { Any, File };
[[nodiscard]] Expected expected_kind(std::string_view top_level_name);

// Why an entry cannot be used as it stands ("owned by another account", ...); nothing when it can.
[[nodiscard]] std::optional<std::string> distrust(const EntryFacts& facts, Expected expected);

[[nodiscard]] core::Result<EntryFacts> entry_facts(const std::filesystem::path& path);

// The folders on the way to the data folder must be ones only the system (or the service's own
// account) can change, as the pipe's are: else another user renames the data folder away, even
// once it is the service's, and puts their own in its place. Links on the way are followed as the
// system does, and each must be the system's too. A refusal names the folder and what to change:
//   "unsafe data folder '{dir}': '{folder}' above it is writable by other users and not sticky;
//    make it writable by root alone (chmod go-w) or sticky (chmod +t)"
[[nodiscard]] core::Status check_way_to_data_dir(const std::filesystem::path& dir);

// A file or folder kept open: a file descriptor here, a HANDLE on Windows, closed once.
class OpenEntry {
 public:
  OpenEntry(OpenEntry&& other) noexcept;
  OpenEntry& operator=(OpenEntry&& other) noexcept;
  OpenEntry(const OpenEntry&) = delete;
  OpenEntry& operator=(const OpenEntry&) = delete;
  ~OpenEntry();

  // What it was opened as, for messages.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::intptr_t native() const { return handle_; }

 protected:
  OpenEntry(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}

 private:
  std::filesystem::path path_;
  std::intptr_t handle_;
};

class AppendFile : public OpenEntry {
 public:
  [[nodiscard]] core::Status append(std::string_view text);

 private:
  friend class TrustDir;
  using OpenEntry::OpenEntry;
};

// A folder opened once: every look below it goes through it, never by its path again, so a
// folder put in its place under the same path later is not the one looked at (on Windows the
// folder cannot be renamed while it is open). Names are one path component, or a relative path
// through folders only the service can change.
class TrustDir : public OpenEntry {
 public:
  // The folder at `path` itself; a link in its place is refused.
  [[nodiscard]] static core::Result<TrustDir> open(const std::filesystem::path& path);

  // The names in it, sorted.
  [[nodiscard]] core::Result<std::vector<std::filesystem::path>> names() const;
  [[nodiscard]] core::Result<EntryFacts> facts(const std::filesystem::path& name) const;
  // Whether anything, a link included, is there under `name`.
  [[nodiscard]] bool has(const std::filesystem::path& name) const;
  [[nodiscard]] core::Result<TrustDir> open_folder(const std::filesystem::path& name) const;
  // Makes the folder `name`, the service's alone when `private_to_service`; nothing when the name
  // is taken.
  [[nodiscard]] core::Result<std::optional<TrustDir>> make_folder(const std::filesystem::path& name,
                                                                  bool private_to_service) const;
  // Moves the entry `name` to `new_name` in `to`; false when that name is taken there (nothing
  // is replaced).
  [[nodiscard]] core::Result<bool> move(const std::filesystem::path& name, const TrustDir& to,
                                        const std::filesystem::path& new_name) const;
  // Makes the file `name`, for the service alone, to append to; nothing when the name is taken.
  [[nodiscard]] core::Result<std::optional<AppendFile>> make_file(
      const std::filesystem::path& name) const;
  [[nodiscard]] core::Result<std::string> read_file(const std::filesystem::path& name) const;
  [[nodiscard]] core::Status remove_file(const std::filesystem::path& name) const;

 private:
  using OpenEntry::OpenEntry;
};

// Where refused entries go, below the data folder: "untrusted/STAMP/<their own path>". The
// service never reads what is in them. Beside each such folder, "STAMP.unreported" names what
// went into it and why, line by line, each written before its entry moves; once the alerts have
// told, it becomes "STAMP.list". A start cut off meanwhile thus leaves the next one to tell.
inline constexpr std::string_view kUntrustedFolder = "untrusted";

struct SetAside {
  std::string entry;    // its path in the data folder, '/' between names
  std::string reason;   // distrust's answer
  std::string kept_as;  // where it is now, in the data folder
  std::string batch;    // the name of the folder below "untrusted" that holds it
};

// Moves every refused entry of `dir` (a folder with all it holds) into the untrusted folder
// under `stamp`, and looks into the folders that pass. Call it on a folder only the service can
// change, so nothing new can come in meanwhile. Answers what this call moved.
[[nodiscard]] core::Result<std::vector<SetAside>> set_aside_untrusted(const TrustDir& dir,
                                                                      std::string_view stamp);
[[nodiscard]] core::Result<std::vector<SetAside>> set_aside_untrusted(
    const std::filesystem::path& dir, std::string_view stamp);

// Every entry moved aside, by this start or an earlier one cut off, that no alert has told yet;
// one whose move never happened is left out.
[[nodiscard]] core::Result<std::vector<SetAside>> unreported_set_asides(const TrustDir& dir);
// Marks the batches of `told` as told.
[[nodiscard]] core::Status set_asides_reported(const std::filesystem::path& dir,
                                               std::span<const SetAside> told);

// The stamp of a start at `t`: "20250301T101500Z".
[[nodiscard]] std::string aside_stamp(core::time::Timestamp t);

// The alert and log line of one moved entry.
[[nodiscard]] std::string set_aside_text(const SetAside& moved);

// What tells of `moved`: a batch of a few entries has an alert each; a larger one has a single
// alert with the count and the place, and a log line for each entry.
struct SetAsideReport {
  std::vector<std::string> alerts;
  std::vector<std::string> log_lines;  // besides the alerts
};
inline constexpr std::size_t kAlertEachUpTo = 10;
[[nodiscard]] SetAsideReport set_aside_report(std::span<const SetAside> moved);

}  // namespace kesp::windows::misc
