/*
 * Keeps blocked connections either as JSON lines in one file per day or in memory, and answers
 * queries, visits and statistics from them. The file store holds an index and day summaries
 * between calls and compares them with the files before relying on them, as others may change the
 * files. Its statistics take finished hours from the summaries and read only the remaining hours
 * line by line; where summaries cannot answer, it falls back to the plain visit of the base class.
 * The memory store does all its work on the records under one lock. Both drop what is older than
 * the retention time when prune is called.
 */
#include "core/history/history_store.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "core/history/blocked_stats.hpp"
#include "core/history/hour_summary.hpp"
#include "core/json/codec.hpp"
#include "core/os/file_kind.hpp"
#include "core/store/write_atomic.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::history {

namespace fs = std::filesystem;

namespace {

// Any line that is empty, not UTF-8 or not a record gives nothing, and callers pass over it, so
// one damaged line does not cost the rest of its file.
std::optional<BlockedConnection> read_line(std::string_view line) {
  if (line.empty() || !text::is_valid_utf8(line)) return std::nullopt;
  auto r = json::from_text<BlockedConnection>(line);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The reader refers to the filter and does not copy it, so the filter must live as long as the
// reader.
audit::DayReader<BlockedConnection> day_reader(const HistoryFilter& filter) {
  audit::DayReader<BlockedConnection> how;
  how.in_window = [&filter](time::Timestamp t) { return filter.in_window(t); };
  how.read_line = read_line;
  how.matches = [&filter](const BlockedConnection& r) { return filter(r); };
  return how;
}

// The bytes asked for in one read. The buffer grows past this only by the unfinished line carried
// over from the chunk before.
constexpr std::size_t kChunk = 1 << 20;

api::KespError io_error(const std::error_code& ec) {
  return api::KespError::from_io_error(ec.message());
}

// Names the file without its folder.
api::KespError unreadable(const fs::path& file) {
  return api::KespError::from_io_error("cannot read " + file.filename().string());
}

// Hands the lines of bytes `from` to `to` of the file, each with its offset, a carriage return
// at the end dropped; gives where the last line handed ends, nothing when the file cannot be
// read.
std::optional<std::uint64_t> read_whole_lines(
    const fs::path& file, std::uint64_t from, std::uint64_t to,
    const std::function<void(std::string_view, std::uint64_t)>& on_line) {
  if (os::is_link(file)) return std::nullopt;  // whoever made it chose what it reads
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(from));
  std::string buf;
  std::uint64_t at = from;  // the offset of buf's first byte
  std::uint64_t read = from;
  while (read < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - read));
    const std::size_t old = buf.size();
    buf.resize(old + want);
    in.read(buf.data() + old, static_cast<std::streamsize>(want));
    // Fewer bytes than wanted means that the file ended early or failed; the buffer is cut back to
    // what really came.
    const auto got = static_cast<std::size_t>(in.gcount());
    buf.resize(old + got);
    read += got;
    std::size_t pos = 0;
    // The line handed out points into buf, which the erase below shifts, so on_line must copy
    // whatever it wants to keep.
    for (auto nl = buf.find('\n', pos); nl != std::string::npos; nl = buf.find('\n', pos)) {
      std::string_view line(buf.data() + pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      on_line(line, at + pos);
      pos = nl + 1;
    }
    // The unfinished rest moves to the front. Reading from 100, the bytes "ab", a line feed and
    // "cd" hand out "ab" at offset 100, keep "cd" and set `at` to 103.
    buf.erase(0, pos);
    at += pos;
    // After a short read `read` stays below `to`, so the rest in buf is not handed out and the
    // result is the end of the last complete line.
    if (got < want) break;
  }
  // A last line without its line feed stays as it is: an append puts a line feed before the
  // next line. So it counts as the visit counts it.
  if (read == to && !buf.empty()) {
    std::string_view line(buf);
    if (line.back() == '\r') line.remove_suffix(1);
    on_line(line, at);
    at = to;
  }
  return at;
}

}  // namespace

// ---- HistoryStore ---------------------------------------------------------------------------

Status HistoryStore::fold_stats(const StatsFold& fold, StatsBuilder& builder) {
  // The general way, which works for any store: every record from fold.since on goes through the
  // builder one by one. No end is set, because the builder itself ignores records after its now.
  HistoryQuery query;
  query.since = fold.since;
  query.limit = fold.limit;
  // A skipped record has already been handed out by the visit and so uses up part of the limit.
  return visit(query, [&](const BlockedConnection& r) {
    if (!fold.skip || !fold.skip(r)) builder.add_stored(r);
  });
}

// The text sought is lower-cased once here instead of for each record.
HistoryFilter::HistoryFilter(const HistoryQuery& q) : since_(q.since), until_(q.until) {
  if (q.program) program_ = text::to_lower(*q.program);
}

// The start belongs to the window and the end does not, so windows that touch share no record.
bool HistoryFilter::in_window(time::Timestamp t) const {
  if (since_ && t < *since_) return false;
  if (until_ && !(t < *until_)) return false;
  return true;
}

// The time is tested first, as it is cheaper than lower-casing the program. The program matches
// when it contains the text sought, in any case; a record without a program fails as soon as one
// is asked for.
bool HistoryFilter::operator()(const BlockedConnection& r) const {
  if (!in_window(r.time)) return false;
  if (program_) {
    if (!r.program) return false;
    if (text::to_lower(*r.program).find(*program_) == std::string::npos) return false;
  }
  return true;
}

// Builds a filter on each call; for many records, make one HistoryFilter and reuse it.
bool matches(const HistoryQuery& q, const BlockedConnection& r) { return HistoryFilter(q)(r); }

Result<std::vector<audit::DayFile>> day_files(const fs::path& folder) {
  return audit::day_files(folder);
}

// ---- FileHistoryStore -----------------------------------------------------------------------

FileHistoryStore::FileHistoryStore(fs::path folder)
    : folder_(std::move(folder)), index_(read_line, [this](const BlockedConnection& r) {
        // The number kept with each indexed record: 0 for no program, otherwise the program's id
        // plus 1. query() relies on this same shift.
        return r.program ? 1U + programs_.id(text::to_lower(*r.program)) : 0U;
      }) {}

Result<std::unique_ptr<FileHistoryStore>> FileHistoryStore::open(fs::path folder) {
  if (auto st = audit::create_folder(folder); !st) return err(st.error());
  return std::unique_ptr<FileHistoryStore>(new FileHistoryStore(std::move(folder)));
}

Status FileHistoryStore::append(const BlockedConnection& record) {
  std::string line;
  line.reserve(256);
  json::append_text(line, record);
  const fs::path path = folder_ / audit::day_file_name(record.time);
  // The index takes the line in only when the file was as it knew it.
  std::optional<audit::FileStamp> before;
  // The stamp must be taken before the write; afterwards, a change by someone else could not be
  // told from this one.
  if (index_.held(path)) before = audit::file_stamp(path);
  auto st = audit::append_line(path, line);
  // The index gets the stamps from both sides of the write and the length of the line, to judge
  // whether the file grew by this line alone.
  if (before) index_.appended(path, *before, audit::file_stamp(path), record, line.size());
  return st;
}

Result<std::vector<BlockedConnection>> FileHistoryStore::query(const HistoryQuery& q) {
  auto files = audit::day_files(folder_);
  if (!files) return err(files.error());
  // Day files may have been removed since the last query, so the index is first matched to the
  // files there now.
  index_.keep_only(*files);
  const std::optional<std::string> wanted =
      q.program ? std::optional(text::to_lower(*q.program)) : std::nullopt;
  audit::TextTest program_passes(programs_, [&](const std::string& program) {
    return program.find(*wanted) != std::string::npos;
  });
  // Decides by the stored number, without the record itself: 0 fails once a program is asked for,
  // and 3 stands for the program with id 2. With no program asked for, everything passes before
  // program_passes is reached.
  const std::function<bool(const std::uint32_t&)> keep = [&](const std::uint32_t& id) {
    if (!wanted) return true;
    return id != 0 && program_passes(id - 1);
  };
  return audit::walk_days<BlockedConnection>(
      *files, audit::DayWindow(q.since, q.until), q.limit,
      [&](const audit::DayFile& day, std::ifstream& in, std::size_t limit) {
        return index_.read(day.path, in, q.since, q.until, false, keep, limit);
      });
}

Status FileHistoryStore::visit(const HistoryQuery& q,
                               const std::function<void(const BlockedConnection&)>& fn) {
  // The callback below hands a record out before it counts, so a limit of 0 would still give one.
  if (q.limit == 0) return {};
  const HistoryFilter filter(q);
  std::size_t handed = 0;
  return audit::visit_days<BlockedConnection>(folder_, audit::DayWindow(q.since, q.until),
                                              day_reader(filter), [&](const BlockedConnection& r) {
                                                fn(r);
                                                // With a limit of 2, the second record makes this
                                                // false and ends the visit.
                                                return ++handed < q.limit;
                                              });
}

// Works by whole days: the cutoff is turned into a date, so records earlier on that same day stay
// until the date moves on. The status is that of removing the day files; trouble with summaries
// does not change it.
Status FileHistoryStore::prune(time::Timestamp now) {
  auto st = audit::remove_days_before(folder_, audit::utc_date(now.plus_seconds(-kRetentionSecs)));
  // Summaries go with their day files.
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".summary") continue;
    fs::path day = p;
    day.replace_extension(".jsonl");
    std::error_code exists_ec;
    // A summary stays while its day file exists, and also when that cannot be found out.
    if (fs::exists(day, exists_ec) || exists_ec) continue;
    std::error_code remove_ec;
    fs::remove(p, remove_ec);
    // The key is the name of the day file, the same that summary() uses.
    summaries_.erase(day.filename().string());
  }
  return st;
}

// Gives the summary of a day file, brought up to date with its present size. It tries the one in
// memory, then the saved one, then starts afresh, and in each case reads only the bytes not yet
// covered. The pointer belongs to summaries_: it ends when a later call for the same file replaces
// the summary, or when prune erases it. Hours before `current` count as finished, which decides
// whether to save.
Result<const DaySummary*> FileHistoryStore::summary(const fs::path& day_file,
                                                    std::int64_t current) {
  std::error_code ec;
  // Size and time are taken once; lines appended after this are left for the next call.
  const std::uint64_t size = fs::file_size(day_file, ec);
  if (ec) return err(io_error(ec));
  const auto changed = fs::last_write_time(day_file, ec);
  if (ec) return err(io_error(ec));
  // In nanoseconds whatever the library's own tick (libc++ counts in a 128-bit type).
  const std::int64_t modified =
      std::chrono::duration_cast<std::chrono::nanoseconds>(changed.time_since_epoch()).count();
  // A file that only grew keeps its old bytes; one as long as before must not have changed.
  auto holds = [&](const DaySummary& s) {
    // With 500 bytes covered, a file of 400 fails, one of 500 must have the same time, and one of
    // 600 depends on the hash alone. A hash that cannot be read equals no stored one.
    return s.covered <= size && (s.covered < size || s.modified == modified) &&
           tail_hash(day_file, s.covered) == s.tail_hash;
  };
  const fs::path saved_at = summary_path(day_file);
  // A reference into the map, empty for a day not seen before, so the assignments below also store
  // the result.
  auto& kept = summaries_[day_file.filename().string()];
  if (kept && !holds(*kept)) kept.reset();
  bool save = false;
  if (!kept) {
    // The saved summary must pass the same test, since the file may have changed after it was
    // written.
    if (auto text = store::read_if_exists(saved_at); text && *text)
      if (auto read = read_summary(**text); read && holds(*read))
        kept = std::make_shared<DaySummary>(std::move(*read));
  }
  if (!kept) {
    // Starting afresh also asks for a save, so that a day file without any record gets its summary
    // too.
    kept = std::make_shared<DaySummary>();
    kept->tail_hash = tail_hash(day_file, 0).value_or(0);
    kept->modified = modified;
    save = true;
  }
  if (kept->covered < size) {
    DaySummaryBuilder builder(*kept);
    const auto end = read_whole_lines(day_file, kept->covered, size,
                                      [&](std::string_view line, std::uint64_t offset) {
                                        // The offset goes with the record because fold_stats later
                                        // orders programs by where they first appear. Lines that
                                        // are no records add nothing, yet count as covered.
                                        if (auto r = read_line(line)) builder.add(*r, offset);
                                      });
    // An error returns before kept is replaced, so the former summary remains for the next call.
    if (!end) return err(unreadable(day_file));
    // Hashes up to where the reading ended, which lies before `size` if the file shrank meanwhile.
    const auto hash = tail_hash(day_file, *end);
    if (!hash) return err(unreadable(day_file));
    // New records in the current hour alone do not cause a save, which would otherwise rewrite the
    // file on almost every call of a busy hour. A saved summary that covers less is completed from
    // the day file.
    for (const std::int64_t hour : builder.touched())
      if (hour < current) save = true;
    kept = std::make_shared<DaySummary>(builder.finish(*end, *hash, modified));
  }
  // A summary that cannot be saved is made again next time; the answer does not wait for it.
  if (save) {
    // The temporary file lies beside its target and ends in .tmp, so prune, which looks for
    // .summary, passes over it.
    fs::path temp = saved_at;
    temp += ".tmp";
    (void)store::write_atomic(saved_at, summary_text(*kept), temp);
  }
  return kept.get();
}

// Adds finished hours from their summaries and reads line by line only the current hour, later
// ones and those in fold.raw_hours. fold.skip is asked only about records read that way, so an
// hour that holds a record to skip must be in raw_hours.
Status FileHistoryStore::fold_stats(const StatsFold& fold, StatsBuilder& builder) {
  const std::int64_t since = fold.since.unix_seconds();
  // Summaries answer whole hours only.
  if (fold.since.subsec_nanos() != 0 || hour_of(fold.since) != since)
    return HistoryStore::fold_stats(fold, builder);
  auto files = day_files(folder_);
  if (!files) return err(files.error());
  const audit::DayWindow window(fold.since, std::nullopt);
  const std::int64_t current = hour_of(fold.now);
  auto raw = [&](std::int64_t hour) { return hour >= current || fold.raw_hours.contains(hour); };

  // The summary is owned by summaries_; each day has its own object, so summarising further days
  // leaves the pointer good.
  struct Day {
    fs::path path;
    const DaySummary* summary = nullptr;
    bool raw = false;
  };
  std::vector<Day> days;
  std::uint64_t handed = 0;
  for (const auto& file : *files) {
    // Days listed after the first that ends the window are not looked at, so this relies on the
    // order in which day_files lists them.
    if (window.ends_at(file.date)) break;
    auto s = summary(file.path, current);
    if (!s) return err(s.error());
    Day day{file.path, *s, false};
    for (const HourSummary& h : day.summary->hours) {
      if (h.hour < since) continue;
      // Counts skipped records too, since a visit would also hand them out and count them against
      // the limit.
      handed += h.entries;
      if (raw(h.hour)) day.raw = true;
    }
    days.push_back(std::move(day));
  }
  // Past the limit a visit stops part-way, where only the visit itself can tell.
  if (handed > fold.limit) return HistoryStore::fold_stats(fold, builder);

  for (const Day& day : days) {
    // The day's programs come to the builder in the order of their first records, as a visit
    // of the file would bring them: the raw records and the summed hours' first records merged.
    struct Record {
      std::uint64_t offset;
      BlockedConnection record;
    };
    std::vector<Record> records;
    if (day.raw) {
      // Reads just the bytes that the summary covers, so both views of the day rest on the same
      // lines even if the file has grown since.
      const auto end = read_whole_lines(
          day.path, 0, day.summary->covered, [&](std::string_view line, std::uint64_t offset) {
            // A line whose leading time already rules it out is dropped without parsing the whole
            // record. If no time can be read there, the full parse decides.
            if (auto t = audit::leading_time(line); t && (*t < fold.since || !raw(hour_of(*t))))
              return;
            auto r = read_line(line);
            // The same test again, now on the time of the parsed record.
            if (!r || r->time < fold.since || !raw(hour_of(r->time))) return;
            if (fold.skip && fold.skip(*r)) return;
            records.push_back(Record{offset, std::move(*r)});
          });
      if (!end) return err(unreadable(day.path));
    }
    struct First {
      std::uint64_t offset;
      const HourSummary* hour;
      std::size_t program;
    };
    std::vector<const HourSummary*> summed;
    std::vector<First> firsts;
    for (const HourSummary& h : day.summary->hours) {
      // The opposite of the test for raw records, so each hour of the window is counted in exactly
      // one of the two ways.
      if (h.hour < since || raw(h.hour)) continue;
      summed.push_back(&h);
      for (std::size_t i = 0; i < h.programs.size(); ++i)
        firsts.push_back(First{h.programs[i].first_offset, &h, i});
    }
    std::sort(firsts.begin(), firsts.end(),
              [](const First& a, const First& b) { return a.offset < b.offset; });
    std::map<const HourSummary*, std::vector<std::size_t>> slots;
    // Sized beforehand, because the offsets fill the slots of an hour in any order.
    for (const HourSummary* h : summed) slots[h].resize(h->programs.size());
    std::size_t next = 0;
    // With raw records at offsets 0 and 300 and a program first seen at 120, the record at 0 is
    // added, then the slot is given, then the record at 300 follows. The order matters because
    // finish compares only attempts and time, so where programs tie on both, their place in the
    // builder can decide.
    for (const First& f : firsts) {
      for (; next < records.size() && records[next].offset < f.offset; ++next)
        builder.add_stored(records[next].record);
      const ProgramSum& p = f.hour->programs[f.program];
      slots[f.hour][f.program] = builder.program_slot(p.key, p.spelling, p.last_time);
    }
    // Raw records that lie after the last first appearance.
    for (; next < records.size(); ++next) builder.add_stored(records[next].record);
    // Comes last, as add_hour needs a slot for every program of the hour.
    for (const HourSummary* h : summed) builder.add_hour(*h, slots[h]);
  }
  return {};
}

// ---- MemoryHistoryStore ---------------------------------------------------------------------

Status MemoryHistoryStore::append(const BlockedConnection& record) {
  std::lock_guard lock(shared_->mu);
  shared_->records.push_back(record);
  // Told after the push, as it is given the vector with the new record already in it.
  shared_->by_time.appended(shared_->records);
  return {};
}

Result<std::vector<BlockedConnection>> MemoryHistoryStore::query(const HistoryQuery& q) {
  const HistoryFilter filter(q);
  std::vector<BlockedConnection> out;
  // Needed because the walk below adds a record before it compares with the limit.
  if (q.limit == 0) return out;
  std::lock_guard lock(shared_->mu);
  const auto& records = shared_->records;
  // The walk gives positions in the vector, newest time first, so it can stop as soon as the limit
  // is reached. The filter still has to test the program.
  shared_->by_time.walk(records, q.since, q.until, false, [&](std::size_t i) {
    if (filter(records[i])) out.push_back(records[i]);
    return out.size() < q.limit;
  });
  return out;
}

Status MemoryHistoryStore::visit(const HistoryQuery& q,
                                 const std::function<void(const BlockedConnection&)>& fn) {
  const HistoryFilter filter(q);
  std::size_t handed = 0;
  // The lock is held while fn runs, so fn must not call back into this store.
  std::lock_guard lock(shared_->mu);
  const auto& records = shared_->records;
  // Goes from the last appended record to the first, whatever their times, unlike query.
  for (auto it = records.rbegin(); it != records.rend() && handed < q.limit; ++it) {
    if (!filter(*it)) continue;
    fn(*it);
    ++handed;
  }
  return {};
}

// Cuts at the exact instant, where the file store cuts by whole days; a record exactly at the
// cutoff stays.
Status MemoryHistoryStore::prune(time::Timestamp now) {
  const auto cutoff = now.plus_seconds(-kRetentionSecs);
  std::lock_guard lock(shared_->mu);
  std::erase_if(shared_->records, [&](const auto& r) { return r.time < cutoff; });
  // Erasing shifts the positions of the records that remain, so the order by time must be built
  // anew before the lock is released.
  shared_->by_time.rebuild(shared_->records);
  return {};
}

}  // namespace kesp::core::history
