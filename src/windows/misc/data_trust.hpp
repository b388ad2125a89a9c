#pragma once

// The data folder holds what decides the firewall: an entry in it is used only when no other
// account can have put it there or changed it. A folder that another user made first (any user
// may create one in ProgramData) keeps nothing of theirs: such entries are moved aside, never
// read, and the service starts without them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
  // Anyone besides the owners above may write, replace or delete it.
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

// Where refused entries go, below the data folder: "untrusted/STAMP/<their own path>". The
// service never looks into it.
inline constexpr std::string_view kUntrustedFolder = "untrusted";

struct SetAside {
  std::string entry;    // its path in the data folder, '/' between names
  std::string reason;   // distrust's answer
  std::string kept_as;  // where it is now, in the data folder
};

// Moves every refused entry of `dir` (a folder with all it holds) into the untrusted folder
// under `stamp`, and looks into the folders that pass. Call it on a folder only the service can
// change, so nothing new can come in meanwhile.
[[nodiscard]] core::Result<std::vector<SetAside>> set_aside_untrusted(
    const std::filesystem::path& dir, std::string_view stamp);

// The stamp of a start at `t`: "20250301T101500Z".
[[nodiscard]] std::string aside_stamp(core::time::Timestamp t);

// The alert and log line of one moved entry.
[[nodiscard]] std::string set_aside_text(const SetAside& moved);

}  // namespace kesp::windows::misc
