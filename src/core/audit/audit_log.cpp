/*
 * Keeps change entries and answers filtered queries, newest first, from day files or from memory.
 * The file log turns an entry into one JSON line in the file of its UTC date, and queries walk
 * those files through an index that is checked against the files on each call. The memory log
 * keeps entries in append order beside a separate time order, both under one mutex. The codec at
 * the end defines the line format that append writes and read_line takes back, so the two must
 * change together.
 */
#include "core/audit/audit_log.hpp"

#include <algorithm>

#include "core/json/value.hpp"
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

// Given to the index as its parser. A line that is empty, not UTF-8 or not a full entry gives
// nothing and is passed over, so one damaged line does not fail the query.
std::optional<AuditEntry> read_line(std::string_view line) {
  if (line.empty() || !text::is_valid_utf8(line)) return std::nullopt;
  auto e = json::from_text<AuditEntry>(line);
  if (!e) return std::nullopt;
  return std::move(*e);
}

}  // namespace

std::size_t effective_limit(const AuditQuery& q) {
  const std::uint64_t l = q.limit.value_or(kDefaultLimit);
  // The lower bound of 1 matters to the memory query, which adds an entry before it compares the
  // count with the limit.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(l, 1, kMaxLimit));
}

bool matches(const AuditQuery& q, const AuditEntry& e) {
  // Both bounds are inclusive: an entry exactly at since or until passes.
  if (q.since && e.time < *q.since) return false;
  if (q.until && e.time > *q.until) return false;
  if (q.action) {
    const std::string_view a = e.action;
    const std::string_view want = *q.action;
    // The action matches whole or up to a dot: "list" takes "list" and "list.add" but not
    // "lists.apply". The size test comes first so that a[want.size()] stays inside the text.
    if (a != want && !(a.size() > want.size() && a.starts_with(want) && a[want.size()] == '.'))
      return false;
  }
  if (q.client_kind && e.client.kind != *q.client_kind) return false;
  return true;
}

// ---- FileAuditLog ---------------------------------------------------------------------------

Result<std::unique_ptr<FileAuditLog>> FileAuditLog::open(fs::path folder) {
  if (auto st = create_folder(folder); !st) return err(st.error());
  // The constructor is private, so make_unique could not reach it.
  return std::unique_ptr<FileAuditLog>(new FileAuditLog(std::move(folder)));
}

// The callback keeps `this`, so the log must stay at its address, which the unique_ptr from open
// provides. It turns the action text into an id from actions_, and those ids have meaning only
// together with that table.
FileAuditLog::FileAuditLog(fs::path folder)
    : folder_(std::move(folder)), index_(read_line, [this](const AuditEntry& e) {
        return AuditMeta{actions_.id(e.action), e.client.kind};
      }) {}

Status FileAuditLog::append(const AuditEntry& entry) {
  std::string line;
  line.reserve(128);
  json::append_text(line, entry);
  // The day comes from the entry's own time, not from the clock, so an entry with an old time goes
  // to an old file.
  const fs::path path = folder_ / day_file_name(entry.time);
  // The index takes the line in only when the file was as it knew it.
  std::optional<FileStamp> before;
  // The stamp must be taken before the write; afterwards an outside change could no longer be told
  // from this line.
  if (index_.held(path)) before = file_stamp(path);
  auto st = append_line(path, line);
  if (before) index_.appended(path, *before, file_stamp(path), entry, line.size());
  return st;
}

Result<std::vector<AuditEntry>> FileAuditLog::query(const AuditQuery& q) {
  auto files = day_files(folder_);
  if (!files) return err(files.error());
  // Drops the index of files that have left the folder since the last call.
  index_.keep_only(*files);
  // A query holding just the action, so that matches() tests nothing else of the otherwise blank
  // probe and the dot rule stays in one place.
  AuditQuery by_action;
  by_action.action = q.action;
  AuditEntry probe;
  TextTest action_passes(actions_, [&](const std::string& action) {
    probe.action = action;
    return matches(by_action, probe);
  });
  const std::function<bool(const AuditMeta&)> keep = [&](const AuditMeta& m) {
    if (q.client_kind && m.client_kind != *q.client_kind) return false;
    return !q.action || action_passes(m.action);
  };
  // Time bounds apply twice: the window leaves out whole days without opening their files, and the
  // index read applies the exact times within a day.
  return walk_days<AuditEntry>(*files, DayWindow(q.since, q.until), effective_limit(q),
                               [&](const DayFile& day, std::ifstream& in, std::size_t limit) {
                                 return index_.read(day.path, in, q.since, q.until, true, keep,
                                                    limit);
                               });
}

Status FileAuditLog::prune(time::Timestamp now) {
  // Removes whole days only. With now at 2025-04-10T01:00Z the cutoff date is 2025-01-10, and that
  // day's file stays complete, even its entries from before 01:00.
  return remove_days_before(folder_, utc_date(now.plus_seconds(-kRetentionSecs)));
}

// ---- MemoryAuditLog -------------------------------------------------------------------------

Status MemoryAuditLog::append(const AuditEntry& entry) {
  std::lock_guard lock(shared_->mu);
  shared_->entries.push_back(entry);
  // Has to follow the push_back, as it reads the new entry from the vector.
  shared_->by_time.appended(shared_->entries);
  return {};
}

Result<std::vector<AuditEntry>> MemoryAuditLog::query(const AuditQuery& q) {
  const std::size_t limit = effective_limit(q);
  std::vector<AuditEntry> out;
  std::lock_guard lock(shared_->mu);
  const auto& entries = shared_->entries;
  // The walk hands out positions in time order and stops when the callback returns false, that is
  // once the limit is reached.
  shared_->by_time.walk(entries, q.since, q.until, true, [&](std::size_t i) {
    if (matches(q, entries[i])) out.push_back(entries[i]);
    return out.size() < limit;
  });
  return out;
}

Status MemoryAuditLog::prune(time::Timestamp now) {
  const auto cutoff = now.plus_seconds(-kRetentionSecs);
  std::lock_guard lock(shared_->mu);
  std::erase_if(shared_->entries, [&](const AuditEntry& e) { return e.time < cutoff; });
  // Erasing shifts the positions the time order refers to, so it is rebuilt before the lock is
  // released.
  shared_->by_time.rebuild(shared_->entries);
  return {};
}

}  // namespace kesp::core::audit

namespace kesp::core::json {

template <>
struct RecordTraits<audit::EntryWire> {
  using E = audit::EntryWire;
  // This name appears in read errors ("expected struct AuditEntry"), so it is the public record's
  // and not the helper's.
  static constexpr std::string_view name = "AuditEntry";
  static constexpr auto fields = std::tuple{
      required("time", &E::time),           required("client", &E::client),
      required("action", &E::action),       required("object", &E::object),
      optional_field("reason", &E::reason), optional_field("details", &E::details),
  };
};

Status Codec<audit::AuditEntry>::read(Reader& r, audit::AuditEntry& out) {
  audit::EntryWire w;
  // Reads into a local first, so a failed read leaves `out` as it was.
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
  // Tests for presence, not content: an empty reason is written as "".
  if (v.reason) {
    w.key("reason");
    w.string(*v.reason);
  }
  if (!v.details.is_null()) {
    w.key("details");
    w.value(*v.details);
  }
  w.end_object();
}

}  // namespace kesp::core::json
