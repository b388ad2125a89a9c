#include "core/monitor/monitor.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "core/ipset/ipset.hpp"
#include "core/json/writer.hpp"
#include "core/path/path.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::monitor {

namespace {

using model::saturating_add;

constexpr std::int64_t kSecsPerHour = 3600;
constexpr std::int64_t kSecsPerDay = 86400;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Seconds of a day or hour number; the product cannot leave the range of the times it came from,
// but a number made up elsewhere is held at the limits.
std::int64_t times(std::int64_t n, std::int64_t unit) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  if (n > kMax / unit) return kMax;
  if (n < kMin / unit) return kMin;
  return n * unit;
}

std::int64_t hour_start(time::Timestamp t) {
  return times(floor_div(t.unix_seconds(), kSecsPerHour), kSecsPerHour);
}

std::int64_t day_start(DayNumber day) { return times(day, kSecsPerDay); }

std::int64_t plus(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
    return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
    return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

std::string date_text(DayNumber day) {
  return time::utc_date_string(time::Timestamp::from_unix(day_start(day)));
}

AddressScope v4_scope(std::uint32_t v) {
  const unsigned a = v >> 24;
  const unsigned b = (v >> 16) & 0xFF;
  if (a == 10) return AddressScope::Local;
  if (a == 127) return AddressScope::Loopback;
  if (a == 192 && b == 168) return AddressScope::Local;
  if (a == 172 && b >= 16 && b <= 31) return AddressScope::Local;
  if (v == 0 || v == 0xFFFFFFFFU || (a >= 224 && a <= 239) || (a == 169 && b == 254))
    return AddressScope::Local;
  if (a == 100) return (b >= 64 && b <= 127) ? AddressScope::Local : AddressScope::Internet;
  return a < 240 ? AddressScope::Internet : AddressScope::Local;
}

bool is_v4_mapped(const ipset::Address& a) {
  return a.family == ipset::Family::V6 && a.value.hi == 0 && (a.value.lo >> 32) == 0xFFFF;
}

// The text a DNS answer's address is known by: dotted IPv4 (mapped ones too), else RFC 5952.
std::optional<std::string> normal_address(std::string_view text) {
  auto a = ipset::parse_address(text::trim(text));
  if (!a) return std::nullopt;
  if (is_v4_mapped(*a))
    *a = ipset::Address{ipset::Uint128{0, a->value.lo & 0xFFFFFFFFU}, ipset::Family::V4};
  return ipset::format_address(*a);
}

std::string answer_name(std::string_view raw) {
  std::string_view name = text::trim(raw);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return text::to_lower(name);
}

void add_to(UsageRow& row, std::uint64_t sent, std::uint64_t received, std::uint64_t conns) {
  row.sent = saturating_add(row.sent, sent);
  row.received = saturating_add(row.received, received);
  row.connections = saturating_add(row.connections, conns);
}

template <class T>
void write_array(json::Writer& w, const std::vector<const T*>& items) {
  w.begin_array();
  for (const T* item : items) json::Codec<T>::write(w, *item);
  w.end_array();
}

std::string connections_text(const ConnectionTable& table) {
  std::vector<const ConnectionEntry*> entries;
  entries.reserve(table.size());
  for (const auto& [key, entry] : table) entries.push_back(&entry);
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const ConnectionEntry* a, const ConnectionEntry* b) { return a->first < b->first; });
  std::string text;
  text.reserve(entries.size() * 200);
  json::Writer w(text);
  write_array(w, entries);
  return text;
}

// bytes / (micros / 1e6) without overflow; a quotient too large for 64 bits saturates.
std::uint64_t per_second(std::uint64_t bytes, std::uint64_t micros) {
  constexpr std::uint64_t kMicrosPerSec = 1'000'000;
  const std::uint64_t whole = bytes / micros;
  const std::uint64_t rest = bytes % micros;  // below micros, which is kept below 2^44
  if (whole > std::numeric_limits<std::uint64_t>::max() / kMicrosPerSec)
    return std::numeric_limits<std::uint64_t>::max();
  return saturating_add(whole * kMicrosPerSec, rest * kMicrosPerSec / micros);
}

template <class T>
json::Expected<std::vector<T>> read_records(std::string_view text) {
  return T::list_from_json(text);
}

}  // namespace

DayNumber day_of(time::Timestamp t) { return floor_div(t.unix_seconds(), kSecsPerDay); }

DayNumber day_of(const time::CivilDate& d) {
  return day_of(time::Timestamp::from_civil(d.year, d.month, d.day));
}

std::string usage_document(DayNumber day) { return "usage-" + date_text(day); }

std::string connections_document(DayNumber day) { return "connections-" + date_text(day); }

std::size_t ConnectionKeyHash::operator()(const ConnectionKey& k) const noexcept {
  std::uint64_t h = keyed_hash(k.key);
  h = keyed_hash(k.remote_address, h);
  const auto kind = static_cast<std::uint64_t>(k.protocol.kind());
  const auto number = static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.protocol.number()));
  const std::uint64_t tail = (kind << 40) | (number << 16) | k.port;
  return static_cast<std::size_t>(keyed_hash({}, h ^ tail));
}

std::optional<DocumentName> parse_document_name(std::string_view name) {
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto date = time::parse_date(name.substr(dash + 1));
  if (!date) return std::nullopt;
  return DocumentName{std::string(name.substr(0, dash)), *date};
}

ProgramIdentity program_identity(std::uint32_t pid, const std::optional<std::string>& program) {
  if (program && !text::trim(*program).empty())
    return {path::program_key(*program), program, path::file_name(*program)};
  if (pid == 0 || pid == 4) return {"system", std::nullopt, "System"};
  return {"pid:" + std::to_string(pid), std::nullopt, "pid " + std::to_string(pid)};
}

AddressScope address_scope(std::string_view input) {
  std::string_view s = text::trim(input);
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  const auto addr = ipset::parse_address(s);
  if (!addr) return AddressScope::Internet;
  if (addr->family == ipset::Family::V4)
    return v4_scope(static_cast<std::uint32_t>(addr->value.lo));
  if (is_v4_mapped(*addr)) return v4_scope(static_cast<std::uint32_t>(addr->value.lo));
  const ipset::Uint128 v = addr->value;
  if (v == ipset::Uint128{}) return AddressScope::Local;
  if (v == ipset::Uint128{0, 1}) return AddressScope::Loopback;
  const std::uint64_t top = v.hi >> 48;
  if ((top & 0xFFC0) == 0xFE80 || (top & 0xFF00) == 0xFF00 || (top & 0xFE00) == 0xFC00)
    return AddressScope::Local;
  return AddressScope::Internet;
}

// ---- intake

void Monitor::change_day(DayNumber today) {
  if (connection_day && *connection_day != today) {
    const DayNumber old = *connection_day;
    // A table with changes since its last write waits for the next flush; an unchanged one is
    // already in its document.
    if (!day_connections.empty() && dirty_days.contains(old))
      closed_days.insert_or_assign(old, std::move(day_connections));
    day_connections.clear();
    // The clock went back to a day whose table is still waiting: it becomes current again.
    if (auto node = closed_days.extract(today)) day_connections = std::move(node.mapped());
    // Older tables would be pruned with their documents anyway.
    while (!closed_days.empty() && closed_days.begin()->first < today - kConnectionsKeepDays)
      closed_days.erase(closed_days.begin());
  }
  connection_day = today;
}

std::vector<ProgramIdentity> Monitor::ingest(const std::vector<model::TrafficSample>& samples,
                                             const std::vector<model::DnsAnswer>& dns,
                                             time::Timestamp now) {
  for (const auto& answer : dns) {
    const std::string name = answer_name(answer.name);
    if (name.empty()) continue;
    for (const auto& raw : answer.addresses) {
      auto address = normal_address(raw);
      if (!address) continue;
      auto [it, inserted] = dns_names.try_emplace(*address, name);
      if (inserted) {
        dns_order.push_back(std::move(*address));
      } else {
        it->second = name;
      }
    }
    while (dns_order.size() > kMaxNamedAddresses) {
      dns_names.erase(dns_order.front());
      dns_order.pop_front();
    }
  }

  const DayNumber today = day_of(now);
  change_day(today);

  std::vector<ProgramIdentity> senders;
  std::unordered_set<std::string, KeyedHash, std::equal_to<>> sender_keys;
  LiveWindow window{now, {}};
  Traffic totals;
  const std::int64_t hour = hour_start(now);
  const time::Timestamp hour_time = time::Timestamp::from_unix(hour);

  for (const auto& s : samples) {
    if (address_scope(s.remote_address) == AddressScope::Loopback) continue;
    ProgramIdentity id = program_identity(s.pid, s.program);
    if (auto known = program_directory.find(id.key); known == program_directory.end()) {
      program_directory.emplace(id.key, ProgramName{id.program, id.label});
    } else if (known->second.program != id.program || known->second.label != id.label) {
      known->second = ProgramName{id.program, id.label};
    }

    Traffic& mine = window.programs[id.key];
    mine.sent = saturating_add(mine.sent, s.sent);
    mine.received = saturating_add(mine.received, s.received);
    totals.sent = saturating_add(totals.sent, s.sent);
    totals.received = saturating_add(totals.received, s.received);

    std::optional<model::Direction> direction;
    std::uint16_t port = 0;
    if (s.accepted > 0) {
      direction = model::Direction::In;
      port = s.local_port;
    } else if (s.opened > 0) {
      direction = model::Direction::Out;
      port = s.remote_port;
    } else {
      port = (s.local_port != 0 && s.local_port < s.remote_port) ? s.local_port : s.remote_port;
    }

    ConnectionKey ck{id.key, s.remote_address, s.protocol, port};
    auto it = day_connections.find(ck);
    bool overflow = false;
    if (it == day_connections.end() && day_connections.size() >= kMaxDayConnections) {
      ck = ConnectionKey{id.key, "*", model::Protocol::any(), 0};
      overflow = true;
      it = day_connections.find(ck);
    }
    const bool fresh = it == day_connections.end();
    const std::string* host = dns_names.empty() ? nullptr : host_name(s.remote_address);
    if (fresh) {
      ConnectionEntry e;
      e.key = id.key;
      e.program = id.program;
      e.label = id.label;
      e.protocol = ck.protocol;
      e.remote_address = ck.remote_address;
      e.port = ck.port;
      e.first = now;
      e.last = now;
      e.other = overflow;
      it = day_connections.emplace(std::move(ck), std::move(e)).first;
    }
    ConnectionEntry& entry = it->second;
    std::uint64_t increment = static_cast<std::uint64_t>(s.opened) + s.accepted;
    if (fresh && s.protocol == model::Protocol::udp()) ++increment;
    entry.last = now;
    entry.sent = saturating_add(entry.sent, s.sent);
    entry.received = saturating_add(entry.received, s.received);
    entry.connections = saturating_add(entry.connections, increment);
    if (!entry.other) {
      if (!entry.direction) entry.direction = direction;
      if (!entry.host && host != nullptr) entry.host = *host;
    }
    dirty_days.insert(today);

    auto [row, added] = hourly.try_emplace(RowKey{hour, id.key});
    if (added) row->second = UsageRow{hour_time, id.key, id.program, id.label, 0, 0, 0};
    add_to(row->second, s.sent, s.received, increment);
    dirty_days.insert(day_of(hour_time));

    if (sender_keys.insert(id.key).second) senders.push_back(std::move(id));
  }

  // Intakes within one second add up to one point, so that the series counts seconds.
  const time::Timestamp second = time::Timestamp::from_unix(now.unix_seconds());
  if (!live_points.empty() && live_points.back().time == second) {
    LivePoint& p = live_points.back();
    p.sent = saturating_add(p.sent, totals.sent);
    p.received = saturating_add(p.received, totals.received);
  } else {
    live_points.push_back(LivePoint{second, totals.sent, totals.received});
  }
  while (live_points.size() > kMaxLivePoints) live_points.pop_front();
  live_windows.push_back(std::move(window));
  while (live_windows.size() > kMaxLiveWindows) live_windows.pop_front();

  if (!samples.empty()) compact(now);
  return senders;
}

void Monitor::compact(time::Timestamp now) {
  const std::int64_t cutoff = plus(hour_start(now), -kHourlyKeepSecs);
  while (!hourly.empty() && hourly.begin()->first.first < cutoff) {
    auto node = hourly.extract(hourly.begin());
    const UsageRow& row = node.mapped();
    const std::int64_t day = day_start(day_of(row.hour));
    auto it = daily.find(RowKey{day, row.key});
    if (it == daily.end()) {
      UsageRow fresh{time::Timestamp::from_unix(day), row.key, row.program, row.label, 0, 0, 0};
      it = daily.emplace(RowKey{day, row.key}, std::move(fresh)).first;
    }
    add_to(it->second, row.sent, row.received, row.connections);
  }
  const std::int64_t oldest = day_start(day_of(now) - kUsageKeepDays);
  while (!daily.empty() && daily.begin()->first.first < oldest) daily.erase(daily.begin());
}

const std::string* Monitor::host_name(std::string_view address) const {
  auto it = dns_names.find(address);
  return it == dns_names.end() ? nullptr : &it->second;
}

std::vector<ProgramRate> Monitor::live_programs() const {
  std::vector<ProgramRate> out;
  if (live_windows.empty()) return out;
  TextMap<Traffic> sums;
  for (const auto& w : live_windows) {
    for (const auto& [key, t] : w.programs) {
      Traffic& sum = sums[key];
      sum.sent = saturating_add(sum.sent, t.sent);
      sum.received = saturating_add(sum.received, t.received);
    }
  }
  // n evenly spaced intakes cover n intervals: five 200 ms intakes cover one second. Intakes
  // that cover no measurable time count as one second's.
  constexpr std::int64_t kMaxMicros = std::int64_t{1} << 40;  // about 12 days
  const std::size_t n = live_windows.size();
  std::int64_t micros = 0;
  if (n >= 2) {
    const auto span = live_windows.back().time.since(live_windows.front().time);
    const std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(span).count();
    if (us > 0)
      micros = std::min(us, kMaxMicros) / static_cast<std::int64_t>(n - 1) *
               static_cast<std::int64_t>(n);
  }
  if (micros <= 0) micros = 1'000'000;
  const auto covered = static_cast<std::uint64_t>(micros);

  out.reserve(sums.size());
  for (const auto& [key, sum] : sums) {
    if (sum.sent == 0 && sum.received == 0) continue;
    ProgramRate rate;
    rate.key = key;
    if (auto it = program_directory.find(key); it != program_directory.end()) {
      rate.program = it->second.program;
      rate.label = it->second.label;
    }
    rate.sent_per_sec = per_second(sum.sent, covered);
    rate.received_per_sec = per_second(sum.received, covered);
    out.push_back(std::move(rate));
  }
  // Equal rates in key order, so that a reply does not depend on the hash.
  std::sort(out.begin(), out.end(), [](const ProgramRate& a, const ProgramRate& b) {
    const auto ra = saturating_add(a.sent_per_sec, a.received_per_sec);
    const auto rb = saturating_add(b.sent_per_sec, b.received_per_sec);
    if (ra != rb) return ra > rb;
    return a.key < b.key;
  });
  return out;
}

// ---- documents

template <class T>
Result<std::vector<T>> Monitor::read_document(MonitorStore& store, std::string_view name) {
  auto text = store.load(name);
  if (!text) return err(text.error());
  if (!*text) return std::vector<T>{};
  auto records = read_records<T>(**text);
  if (records) return std::move(*records);
  // Kept for whoever wants to look at it, under a name that no write can take; its day starts
  // empty.
  const std::string& reason = records.error().message;
  auto aside = store.set_aside(name);
  if (!aside) {
    unreadable.emplace(name);
    notices_.push_back(text::format(
        "network monitor document {} does not read ({}) and cannot be set aside: {}; it is kept "
        "and not written over",
        name, reason, aside.error().message));
  } else if (*aside) {
    unreadable.erase(std::string(name));
    notices_.push_back(
        text::format("network monitor document {} does not read ({}); it was set aside as {}", name,
                     reason, **aside));
  }
  return std::vector<T>{};
}

Status Monitor::save_document(MonitorStore& store, const std::string& name, std::string_view text) {
  if (auto bad = unreadable.find(name); bad != unreadable.end()) {
    auto aside = store.set_aside(name);
    if (!aside) return err(aside.error());
    unreadable.erase(bad);
    if (*aside)
      notices_.push_back(
          text::format("network monitor document {} was set aside as {}", name, **aside));
  }
  return store.save(name, text);
}

Status Monitor::load(MonitorStore& store, time::Timestamp now) {
  const DayNumber today = day_of(now);
  const DayNumber oldest = today - kUsageKeepDays;
  auto names = store.list();
  if (!names) return err(names.error());
  for (const auto& name : *names) {
    auto doc = parse_document_name(name);
    if (!doc || doc->kind != "usage" || day_of(doc->date) < oldest) continue;
    auto rows = read_document<UsageRow>(store, name);
    if (!rows) return err(rows.error());
    for (auto& row : *rows) {
      RowKey key{row.hour.unix_seconds(), row.key};
      hourly.insert_or_assign(std::move(key), std::move(row));
    }
  }
  compact(now);
  auto entries = read_document<ConnectionEntry>(store, connections_document(today));
  if (!entries) return err(entries.error());
  for (auto& e : *entries) {
    ConnectionKey key{e.key, e.remote_address, e.protocol, e.port};
    day_connections.insert_or_assign(std::move(key), std::move(e));
  }
  connection_day = today;
  return {};
}

void Monitor::forget_stored(DayNumber day) {
  std::erase_if(stored_days, [day](const StoredDay& d) { return d.day == day; });
}

Status Monitor::write_day(MonitorStore& store, DayNumber day) {
  std::vector<const UsageRow*> rows;
  const std::int64_t start = day_start(day);
  const std::int64_t end = plus(start, kSecsPerDay);
  for (auto it = hourly.lower_bound(RowKey{start, {}}); it != hourly.end() && it->first.first < end;
       ++it)
    rows.push_back(&it->second);
  std::string usage;
  json::Writer w(usage);
  write_array(w, rows);
  if (auto st = save_document(store, usage_document(day), usage); !st) return st;

  const ConnectionTable* table = nullptr;
  if (connection_day == day) {
    table = &day_connections;
  } else if (auto it = closed_days.find(day); it != closed_days.end()) {
    table = &it->second;
  }
  if (table == nullptr) return {};
  if (auto st = save_document(store, connections_document(day), connections_text(*table)); !st)
    return st;
  forget_stored(day);
  closed_days.erase(day);
  return {};
}

Status Monitor::flush(MonitorStore& store, time::Timestamp now, bool force) {
  if (!force && last_flush && now.since(*last_flush) < std::chrono::seconds(kFlushIntervalSecs))
    return {};
  last_flush = now;
  std::set<DayNumber> days = std::exchange(dirty_days, {});
  for (auto it = days.begin(); it != days.end(); ++it) {
    if (auto st = write_day(store, *it); !st) {
      // What was not written is written at the next flush.
      dirty_days.insert(it, days.end());
      return st;
    }
  }
  return {};
}

Status Monitor::prune(MonitorStore& store, time::Timestamp now) {
  const DayNumber today = day_of(now);
  auto names = store.list();
  if (!names) return err(names.error());
  for (const auto& name : *names) {
    auto doc = parse_document_name(name);
    if (!doc) continue;
    const DayNumber day = day_of(doc->date);
    const bool old = (doc->kind == "usage" && day < today - kUsageKeepDays) ||
                     (doc->kind == "connections" && day < today - kConnectionsKeepDays);
    if (!old) continue;
    if (auto st = store.remove(name); !st) return st;
  }
  return {};
}

Status Monitor::remove_documents(MonitorStore& store) {
  auto names = store.list();
  if (!names) return err(names.error());
  for (const auto& name : *names) {
    if (!parse_document_name(name)) continue;
    if (auto st = store.remove(name); !st) return st;
  }
  return {};
}

Status Monitor::clear(MonitorStore& store) {
  if (auto st = remove_documents(store); !st) return st;
  reset();
  return {};
}

void Monitor::reset() {
  auto names = std::move(dns_names);
  auto order = std::move(dns_order);
  // A document that could not be set aside may outlive a clear that failed half-way; it stays
  // protected until a write finds it gone or moves it.
  auto kept = std::move(unreadable);
  auto notices = std::move(notices_);
  *this = Monitor{};
  dns_names = std::move(names);
  dns_order = std::move(order);
  unreadable = std::move(kept);
  notices_ = std::move(notices);
}

Result<std::shared_ptr<const std::vector<ConnectionEntry>>> Monitor::stored_connections(
    MonitorStore& store, DayNumber day) {
  for (auto it = stored_days.begin(); it != stored_days.end(); ++it) {
    if (it->day != day) continue;
    StoredDay found = std::move(*it);
    stored_days.erase(it);
    stored_days.push_back(std::move(found));
    return stored_days.back().entries;
  }
  auto entries = read_document<ConnectionEntry>(store, connections_document(day));
  if (!entries) return err(entries.error());
  auto shared = std::make_shared<const std::vector<ConnectionEntry>>(std::move(*entries));
  stored_days.push_back(StoredDay{day, shared});
  while (stored_days.size() > kMaxStoredDays) stored_days.pop_front();
  return shared;
}

}  // namespace kesp::core::monitor
