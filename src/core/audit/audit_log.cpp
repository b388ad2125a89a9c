#include "core/audit/audit_log.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <tuple>

#include "core/text/utf8.hpp"

namespace kesp::core::audit {

namespace fs = std::filesystem;

namespace {

// The reading form: `details` absent or null both give null.
struct EntryWire {
  time::Timestamp time;
  model::ClientRef client;
  std::string action;
  model::ObjectRef object;
  std::optional<std::string> reason;
  std::optional<json::Value> details;
};

api::KespError io_error(const std::error_code& ec) {
  return api::KespError::from_io_error(ec.message());
}

// fstream reports no cause of its own; errno holds the one of the failed system call.
api::KespError errno_error() {
  const int e = errno;
  return api::KespError::from_io_error(std::generic_category().message(e != 0 ? e : EIO));
}

bool date_before(const time::CivilDate& a, const time::CivilDate& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

time::CivilDate utc_date(time::Timestamp t) {
  const auto c = t.to_civil();
  return time::CivilDate{c.year, c.month, c.day};
}

void sort_newest_first(std::vector<AuditEntry>& v) {
  std::stable_sort(v.begin(), v.end(),
                   [](const AuditEntry& a, const AuditEntry& b) { return a.time > b.time; });
}

// Lines are written with `time` first, so its text can be had without reading the whole entry;
// this lets a query read in full only the lines that can make its answer.
std::optional<time::Timestamp> leading_time(std::string_view line) {
  constexpr std::string_view kPrefix = R"({"time":")";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  const auto rest = line.substr(kPrefix.size());
  const auto end = rest.find('"');
  if (end == std::string_view::npos || end > 64) return std::nullopt;
  auto t = time::Timestamp::parse_rfc3339(rest.substr(0, end));
  if (!t) return std::nullopt;
  return *t;
}

std::optional<AuditEntry> read_line(std::string_view line) {
  if (line.empty() || !text::is_valid_utf8(line)) return std::nullopt;
  auto e = json::from_text<AuditEntry>(line);
  if (!e) return std::nullopt;
  return std::move(*e);
}

// One line of a day file, found on the first pass.
struct LineRef {
  std::uint64_t offset = 0;
  std::size_t length = 0;
  std::size_t index = 0;                // position in the file
  std::optional<time::Timestamp> time;  // from the leading key; unset when read in full already
  std::optional<AuditEntry> entry;      // read in full on the first pass
};

constexpr std::size_t kBufferSize = std::size_t{8} * 1024;

// The matching entries of one file, newest first (among equal times the later line first), at
// most `limit` of them; the file's order beyond those cannot reach the answer.
std::vector<AuditEntry> read_day_file(std::ifstream& in, const AuditQuery& q, std::size_t limit) {
  std::vector<LineRef> lines;
  std::string pending;  // the part of a line that the buffer has seen so far
  std::uint64_t line_start = 0;
  std::uint64_t consumed = 0;
  char buf[kBufferSize];

  auto finish_line = [&](std::string_view line, std::uint64_t start) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    LineRef ref;
    ref.offset = start;
    ref.length = line.size();
    ref.index = lines.size();
    if (auto t = leading_time(line)) {
      // Time filters need only the time; lines outside them never cost a full read.
      if ((q.since && *t < *q.since) || (q.until && *t > *q.until)) return;
      ref.time = *t;
    } else {
      auto e = read_line(line);
      if (!e || !matches(q, *e)) return;
      ref.entry = std::move(*e);
    }
    lines.push_back(std::move(ref));
  };

  while (in) {
    in.read(buf, static_cast<std::streamsize>(sizeof buf));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    std::string_view chunk(buf, got);
    std::size_t pos = 0;
    while (pos < chunk.size()) {
      const auto nl = chunk.find('\n', pos);
      if (nl == std::string_view::npos) {
        pending.append(chunk.substr(pos));
        break;
      }
      const auto piece = chunk.substr(pos, nl - pos);
      if (pending.empty()) {
        finish_line(piece, line_start);
      } else {
        pending.append(piece);
        finish_line(pending, line_start);
        pending.clear();
      }
      line_start = consumed + nl + 1;
      pos = nl + 1;
    }
    consumed += got;
  }
  // A read error ends the file; what was read before it stands.
  const bool read_failed = in.bad();
  if (!read_failed && !pending.empty()) finish_line(pending, line_start);
  pending.clear();

  auto time_of = [](const LineRef& l) { return l.entry ? l.entry->time : *l.time; };
  std::vector<std::size_t> order(lines.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto ta = time_of(lines[a]);
    const auto tb = time_of(lines[b]);
    if (ta != tb) return ta > tb;
    return a > b;
  });

  std::vector<AuditEntry> out;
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
    auto e = read_line(line);
    if (!e || e->time != *ref.time || !matches(q, *e)) continue;
    out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace

std::size_t effective_limit(const AuditQuery& q) {
  const std::uint64_t l = q.limit.value_or(kDefaultLimit);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(l, 1, kMaxLimit));
}

bool matches(const AuditQuery& q, const AuditEntry& e) {
  if (q.since && e.time < *q.since) return false;
  if (q.until && e.time > *q.until) return false;
  if (q.action) {
    const std::string_view a = e.action;
    const std::string_view want = *q.action;
    if (a != want && !(a.size() > want.size() && a.starts_with(want) && a[want.size()] == '.'))
      return false;
  }
  if (q.client_kind && e.client.kind != *q.client_kind) return false;
  return true;
}

std::string day_file_name(time::Timestamp t) { return time::utc_date_string(t) + ".jsonl"; }

Result<std::vector<DayFile>> day_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(io_error(ec));
  std::vector<DayFile> out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return err(io_error(ec));
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    constexpr std::string_view kExt = ".jsonl";
    // ".jsonl" alone is a name without an extension.
    if (name.size() <= kExt.size() || !name.ends_with(kExt)) continue;
    const std::string_view stem(name.data(), name.size() - kExt.size());
    if (!text::is_valid_utf8(stem)) continue;
    auto date = time::parse_date(stem);
    if (!date) continue;
    out.push_back(DayFile{*date, p});
  }
  if (ec) return err(io_error(ec));
  std::stable_sort(out.begin(), out.end(),
                   [](const DayFile& a, const DayFile& b) { return date_before(b.date, a.date); });
  return out;
}

// ---- FileAuditLog ---------------------------------------------------------------------------

Result<std::unique_ptr<FileAuditLog>> FileAuditLog::open(fs::path folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(io_error(ec));
  return std::unique_ptr<FileAuditLog>(new FileAuditLog(std::move(folder)));
}

Status FileAuditLog::append(const AuditEntry& entry) {
  const fs::path path = folder_ / day_file_name(entry.time);
  std::string line;
  line.reserve(128);
  json::append_text(line, entry);
  line.push_back('\n');

  errno = 0;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::app | std::ios::binary);
  if (!f) return err(errno_error());
  // A torn last line (a crash or a full disk mid-append) must not swallow this entry.
  f.seekg(0, std::ios::end);
  if (f.tellg() > 0) {
    f.seekg(-1, std::ios::end);
    char last = '\n';
    if (f.get(last) && last != '\n') line.insert(line.begin(), '\n');
    f.clear();
  }
  errno = 0;
  f.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (!f) return err(errno_error());
  f.close();
  if (f.fail()) return err(errno_error());
  return {};
}

Result<std::vector<AuditEntry>> FileAuditLog::query(const AuditQuery& q) {
  const std::size_t limit = effective_limit(q);
  auto files = day_files(folder_);
  if (!files) return err(files.error());
  const auto since_date = q.since ? std::optional(utc_date(*q.since)) : std::nullopt;
  const auto until_date = q.until ? std::optional(utc_date(*q.until)) : std::nullopt;

  std::vector<AuditEntry> result;
  for (const auto& day : *files) {
    if (since_date && date_before(day.date, *since_date)) break;
    if (until_date && date_before(*until_date, day.date)) continue;
    errno = 0;
    std::ifstream in(day.path, std::ios::binary);
    if (!in) return err(errno_error());
    auto found = read_day_file(in, q, limit);
    result.insert(result.end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
    if (result.size() >= limit) break;
  }
  sort_newest_first(result);
  if (result.size() > limit) result.resize(limit);
  return result;
}

Status FileAuditLog::prune(time::Timestamp now) {
  const auto cutoff = utc_date(now.plus_seconds(-kRetentionSecs));
  auto files = day_files(folder_);
  if (!files) return err(files.error());
  for (const auto& day : *files) {
    if (!date_before(day.date, cutoff)) continue;
    std::error_code ec;
    fs::remove(day.path, ec);
    if (ec) return err(io_error(ec));
  }
  return {};
}

// ---- MemoryAuditLog -------------------------------------------------------------------------

Status MemoryAuditLog::append(const AuditEntry& entry) {
  std::lock_guard lock(shared_->mu);
  shared_->entries.push_back(entry);
  return {};
}

Result<std::vector<AuditEntry>> MemoryAuditLog::query(const AuditQuery& q) {
  std::vector<AuditEntry> out;
  {
    std::lock_guard lock(shared_->mu);
    for (const auto& e : shared_->entries)
      if (matches(q, e)) out.push_back(e);
  }
  // Appended order is oldest first; the stable sort keeps equal times in that order.
  sort_newest_first(out);
  if (out.size() > effective_limit(q)) out.resize(effective_limit(q));
  return out;
}

Status MemoryAuditLog::prune(time::Timestamp now) {
  const auto cutoff = now.plus_seconds(-kRetentionSecs);
  std::lock_guard lock(shared_->mu);
  std::erase_if(shared_->entries, [&](const AuditEntry& e) { return e.time < cutoff; });
  return {};
}

}  // namespace kesp::core::audit

namespace kesp::core::json {

template <>
struct RecordTraits<audit::EntryWire> {
  using E = audit::EntryWire;
  static constexpr std::string_view name = "AuditEntry";
  static constexpr auto fields = std::tuple{
      required("time", &E::time),           required("client", &E::client),
      required("action", &E::action),       required("object", &E::object),
      optional_field("reason", &E::reason), optional_field("details", &E::details),
  };
};

Status Codec<audit::AuditEntry>::read(Reader& r, audit::AuditEntry& out) {
  audit::EntryWire w;
  if (auto st = Codec<audit::EntryWire>::read(r, w); !st) return st;
  out.time = w.time;
  out.client = std::move(w.client);
  out.action = std::move(w.action);
  out.object = std::move(w.object);
  out.reason = std::move(w.reason);
  out.details = w.details ? std::move(*w.details) : Value();
  return {};
}

void Codec<audit::AuditEntry>::write(Writer& w, const audit::AuditEntry& v) {
  w.begin_object();
  w.key("time");
  Codec<time::Timestamp>::write(w, v.time);
  w.key("client");
  Codec<model::ClientRef>::write(w, v.client);
  w.key("action");
  w.string(v.action);
  w.key("object");
  Codec<model::ObjectRef>::write(w, v.object);
  if (v.reason) {
    w.key("reason");
    w.string(*v.reason);
  }
  if (!v.details.is_null()) {
    w.key("details");
    w.value(v.details);
  }
  w.end_object();
}

}  // namespace kesp::core::json
