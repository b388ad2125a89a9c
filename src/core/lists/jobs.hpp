#pragma once

// The work the engine hands to its download and hashing threads, and what comes back. The
// threads see only these values, never the engine's state.

#include <cstdint>
#include <optional>
#include <string>

#include "core/api/error.hpp"
#include "core/model/lists_state.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::lists {

// One list download. `url` is as stored, "{auth_key}" still in it; `etag` and `last_modified`
// are the list's last values, for a conditional request.
struct ListJob {
  std::string id;
  std::string url;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> auth_key;

  friend bool operator==(const ListJob&, const ListJob&) = default;
};

// A download that got an answer: 200 with the body, or 304 (not modified) with none.
struct ListDownload {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;

  friend bool operator==(const ListDownload&, const ListDownload&) = default;
};

using DownloadOutcome = Result<ListDownload>;

// One program file to hash; `previous` is what was stored for it when the job was made, so an
// unchanged file need not be read again.
struct HashJob {
  std::string path;
  std::optional<model::FileHash> previous;

  friend bool operator==(const HashJob&, const HashJob&) = default;
};

// What hashing one file gave: its facts and hash, or the error that stopped it.
struct HashResult {
  std::string path;
  std::optional<std::uint64_t> size;
  std::optional<time::Timestamp> modified;
  std::optional<std::string> sha256;
  std::optional<std::string> error;

  friend bool operator==(const HashResult&, const HashResult&) = default;
};

}  // namespace kesp::core::lists
