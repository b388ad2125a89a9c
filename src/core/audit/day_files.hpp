#pragma once

// A folder of daily JSON-lines files, one per UTC date ("2025-03-01.jsonl"), as the audit log and
// the blocked-connection history keep them: lines are appended one write at a time, read back
// through an 8 KiB buffer, and whole days are pruned by their file date.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/error.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::audit {

// One day file of a daily JSON-lines folder.
struct DayFile {
  time::CivilDate date;
  std::filesystem::path path;
};

// The "%Y-%m-%d.jsonl" files of a folder, newest date first; anything else in it is ignored.
Result<std::vector<DayFile>> day_files(const std::filesystem::path& folder);
// The file name of the UTC day of `t`.
std::string day_file_name(time::Timestamp t);
[[nodiscard]] time::CivilDate utc_date(time::Timestamp t);
[[nodiscard]] bool date_before(const time::CivilDate& a, const time::CivilDate& b);

// The days a time window can touch. Files come newest first, so a file dated before the day of
// `since` ends the walk, and one dated after the day of `until` is passed over.
struct DayWindow {
  std::optional<time::CivilDate> since;
  std::optional<time::CivilDate> until;

  DayWindow(const std::optional<time::Timestamp>& since_time,
            const std::optional<time::Timestamp>& until_time);
  [[nodiscard]] bool ends_at(const time::CivilDate& day) const {
    return since && date_before(day, *since);
  }
  [[nodiscard]] bool passes_over(const time::CivilDate& day) const {
    return until && date_before(*until, day);
  }
  // The day of `since` or of `until`, where a line may lie outside the window.
  [[nodiscard]] bool touches_edge(const time::CivilDate& day) const {
    return (since && !date_before(*since, day)) || (until && !date_before(day, *until));
  }
};

// Creates the folder and its parents.
[[nodiscard]] Status create_folder(const std::filesystem::path& folder);
// Opens the file for appending (created when missing; the folder is not) and writes the line and
// a line feed in one write.
[[nodiscard]] Status append_line(const std::filesystem::path& path, std::string_view line);
[[nodiscard]] Result<std::ifstream> open_day_file(const std::filesystem::path& path);
// Deletes, in listing order, every day file dated before `cutoff`; the first failure ends it.
[[nodiscard]] Status remove_days_before(const std::filesystem::path& folder,
                                        const time::CivilDate& cutoff);

// Hands each line and its offset to `on_line`, a carriage return before the line feed dropped,
// until `on_line` answers false. False when reading failed: what came before stands.
bool for_each_line(std::istream& in,
                   const std::function<bool(std::string_view line, std::uint64_t offset)>& on_line);

// Lines are written with `time` first, so its text can be had without reading the whole line;
// a query then reads in full only the lines that can make its answer.
[[nodiscard]] std::optional<time::Timestamp> leading_time(std::string_view line);

// How the entries of one kind are read and selected. `Entry` has a `time` member.
template <class Entry>
struct DayReader {
  std::function<bool(time::Timestamp)> in_window;                   // the window's time test
  std::function<std::optional<Entry>(std::string_view)> read_line;  // nothing: the line is skipped
  std::function<bool(const Entry&)> matches;                        // the whole filter
};

namespace detail {

// One line of a day file, found on the first pass.
template <class Entry>
struct LineRef {
  std::uint64_t offset = 0;
  std::size_t length = 0;
  std::optional<time::Timestamp> time;  // from the leading key; unset when read in full already
  std::optional<Entry> entry;           // read in full on the first pass
};

// The matching entries of one file, newest first (among equal times the later line first), at
// most `limit` of them; the file's order beyond those cannot reach the answer.
template <class Entry>
std::vector<Entry> read_day_file(std::ifstream& in, const DayReader<Entry>& how,
                                 std::size_t limit) {
  std::vector<LineRef<Entry>> lines;
  for_each_line(in, [&](std::string_view line, std::uint64_t offset) {
    LineRef<Entry> ref;
    ref.offset = offset;
    ref.length = line.size();
    if (auto t = leading_time(line)) {
      // Time filters need only the time; lines outside them never cost a full read.
      if (!how.in_window(*t)) return true;
      ref.time = *t;
    } else {
      auto e = how.read_line(line);
      if (!e || !how.matches(*e)) return true;
      ref.entry = std::move(*e);
    }
    lines.push_back(std::move(ref));
    return true;
  });

  auto time_of = [](const LineRef<Entry>& l) { return l.entry ? l.entry->time : *l.time; };
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto ta = time_of(lines[a]);
    const auto tb = time_of(lines[b]);
    if (ta != tb) return ta > tb;
    return a > b;
  });

  std::vector<Entry> out;
  in.clear();
  std::string line;
  for (std::size_t i : order) {
    if (out.size() >= limit) break;
    auto& ref = lines[i];
    if (ref.entry) {
      out.push_back(std::move(*ref.entry));
      continue;
    }
    line.resize(ref.length);
    in.seekg(static_cast<std::streamoff>(ref.offset));
    in.read(line.data(), static_cast<std::streamsize>(ref.length));
    if (static_cast<std::size_t>(in.gcount()) != ref.length) {
      in.clear();
      continue;
    }
    auto e = how.read_line(line);
    if (!e || e->time != *ref.time || !how.matches(*e)) continue;
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace detail

// The matching entries of listed day files, newest first, at most `limit`: files newest first,
// until the entries found reach the limit; among equal times the later written comes first.
// `read_file(day, stream, limit)` gives the matching entries of one file, newest first. Fails
// only when a chosen file cannot be opened.
template <class Entry, class ReadFile>
Result<std::vector<Entry>> walk_days(const std::vector<DayFile>& files, const DayWindow& window,
                                     std::size_t limit, ReadFile&& read_file) {
  std::vector<Entry> result;
  for (const auto& day : files) {
    if (result.size() >= limit) break;
    if (window.ends_at(day.date)) break;
    if (window.passes_over(day.date)) continue;
    auto in = open_day_file(day.path);
    if (!in) return err(in.error());
    std::vector<Entry> found = read_file(day, *in, limit);
    result.insert(result.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const Entry& a, const Entry& b) { return a.time > b.time; });
  if (result.size() > limit) result.resize(limit);
  return result;
}

// walk_days over the folder's files, each read in full. Fails also when the folder cannot be
// listed.
template <class Entry>
Result<std::vector<Entry>> query_days(const std::filesystem::path& folder, const DayWindow& window,
                                      std::size_t limit, const DayReader<Entry>& how) {
  auto files = day_files(folder);
  if (!files) return err(files.error());
  return walk_days<Entry>(*files, window, limit,
                          [&how](const DayFile&, std::ifstream& in, std::size_t most) {
                            return detail::read_day_file(in, how, most);
                          });
}

// Hands every matching entry to `visit` without keeping any: day files newest first, each in the
// order written, until `visit` answers false. Fails as query_days does.
template <class Entry>
Status visit_days(const std::filesystem::path& folder, const DayWindow& window,
                  const DayReader<Entry>& how, const std::function<bool(const Entry&)>& visit) {
  auto files = day_files(folder);
  if (!files) return err(files.error());
  bool more = true;
  for (const auto& day : *files) {
    if (!more || window.ends_at(day.date)) break;
    if (window.passes_over(day.date)) continue;
    auto in = open_day_file(day.path);
    if (!in) return err(in.error());
    // A day strictly inside the window holds no line outside it (the filter still says), so its
    // lines are read once, not scanned for their time first.
    const bool edge = window.touches_edge(day.date);
    for_each_line(*in, [&](std::string_view line, std::uint64_t) {
      if (edge) {
        if (auto t = leading_time(line); t && !how.in_window(*t)) return true;
      }
      auto e = how.read_line(line);
      if (!e || !how.matches(*e)) return true;
      more = visit(*e);
      return more;
    });
  }
  return {};
}

}  // namespace kesp::core::audit
