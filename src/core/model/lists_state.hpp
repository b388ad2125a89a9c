/*
 * Gathers what is kept about list sources, exceptions, file hashes and hash matches into one
 * record and tells the JSON layer how to store it. `ListsState` owns its parts by value, so
 * copying or comparing it takes in the sources, hashes and matches as well. Its own keys may be
 * missing, which leaves the member empty or false, whereas the hash records inside insist on their
 * required fields.
 */
#pragma once

// The persistent part of the filter lists and hash lists.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/json/render_cache.hpp"
#include "core/model/alert.hpp"
#include "core/model/list_source.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::model {

struct HashException {
  std::string sha256;
  std::optional<std::string> reason;  // may be set to the empty text
  time::Timestamp created_at;
  ClientRef created_by;

  friend bool operator==(const HashException&, const HashException&) = default;
};

struct FileHash {
  std::string path;
  // A text without a size also reads as 0, so 0 alone does not prove an empty file.
  std::uint64_t size = 0;
  std::optional<time::Timestamp> modified;
  // Hash and error are independent optionals; the type itself lets both or neither be set, so test
  // the one that is needed.
  std::optional<std::string> sha256;
  std::optional<std::string> error;
  time::Timestamp checked_at;

  friend bool operator==(const FileHash&, const FileHash&) = default;
};

struct HashMatch {
  std::string path;
  std::string sha256;
  std::vector<std::string> lists;
  time::Timestamp found_at;

  // By path, then sha256, then lists, each by unsigned bytes; found_at takes no part.
  static bool less(const HashMatch& a, const HashMatch& b);

  // Unlike `less`, equality counts found_at: two matches that differ only in that time are
  // equivalent in the sort order, yet unequal here.
  friend bool operator==(const HashMatch&, const HashMatch&) = default;
};

struct ListsState {
  std::vector<ListSource> sources;
  std::vector<std::string> exceptions;
  std::vector<HashException> hash_exceptions;
  // One hash per key, walked in key order; the path inside the value is stored separately from the
  // key.
  std::map<std::string, FileHash> file_hashes;  // by program key
  std::vector<HashMatch> hash_matches;
  bool conflict = false;
  std::vector<time::Timestamp> restore_attempts;

  friend bool operator==(const ListsState&, const ListsState&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::HashException> {
  using S = model::HashException;
  static constexpr std::string_view name = "HashException";
  static constexpr auto fields = std::tuple{
      required("sha256", &S::sha256),
      optional_field("reason", &S::reason),
      required("created_at", &S::created_at),
      required("created_by", &S::created_by),
  };
};

template <>
struct RecordTraits<model::FileHash> {
  using S = model::FileHash;
  static constexpr std::string_view name = "FileHash";
  static constexpr auto fields = std::tuple{
      required("path", &S::path),
      with_default("size", &S::size),
      optional_field("modified", &S::modified),
      optional_field("sha256", &S::sha256),
      optional_field("error", &S::error),
      required("checked_at", &S::checked_at),
  };
};

template <>
struct RecordTraits<model::HashMatch> {
  using S = model::HashMatch;
  static constexpr std::string_view name = "HashMatch";
  static constexpr auto fields = std::tuple{
      required("path", &S::path),
      required("sha256", &S::sha256),
      required("lists", &S::lists),
      required("found_at", &S::found_at),
  };
};

template <>
struct RecordTraits<model::ListsState> {
  using S = model::ListsState;
  static constexpr std::string_view name = "ListsState";
  // No field here asks for Omit::Empty, so empty lists are written too. `file_hashes` alone names
  // its codec, while the member stays an ordinary map.
  static constexpr auto fields = std::tuple{
      with_default("sources", &S::sources),
      with_default("exceptions", &S::exceptions),
      with_default("hash_exceptions", &S::hash_exceptions),
      with_default<CachedMap<std::string, model::FileHash>>("file_hashes", &S::file_hashes),
      with_default("hash_matches", &S::hash_matches),
      with_default("conflict", &S::conflict),
      with_default("restore_attempts", &S::restore_attempts),
  };
};

}  // namespace kesp::core::json
