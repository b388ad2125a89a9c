/*
 * Condenses blocked records into sums per hour and turns these into a checksummed text and back.
 * DaySummaryBuilder starts empty or from an earlier summary, takes records through add, and finish
 * lays out each hour as its programs, its remote addresses and one shared list of program indices
 * that the remotes point into. summary_text writes this with every count ahead of its items;
 * read_summary takes it back only when the checksum, the counts, the indices and the end all fit.
 * tail_hash fingerprints the bytes before an offset in a file, a value that the summary carries
 * along.
 */
#include "core/history/hour_summary.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/model/monitor_records.hpp"
#include "core/os/file_kind.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::history {

namespace {

// Version 2 ends in a checksum of the text before it: a summary changed by hand or torn is
// made again from its day file rather than believed. Version 1 had none and is made again too.
constexpr std::string_view kMagic = "kesp-hour-summary 2\n";
// The closing line is 21 bytes long: these 4, 16 hex digits and a line feed.
constexpr std::string_view kEnd = "end ";
constexpr std::size_t kChecksumDigits = 16;
// The most that tail_hash reads, so its cost does not grow with the file.
constexpr std::uint64_t kTailBytes = 256;

// A 64-bit hash taken eight bytes at a time: it guards against damage, not against a writer who
// means harm (who could as well rewrite the day file), and must not slow the reading of a week.
std::uint64_t summary_checksum(std::string_view text) {
  constexpr std::uint64_t kMul = 0xff51afd7ed558ccdULL;
  // The length goes into the start value because the last word is padded with zeros: without it, a
  // short text and the same text with a zero byte added could give the same sum.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
  const char* p = text.data();
  std::size_t left = text.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t w = 0;
    // Copying avoids any alignment demand on the text. The word takes the machine's byte order, so
    // a checksum fits only machines of the same order.
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  // The last 0 to 7 bytes, lowest first. This round runs even when none are left.
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < left; ++i)
    w |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  h = (h ^ w) * kMul;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Writes the highest digit first and keeps leading zeros, so 0x2a becomes fourteen zeros and "2a".
// The fixed width lets checked_body find the closing line by counting back from the end.
void put_checksum(std::string& out, std::uint64_t sum) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (std::size_t i = 0; i < kChecksumDigits; ++i)
    out.push_back(kDigits[(sum >> (4 * (kChecksumDigits - 1 - i))) & 0xf]);
}

// The text before the closing line "end <checksum>\n" when the checksum is that of it.
std::optional<std::string_view> checked_body(std::string_view text) {
  const std::size_t tail = kEnd.size() + kChecksumDigits + 1;
  if (text.size() < tail || text.back() != '\n') return std::nullopt;
  const std::string_view body = text.substr(0, text.size() - tail);
  if (text.substr(body.size(), kEnd.size()) != kEnd) return std::nullopt;
  std::uint64_t sum = 0;
  const char* digits = text.data() + body.size() + kEnd.size();
  const auto res = std::from_chars(digits, digits + kChecksumDigits, sum, 16);
  // The number must use up all 16 digits; from_chars alone would be content with fewer.
  if (res.ec != std::errc() || res.ptr != digits + kChecksumDigits) return std::nullopt;
  if (sum != summary_checksum(body)) return std::nullopt;
  return body;
}

using model::saturating_add;

template <class N>
void put(std::string& out, N n, char after = ' ') {
  // A 64-bit number takes at most 20 characters, sign included, so to_chars has room enough.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
  out.push_back(after);
}

// Writes "app" as "3:app" and the separator. As the byte length comes first, the text may itself
// hold spaces, colons or line feeds without escaping.
void put_text(std::string& out, std::string_view s, char after = ' ') {
  put(out, s.size(), ':');
  out.append(s);
  out.push_back(after);
}

// Reads what put and put_text wrote, each followed by one separator.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  template <class N>
  bool number(N& out) {
    const auto res = std::from_chars(p_, end_, out);
    // A number that runs to the very end fails, since its separator is missing. The separator is
    // stepped over without a look at which character it is.
    if (res.ec != std::errc() || res.ptr == end_) return false;
    p_ = res.ptr + 1;
    return true;
  }
  // The view points into the cursor's text, so what must outlive that text has to be copied. A
  // length of 0 gives an empty view.
  bool text(std::string_view& out) {
    std::size_t n = 0;
    const auto res = std::from_chars(p_, end_, n);
    if (res.ec != std::errc() || res.ptr == end_ || *res.ptr != ':') return false;
    const char* begin = res.ptr + 1;
    if (static_cast<std::size_t>(end_ - begin) < n + 1) return false;
    out = std::string_view(begin, n);
    p_ = begin + n + 1;
    return true;
  }
  // Skips no separator: the text compared must bring its own, as kMagic does with its line feed.
  bool literal(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() || std::string_view(p_, s.size()) != s)
      return false;
    p_ += s.size();
    return true;
  }
  bool at_end() const { return p_ == end_; }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

std::int64_t hour_of(time::Timestamp t) {
  const std::int64_t secs = t.unix_seconds();
  std::int64_t rem = secs % kSecondsPerHour;
  // The remainder takes the sign of the dividend, so times before 1970 need this to round down:
  // with 3600 seconds to the hour, -1 gives 3599 and the hour -3600, while 7300 gives 100 and
  // 7200.
  if (rem < 0) rem += kSecondsPerHour;
  return secs - rem;
}

DaySummaryBuilder::DaySummaryBuilder(const DaySummary& from) {
  for (const HourSummary& h : from.hours) {
    // Reached directly and not through hour(), so hours that are merely loaded do not count as
    // touched.
    Hour& to = hours_[h.hour];
    to.attempts = h.attempts;
    to.entries = h.entries;
    to.programs = h.programs;
    // The programs keep their positions, so the indices stored for the remotes stay valid.
    for (std::uint32_t i = 0; i < h.programs.size(); ++i)
      to.program_at.emplace(h.programs[i].key, i);
    for (const RemoteSum& r : h.remotes) {
      to.remote_at.emplace(r.address, static_cast<std::uint32_t>(to.remotes.size()));
      to.remotes.push_back(r);
      // Cuts the shared list back into one set per remote: first 3 and count 2 take entries 3 and
      // 4. The sets must be in ascending order, because add searches them by halving.
      to.remote_sets.emplace_back(h.remote_programs.begin() + r.first,
                                  h.remote_programs.begin() + r.first + r.count);
    }
  }
}

DaySummaryBuilder::Hour& DaySummaryBuilder::hour(std::int64_t start) {
  auto [it, inserted] = hours_.try_emplace(start);
  // Lists each hour once. Looking at the last entry first spares the search while records of the
  // same hour follow one another.
  if (touched_.empty() || touched_.back() != start) {
    if (std::find(touched_.begin(), touched_.end(), start) == touched_.end())
      touched_.push_back(start);
  }
  return it->second;
}

void DaySummaryBuilder::add(const model::BlockedConnection& r, std::uint64_t offset) {
  Hour& h = hour(hour_of(r.time));
  const std::uint64_t w = model::attempts_of(r);
  h.attempts = saturating_add(h.attempts, w);
  h.entries = saturating_add(h.entries, 1);

  // Records without a program share the empty key, and their spelling stays unset. Spellings that
  // differ only in case fall together here.
  std::string key = r.program ? text::to_lower(*r.program) : std::string();
  auto [at, inserted] =
      h.program_at.try_emplace(key, static_cast<std::uint32_t>(h.programs.size()));
  // The map has its own copy of the key, so this one can be moved away. Attempts start at 0
  // because they are added below for new and known programs alike; the offset is set here once and
  // stays that of the first record.
  if (inserted) h.programs.push_back(ProgramSum{std::move(key), r.program, 0, r.time, offset});
  ProgramSum& p = h.programs[at->second];
  // The newest record decides the spelling, and at equal times the one added later wins, so the
  // order of the add calls matters.
  if (!(r.time < p.last_time)) {
    p.spelling = r.program;
    p.last_time = r.time;
  }
  p.attempts = saturating_add(p.attempts, w);

  auto [rat, rnew] =
      h.remote_at.try_emplace(r.remote_address, static_cast<std::uint32_t>(h.remotes.size()));
  if (rnew) {
    h.remotes.push_back(RemoteSum{r.remote_address, 0, 0, 0});
    // remotes and remote_sets grow together: the same index means the same remote in both.
    h.remote_sets.emplace_back();
  }
  h.remotes[rat->second].attempts = saturating_add(h.remotes[rat->second].attempts, w);
  auto& set = h.remote_sets[rat->second];
  // Keeps the set ascending and free of duplicates: adding 2 to 0, 3 gives 0, 2, 3, and adding 3
  // again changes nothing.
  const auto pos = std::lower_bound(set.begin(), set.end(), at->second);
  if (pos == set.end() || *pos != at->second) set.insert(pos, at->second);
}

// Copies the hours and leaves the builder as it was, so more records can be added and finish
// called again.
DaySummary DaySummaryBuilder::finish(std::uint64_t covered, std::uint64_t tail_hash,
                                     std::int64_t modified) const {
  DaySummary out;
  out.covered = covered;
  out.tail_hash = tail_hash;
  out.modified = modified;
  out.hours.reserve(hours_.size());
  for (const auto& [start, h] : hours_) {
    HourSummary s;
    s.hour = start;
    s.attempts = h.attempts;
    s.entries = h.entries;
    s.programs = h.programs;
    s.remotes.reserve(h.remotes.size());
    for (std::size_t i = 0; i < h.remotes.size(); ++i) {
      RemoteSum r = h.remotes[i];
      // Set afresh, since values loaded from an earlier summary may no longer fit. The sets 0, 2
      // and 1 become the list 0, 2, 1 with first 0, count 2 and first 2, count 1.
      r.first = static_cast<std::uint32_t>(s.remote_programs.size());
      r.count = static_cast<std::uint32_t>(h.remote_sets[i].size());
      s.remote_programs.insert(s.remote_programs.end(), h.remote_sets[i].begin(),
                               h.remote_sets[i].end());
      s.remotes.push_back(std::move(r));
    }
    out.hours.push_back(std::move(s));
  }
  return out;
}

std::string summary_text(const DaySummary& summary) {
  std::string out(kMagic);
  put(out, summary.covered);
  put(out, summary.tail_hash);
  put(out, summary.modified);
  put(out, summary.hours.size(), '\n');
  for (const HourSummary& h : summary.hours) {
    put(out, h.hour);
    put(out, h.attempts);
    put(out, h.entries);
    put(out, h.programs.size());
    put(out, h.remotes.size(), '\n');
    for (const ProgramSum& p : h.programs) {
      put(out, p.first_offset);
      put(out, p.attempts);
      put(out, p.last_time.unix_seconds());
      put(out, p.last_time.subsec_nanos());
      // An unset spelling and an empty one are both written as "0:"; this flag tells them apart.
      put(out, p.spelling ? 1 : 0);
      put_text(out, p.key);
      put_text(out, p.spelling.value_or(std::string()), '\n');
    }
    for (const RemoteSum& r : h.remotes) {
      // `first` is not written, because read_summary gets it back from the order of the remotes.
      put(out, r.attempts);
      put(out, r.count);
      for (std::uint32_t k = r.first; k < r.first + r.count; ++k) put(out, h.remote_programs[k]);
      put_text(out, r.address, '\n');
    }
  }
  // Taken before the closing line is added, so it covers just what checked_body hands back, the
  // version line included.
  const std::uint64_t sum = summary_checksum(out);
  out.append(kEnd);
  put_checksum(out, sum);
  out.push_back('\n');
  return out;
}

std::optional<DaySummary> read_summary(std::string_view whole) {
  const auto body = checked_body(whole);
  if (!body) return std::nullopt;
  const std::string_view text = *body;
  Cursor c(text);
  DaySummary out;
  std::size_t hours = 0;
  if (!c.literal(kMagic) || !c.number(out.covered) || !c.number(out.tail_hash) ||
      !c.number(out.modified) || !c.number(hours))
    return std::nullopt;
  // Every hour takes more than a few bytes: a count beyond that is not a summary's.
  if (hours > text.size()) return std::nullopt;
  out.hours.reserve(hours);
  for (std::size_t i = 0; i < hours; ++i) {
    HourSummary h;
    std::size_t programs = 0;
    std::size_t remotes = 0;
    // The order of the fields must mirror summary_text. Both counts are held against the text's
    // size before they are used to reserve memory.
    if (!c.number(h.hour) || !c.number(h.attempts) || !c.number(h.entries) || !c.number(programs) ||
        !c.number(remotes) || programs > text.size() || remotes > text.size())
      return std::nullopt;
    h.programs.reserve(programs);
    for (std::size_t k = 0; k < programs; ++k) {
      ProgramSum p;
      std::int64_t secs = 0;
      std::uint32_t nanos = 0;
      int spelled = 0;
      std::string_view key;
      std::string_view spelling;
      if (!c.number(p.first_offset) || !c.number(p.attempts) || !c.number(secs) ||
          !c.number(nanos) || !c.number(spelled) || !c.text(key) || !c.text(spelling))
        return std::nullopt;
      p.last_time = time::Timestamp::from_unix(secs, nanos);
      p.key = std::string(key);
      if (spelled != 0) p.spelling = std::string(spelling);
      h.programs.push_back(std::move(p));
    }
    h.remotes.reserve(remotes);
    for (std::size_t k = 0; k < remotes; ++k) {
      RemoteSum r;
      std::string_view address;
      // A remote names each program at most once, so it cannot have more entries than the hour has
      // programs.
      if (!c.number(r.attempts) || !c.number(r.count) || r.count > programs) return std::nullopt;
      r.first = static_cast<std::uint32_t>(h.remote_programs.size());
      for (std::uint32_t j = 0; j < r.count; ++j) {
        std::uint32_t index = 0;
        // Indices refer to the programs of this same hour; one outside them would later be used to
        // look past the end of the list.
        if (!c.number(index) || index >= programs) return std::nullopt;
        h.remote_programs.push_back(index);
      }
      if (!c.text(address)) return std::nullopt;
      r.address = std::string(address);
      h.remotes.push_back(std::move(r));
    }
    out.hours.push_back(std::move(h));
  }
  // Text left over after the last hour means that the counts do not fit the content.
  if (!c.at_end()) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> tail_hash(const std::filesystem::path& file, std::uint64_t end) {
  // With end 1000 this starts at 744 and reads 256 bytes; with end 100 it starts at 0 and reads
  // 100. With end 0 the file is not opened at all, and the result is the start value below.
  const std::uint64_t begin = end > kTailBytes ? end - kTailBytes : 0;
  std::string bytes(static_cast<std::size_t>(end - begin), '\0');
  if (!bytes.empty()) {
    if (os::is_link(file)) return std::nullopt;  // whoever made it chose what it reads
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(begin));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The file ends before `end`, so it is shorter than the caller takes it to be.
    if (static_cast<std::size_t>(in.gcount()) != bytes.size()) return std::nullopt;
  }
  // Each byte is mixed in before the multiplication, so the order of the bytes counts as well as
  // their values. A change to this calculation would make values saved earlier stop matching.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char ch : bytes) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// Swaps just the last extension, so "2025-03-01.jsonl" gives "2025-03-01.summary" in the same
// folder.
std::filesystem::path summary_path(const std::filesystem::path& day_file) {
  std::filesystem::path out = day_file;
  out.replace_extension(".summary");
  return out;
}

}  // namespace kesp::core::history
