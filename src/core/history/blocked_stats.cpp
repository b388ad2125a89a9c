/*
 * Folds records of blocked connections into counts for one window of whole hours that ends with
 * the hour of now. Each record, or each ready-made sum of an hour, adds to an hourly bucket, to
 * its program, to its remote address and to the totals. Programs are grouped by their lower-cased
 * text, and remotes refer to them by index, so an index once given must stay valid; entries are
 * therefore appended and not removed. finish() copies the sums out and cuts the two lists to the
 * longest entries asked for. Ring records must come before stored ones, because the first decides
 * the spelling.
 */
#include "core/history/blocked_stats.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/history/hour_summary.hpp"
#include "core/model/monitor_records.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::history {

namespace {

using model::saturating_add;

}  // namespace

// At 14:37:12 with 24 hours, the hour is 14:00 and 23 hours back gives 15:00 of the day before.
time::Timestamp window_start(time::Timestamp now, std::uint32_t hours) {
  const std::int64_t h = hours == 0 ? 1 : hours;
  const std::int64_t secs = now.unix_seconds();
  // Floor to the hour, also before 1970; an hour that begins before the earliest instant keeps
  // `now` itself.
  std::int64_t rem = secs % kSecondsPerHour;
  // The remainder of a negative number is negative: −1800 % 3600 is −1800, which becomes 1800, so
  // 23:30 of the last day before 1970 floors to 23:00.
  if (rem < 0) rem += kSecondsPerHour;
  const time::Timestamp hour = secs < std::numeric_limits<std::int64_t>::min() + rem
                                   ? now
                                   : time::Timestamp::from_unix(secs - rem);
  return hour.plus_seconds(-(h - 1) * kSecondsPerHour);
}

// Equal `from` and `to` append nothing, and buckets already in `out` stay.
void hour_buckets(time::Timestamp start, std::uint32_t from, std::uint32_t to,
                  std::vector<api::HourBucket>& out) {
  for (std::uint32_t i = from; i < to; ++i)
    out.push_back(api::HourBucket{start.plus_seconds(std::int64_t{i} * kSecondsPerHour), 0});
}

// Zero hours become 1 here as in window_start, so hourly_ has one slot for each hour from start_
// to now.
StatsBuilder::StatsBuilder(time::Timestamp now, std::uint32_t hours)
    : now_(now),
      hours_(hours == 0 ? 1 : hours),
      start_(window_start(now, hours)),
      hourly_(hours_, 0) {}

void StatsBuilder::add(const model::BlockedConnection& record) { count(record, false); }

void StatsBuilder::add_stored(const model::BlockedConnection& record) { count(record, true); }

void StatsBuilder::count(const model::BlockedConnection& r, bool stored) {
  // Both ends are included; past this line the record is at or after start_, so the division below
  // rounds down.
  if (r.time < start_ || now_ < r.time) return;
  const std::uint64_t w = model::attempts_of(r);

  // From 15:00:00 to 14:37:12 the next day is 85,032 seconds, and 85,032 / 3600 gives bucket 23,
  // the last of 24.
  const auto whole_secs =
      std::chrono::duration_cast<std::chrono::seconds>(r.time.since(start_)).count();
  const auto hour = static_cast<std::uint64_t>(whole_secs / kSecondsPerHour);
  if (hour < hourly_.size()) hourly_[hour] = saturating_add(hourly_[hour], w);

  // The program's index: by its spelling first, which spares lower-casing repeats.
  std::size_t index = 0;
  bool is_new = false;
  const auto spelled = r.program ? by_program_.find(*r.program) : by_program_.end();
  if (spelled != by_program_.end()) {
    index = spelled->second;
  } else {
    // Records without a program share the empty key and so meet in one entry.
    const std::string key = r.program ? text::to_lower(*r.program) : std::string();
    // The size before the push is the index the new entry will take; a known key keeps its index.
    const auto [it, inserted] = by_key_.try_emplace(key, programs_.size());
    index = it->second;
    if (inserted) {
      is_new = true;
      programs_.push_back(ProgramAcc{r.program, 0, r.time, !stored, r.time});
    }
    // Each further spelling is remembered with the same index.
    if (r.program) by_program_.emplace(*r.program, index);
  }
  ProgramAcc& p = programs_[index];
  // A stored record takes over the spelling when it is as new as the one that gave it or newer, so
  // among equal times the last handed wins. A spelling from the ring stays.
  if (!is_new && stored && !p.spelled_by_ring && !(r.time < p.spelled_at)) {
    p.program = r.program;
    p.spelled_at = r.time;
  }
  p.attempts = saturating_add(p.attempts, w);
  if (p.last_time < r.time) p.last_time = r.time;

  RemoteAcc& remote = remotes_[r.remote_address];
  remote.attempts = saturating_add(remote.attempts, w);
  // The list stays sorted and without duplicates, as its size is reported as the number of
  // programs seen with this address.
  const auto at = std::lower_bound(remote.programs.begin(), remote.programs.end(), index);
  if (at == remote.programs.end() || *at != index) remote.programs.insert(at, index);

  entries_ = saturating_add(entries_, 1);
  total_attempts_ = saturating_add(total_attempts_, w);
}

// The key must already be lower-cased, as count() makes it. A new entry starts with no attempts,
// which add_hour brings; a known one is returned unchanged.
std::size_t StatsBuilder::program_slot(const std::string& key,
                                       const std::optional<std::string>& spelling,
                                       time::Timestamp time) {
  const auto [it, inserted] = by_key_.try_emplace(key, programs_.size());
  if (inserted) programs_.push_back(ProgramAcc{spelling, 0, time, false, time});
  return it->second;
}

// slots[i] is the index in programs_ of h.programs[i]. Only the start of the hour is tested, so
// the hour counts whole or not at all.
void StatsBuilder::add_hour(const HourSummary& h, const std::vector<std::size_t>& slots) {
  const time::Timestamp hour = time::Timestamp::from_unix(h.hour);
  if (hour < start_ || now_ < hour) return;
  const auto index = static_cast<std::uint64_t>((h.hour - start_.unix_seconds()) / kSecondsPerHour);
  if (index < hourly_.size()) hourly_[index] = saturating_add(hourly_[index], h.attempts);
  for (std::size_t i = 0; i < h.programs.size(); ++i) {
    const ProgramSum& sum = h.programs[i];
    ProgramAcc& p = programs_[slots[i]];
    // The hour's spelling is that of its newest record, as add_stored would have left it.
    if (!p.spelled_by_ring && !(sum.last_time < p.spelled_at)) {
      p.program = sum.spelling;
      p.spelled_at = sum.last_time;
    }
    p.attempts = saturating_add(p.attempts, sum.attempts);
    if (p.last_time < sum.last_time) p.last_time = sum.last_time;
  }
  for (const RemoteSum& r : h.remotes) {
    RemoteAcc& remote = remotes_[r.address];
    remote.attempts = saturating_add(remote.attempts, r.attempts);
    // The summary keeps the program lists of its remotes in one row: first 2 and count 3 mean
    // entries 2, 3 and 4, each a position in h.programs that slots turns into an index here.
    for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
      const std::size_t index_of = slots[h.remote_programs[k]];
      const auto at = std::lower_bound(remote.programs.begin(), remote.programs.end(), index_of);
      if (at == remote.programs.end() || *at != index_of) remote.programs.insert(at, index_of);
    }
  }
  entries_ = saturating_add(entries_, h.entries);
  total_attempts_ = saturating_add(total_attempts_, h.attempts);
}

// The totals, including the number of programs, are taken before the lists are cut to `top`.
api::BlockedStats StatsBuilder::finish(std::size_t top, bool available) const {
  api::BlockedStats out;
  out.since = start_;
  out.until = now_;
  out.available = available;
  out.total_attempts = total_attempts_;
  out.entries = entries_;
  out.programs = programs_.size();
  out.hourly.reserve(hours_);
  hour_buckets(start_, 0, hours_, out.hourly);
  for (std::size_t i = 0; i < hourly_.size(); ++i) out.hourly[i].attempts = hourly_[i];

  out.top_programs.reserve(programs_.size());
  for (const auto& p : programs_)
    out.top_programs.push_back(api::ProgramStat{p.program, p.attempts, p.last_time});
  const std::size_t top_programs = std::min(top, out.top_programs.size());
  // Only the first `top` places are put in order, which is all that the resize keeps. On equal
  // attempts the program seen last comes first.
  std::partial_sort(out.top_programs.begin(),
                    out.top_programs.begin() + static_cast<std::ptrdiff_t>(top_programs),
                    out.top_programs.end(),
                    [](const api::ProgramStat& a, const api::ProgramStat& b) {
                      if (a.attempts != b.attempts) return a.attempts > b.attempts;
                      return b.last_time < a.last_time;
                    });
  out.top_programs.resize(top_programs);

  out.top_remotes.reserve(remotes_.size());
  for (const auto& [address, acc] : remotes_)
    out.top_remotes.push_back(api::RemoteStat{address, acc.attempts, acc.programs.size()});
  const std::size_t top_remotes = std::min(top, out.top_remotes.size());
  std::partial_sort(out.top_remotes.begin(),
                    out.top_remotes.begin() + static_cast<std::ptrdiff_t>(top_remotes),
                    out.top_remotes.end(), [](const api::RemoteStat& a, const api::RemoteStat& b) {
                      if (a.attempts != b.attempts) return a.attempts > b.attempts;
                      // Addresses are unique as map keys, so the order does not depend on how the
                      // map is walked.
                      return a.address < b.address;
                    });
  out.top_remotes.resize(top_remotes);
  return out;
}

api::BlockedStats blocked_stats(const std::vector<model::BlockedConnection>& records,
                                time::Timestamp now, std::uint32_t hours, std::size_t top,
                                bool available) {
  StatsBuilder builder(now, hours);
  for (const auto& r : records) builder.add(r);
  return builder.finish(top, available);
}

}  // namespace kesp::core::history
