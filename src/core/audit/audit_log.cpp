#include "core/audit/audit_log.hpp"

#include <algorithm>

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

std::optional<AuditEntry> read_line(std::string_view line) {
  if (line.empty() || !text::is_valid_utf8(line)) return std::nullopt;
  auto e = json::from_text<AuditEntry>(line);
  if (!e) return std::nullopt;
  return std::move(*e);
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

// ---- FileAuditLog ---------------------------------------------------------------------------

Result<std::unique_ptr<FileAuditLog>> FileAuditLog::open(fs::path folder) {
  if (auto st = create_folder(folder); !st) return err(st.error());
  return std::unique_ptr<FileAuditLog>(new FileAuditLog(std::move(folder)));
}

FileAuditLog::FileAuditLog(fs::path folder)
    : folder_(std::move(folder)),
      index_(read_line, [this](const AuditEntry& e) {
        return AuditMeta{action_id(e.action), e.client.kind};
      }) {}

std::uint32_t FileAuditLog::action_id(const std::string& action) {
  const auto [it, added] =
      action_ids_.try_emplace(action, static_cast<std::uint32_t>(actions_.size()));
  if (added) actions_.push_back(action);
  return it->second;
}

Status FileAuditLog::append(const AuditEntry& entry) {
  std::string line;
  line.reserve(128);
  json::append_text(line, entry);
  const fs::path path = folder_ / day_file_name(entry.time);
  // The index takes the line in only when the file was as it knew it.
  std::optional<FileStamp> before;
  if (index_.held(path)) before = file_stamp(path);
  auto st = append_line(path, line);
  if (before) index_.appended(path, *before, file_stamp(path), entry, line.size());
  return st;
}

Result<std::vector<AuditEntry>> FileAuditLog::query(const AuditQuery& q) {
  auto files = day_files(folder_);
  if (!files) return err(files.error());
  index_.keep_only(*files);
  // Whether the query's action filter lets each action through, by id, found once per action;
  // actions first seen while a file is read for the index come after the others.
  std::vector<char> allowed;
  AuditQuery by_action;
  by_action.action = q.action;
  AuditEntry probe;
  const std::function<bool(const AuditMeta&)> keep = [&](const AuditMeta& m) {
    if (q.client_kind && m.client_kind != *q.client_kind) return false;
    if (!q.action) return true;
    while (allowed.size() <= m.action) {
      probe.action = actions_[allowed.size()];
      allowed.push_back(static_cast<char>(matches(by_action, probe)));
    }
    return allowed[m.action] != 0;
  };
  return walk_days<AuditEntry>(*files, DayWindow(q.since, q.until), effective_limit(q),
                               [&](const DayFile& day, std::ifstream& in, std::size_t limit) {
                                 return index_.read(day.path, in, q.since, q.until, keep, limit);
                               });
}

Status FileAuditLog::prune(time::Timestamp now) {
  return remove_days_before(folder_, utc_date(now.plus_seconds(-kRetentionSecs)));
}

// ---- MemoryAuditLog -------------------------------------------------------------------------

Status MemoryAuditLog::append(const AuditEntry& entry) {
  std::lock_guard lock(shared_->mu);
  auto& entries = shared_->entries;
  auto& by_time = shared_->by_time;
  const auto at = static_cast<std::uint32_t>(entries.size());
  entries.push_back(entry);
  // Usually the newest: then it goes at the end.
  const auto place = std::upper_bound(
      by_time.begin(), by_time.end(), entry.time,
      [&](time::Timestamp t, std::uint32_t i) { return t < entries[i].time; });
  by_time.insert(place, at);
  return {};
}

// Newest first; among equal times in the order appended: the positions of one time are walked
// forwards, the times backwards.
Result<std::vector<AuditEntry>> MemoryAuditLog::query(const AuditQuery& q) {
  const std::size_t limit = effective_limit(q);
  std::vector<AuditEntry> out;
  std::lock_guard lock(shared_->mu);
  const auto& entries = shared_->entries;
  const auto& by_time = shared_->by_time;
  auto time_at = [&](std::uint32_t i) { return entries[i].time; };
  auto hi = by_time.end();
  if (q.until)
    hi = std::upper_bound(by_time.begin(), by_time.end(), *q.until,
                          [&](time::Timestamp t, std::uint32_t i) { return t < time_at(i); });
  while (hi != by_time.begin() && out.size() < limit) {
    const time::Timestamp t = time_at(*(hi - 1));
    if (q.since && t < *q.since) break;
    const auto lo = std::lower_bound(by_time.begin(), hi, t, [&](std::uint32_t i, time::Timestamp v) {
      return time_at(i) < v;
    });
    for (auto it = lo; it != hi && out.size() < limit; ++it)
      if (matches(q, entries[*it])) out.push_back(entries[*it]);
    hi = lo;
  }
  return out;
}

Status MemoryAuditLog::prune(time::Timestamp now) {
  const auto cutoff = now.plus_seconds(-kRetentionSecs);
  std::lock_guard lock(shared_->mu);
  auto& entries = shared_->entries;
  std::erase_if(entries, [&](const AuditEntry& e) { return e.time < cutoff; });
  auto& by_time = shared_->by_time;
  by_time.resize(entries.size());
  for (std::size_t i = 0; i < by_time.size(); ++i) by_time[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(by_time.begin(), by_time.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entries[a].time < entries[b].time;
  });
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
