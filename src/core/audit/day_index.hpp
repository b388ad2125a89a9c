#pragma once

// The lines of daily JSON-lines files as queries walk them, kept between queries: per file, the
// time, place and filter fields of each line that reads as an entry, in time order. A file is
// read in full again only when its size or modification time is not what the index last saw,
// so a query costs the lines it returns and the lines its filters pass over, not the whole file.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/audit/day_files.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::audit {

// The texts of one field of the indexed lines, each given a small id, so that a query tests
// each text once rather than each line.
class TextIds {
 public:
  std::uint32_t id(const std::string& text) {
    const auto [it, added] = ids_.try_emplace(text, static_cast<std::uint32_t>(texts_.size()));
    if (added) texts_.push_back(text);
    return it->second;
  }
  [[nodiscard]] std::size_t size() const { return texts_.size(); }
  [[nodiscard]] const std::string& text(std::uint32_t id) const { return texts_[id]; }

 private:
  std::vector<std::string> texts_;
  std::unordered_map<std::string, std::uint32_t> ids_;
};

// A query's test of those texts, asked of each text the first time one of its lines comes;
// texts given ids while the query reads a file are asked as they come.
class TextTest {
 public:
  TextTest(const TextIds& ids, std::function<bool(const std::string&)> test)
      : ids_(ids), test_(std::move(test)) {}
  bool operator()(std::uint32_t id) {
    while (passed_.size() <= id)
      passed_.push_back(
          static_cast<char>(test_(ids_.text(static_cast<std::uint32_t>(passed_.size())))));
    return passed_[id] != 0;
  }

 private:
  const TextIds& ids_;
  std::function<bool(const std::string&)> test_;
  std::vector<char> passed_;
};

// What tells a file's content apart without reading it: its size and modification time.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

[[nodiscard]] inline std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  std::error_code ec;
  FileStamp s;
  s.size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  s.modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return s;
}

template <class Meta>
struct IndexedLine {
  time::Timestamp time;
  std::uint64_t offset = 0;
  std::size_t length = 0;
  Meta meta{};
};

// `Meta` holds what the filters read of an entry besides its time.
template <class Entry, class Meta>
class DayIndex {
 public:
  struct Lines {
    FileStamp stamp;
    std::vector<IndexedLine<Meta>> lines;  // by time, then line, oldest first
  };
  using MetaOf = std::function<Meta(const Entry&)>;

  DayIndex(std::function<std::optional<Entry>(std::string_view)> read_line, MetaOf meta_of)
      : read_line_(std::move(read_line)), meta_of_(std::move(meta_of)) {}

  // The lines of the open file at `path`, read again when it changed since they were taken.
  const Lines& lines(const std::filesystem::path& path, std::ifstream& in) {
    const auto stamp = file_stamp(path);
    auto it = files_.find(path);
    if (stamp && it != files_.end() && it->second.stamp == *stamp) return it->second;
    Lines made;
    const bool whole = for_each_line(in, [&](std::string_view line, std::uint64_t offset) {
      auto e = read_line_(line);
      if (!e) return true;
      // A line whose leading time differs from its entry's is never part of an answer.
      if (auto t = leading_time(line); t && *t != e->time) return true;
      made.lines.push_back(IndexedLine<Meta>{e->time, offset, line.size(), meta_of_(*e)});
      return true;
    });
    std::stable_sort(
        made.lines.begin(), made.lines.end(),
        [](const IndexedLine<Meta>& a, const IndexedLine<Meta>& b) { return a.time < b.time; });
    in.clear();
    // A file that could not be read to its end, or not told apart, is read again next time.
    if (!whole || !stamp) {
      files_.erase(path);
      scratch_ = std::move(made);
      return scratch_;
    }
    made.stamp = *stamp;
    auto& kept = files_[path];
    kept = std::move(made);
    return kept;
  }

  // What a query walks: the files it lists, so the index forgets those gone.
  void keep_only(const std::vector<DayFile>& files) {
    std::set<std::filesystem::path> listed;
    for (const auto& f : files) listed.insert(f.path);
    std::erase_if(files_, [&](const auto& kv) { return !listed.contains(kv.first); });
  }

  // The file's stamp when the index holds it, before an append of this log.
  [[nodiscard]] std::optional<FileStamp> held(const std::filesystem::path& path) const {
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second.stamp;
  }

  // An append of `entry` at `offset` that took the file from `before` (as the index held it) to
  // `after`; anything else makes the file read again at the next query.
  void appended(const std::filesystem::path& path, const FileStamp& before,
                const std::optional<FileStamp>& after, const Entry& entry, std::size_t length) {
    auto it = files_.find(path);
    if (it == files_.end()) return;
    if (!(it->second.stamp == before) || !after || after->size != before.size + length + 1) {
      files_.erase(it);
      return;
    }
    auto& lines = it->second.lines;
    IndexedLine<Meta> line{entry.time, before.size, length, meta_of_(entry)};
    const auto at = std::upper_bound(
        lines.begin(), lines.end(), line,
        [](const IndexedLine<Meta>& a, const IndexedLine<Meta>& b) { return a.time < b.time; });
    lines.insert(at, std::move(line));
    it->second.stamp = *after;
  }

  // The entries of one file for a query, newest first (among equal times the later line
  // first), at most `limit`: the lines from `since` on and up to `until` (itself included or
  // not) that `keep` passes, read again from the file.
  std::vector<Entry> read(const std::filesystem::path& path, std::ifstream& in,
                          const std::optional<time::Timestamp>& since,
                          const std::optional<time::Timestamp>& until, bool until_included,
                          const std::function<bool(const Meta&)>& keep, std::size_t limit) {
    const auto& all = lines(path, in).lines;
    auto end = all.end();
    if (until && until_included)
      end = std::upper_bound(
          all.begin(), all.end(), *until,
          [](time::Timestamp t, const IndexedLine<Meta>& l) { return t < l.time; });
    else if (until)
      end = std::lower_bound(
          all.begin(), all.end(), *until,
          [](const IndexedLine<Meta>& l, time::Timestamp t) { return l.time < t; });
    std::vector<Entry> out;
    std::string text;
    for (auto it = end; it != all.begin() && out.size() < limit;) {
      --it;
      if (since && it->time < *since) break;
      if (!keep(it->meta)) continue;
      text.resize(it->length);
      in.clear();
      in.seekg(static_cast<std::streamoff>(it->offset));
      in.read(text.data(), static_cast<std::streamsize>(it->length));
      if (static_cast<std::size_t>(in.gcount()) != it->length) continue;
      auto e = read_line_(text);
      if (!e || e->time != it->time) continue;
      out.push_back(std::move(*e));
    }
    return out;
  }

  [[nodiscard]] std::size_t files_held() const { return files_.size(); }

 private:
  std::function<std::optional<Entry>(std::string_view)> read_line_;
  MetaOf meta_of_;
  std::map<std::filesystem::path, Lines> files_;
  Lines scratch_;
};

}  // namespace kesp::core::audit
