/*
 * Sorts traffic by sender and decides which stored days to keep. Each sample passes address_scope,
 * which drops loopback, and program_identity, which gives the sender's key; ingest marks the day
 * dirty and returns the distinct senders. Days are counted as whole UTC days since 1970, so ages
 * are plain subtractions. Monitor has no lock of its own, so its calls must not overlap, while the
 * memory store guards its shared map with a mutex.
 */
#include "core/monitor/monitor.hpp"

#include <algorithm>

#include "core/ipset/ipset.hpp"
#include "core/path/path.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::monitor {

namespace {

// Rounds down on both sides of 1970, where plain division would round toward zero. One second
// before the epoch gives -((1 + 86399) / 86400) = -1, not 0.
std::int64_t day_number(time::Timestamp t) {
  const std::int64_t s = t.unix_seconds();
  return s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
}

std::int64_t day_number(const time::CivilDate& d) {
  return day_number(time::Timestamp::from_civil(d.year, d.month, d.day));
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
  // Within 100.x only 100.64 to 100.127, the shared range of carrier-grade NAT, is Local.
  if (a == 100) return (b >= 64 && b <= 127) ? AddressScope::Local : AddressScope::Internet;
  return a < 240 ? AddressScope::Internet : AddressScope::Local;
}

}  // namespace

Result<std::optional<std::string>> MemoryMonitorStore::load(std::string_view name) {
  std::lock_guard lock(shared_->mu);
  auto it = shared_->docs.find(name);
  if (it == shared_->docs.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryMonitorStore::save(std::string_view name, std::string_view text) {
  std::lock_guard lock(shared_->mu);
  shared_->docs.insert_or_assign(std::string(name), std::string(text));
  return {};
}

Result<std::vector<std::string>> MemoryMonitorStore::list() {
  std::lock_guard lock(shared_->mu);
  std::vector<std::string> names;
  for (const auto& [name, text] : shared_->docs) names.push_back(name);
  return names;
}

Status MemoryMonitorStore::remove(std::string_view name) {
  std::lock_guard lock(shared_->mu);
  if (auto it = shared_->docs.find(name); it != shared_->docs.end()) shared_->docs.erase(it);
  return {};
}

std::optional<DocumentName> parse_document_name(std::string_view name) {
  // Splits at the first dash, as the date has dashes too: "usage-2025-03-01" gives "usage" and
  // "2025-03-01".
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto date = time::parse_date(name.substr(dash + 1));
  if (!date) return std::nullopt;
  return DocumentName{std::string(name.substr(0, dash)), *date};
}

ProgramIdentity program_identity(std::uint32_t pid, const std::optional<std::string>& program) {
  // A path wins over the pid, so all processes of one program share a key. A blank path counts as
  // none.
  if (program && !text::trim(*program).empty())
    return {path::program_key(*program), program, path::file_name(*program)};
  if (pid == 0 || pid == 4) return {"system", std::nullopt, "System"};
  return {"pid:" + std::to_string(pid), std::nullopt, "pid " + std::to_string(pid)};
}

// Accepts brackets around the address, as in "[::1]". Text that does not parse counts as Internet,
// so its traffic is still taken in.
AddressScope address_scope(std::string_view input) {
  std::string_view s = text::trim(input);
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  const auto addr = ipset::parse_address(s);
  if (!addr) return AddressScope::Internet;
  if (addr->family == ipset::Family::V4)
    return v4_scope(static_cast<std::uint32_t>(addr->value.lo));
  const ipset::Uint128 v = addr->value;
  if (v.hi == 0 && (v.lo >> 32) == 0xFFFF) return v4_scope(static_cast<std::uint32_t>(v.lo));
  if (v == ipset::Uint128{}) return AddressScope::Local;
  if (v == ipset::Uint128{0, 1}) return AddressScope::Loopback;
  const std::uint64_t top = v.hi >> 48;
  // The masks pick link-local fe80::/10, multicast ff00::/8 and unique local fc00::/7. For fd12::1
  // the top 16 bits are 0xFD12, and masked with 0xFE00 they give 0xFC00.
  if ((top & 0xFFC0) == 0xFE80 || (top & 0xFF00) == 0xFF00 || (top & 0xFE00) == 0xFC00)
    return AddressScope::Local;
  return AddressScope::Internet;
}

Status Monitor::load(MonitorStore& store, time::Timestamp now) {
  // No aggregates are kept yet, so the stored days are only listed; a store that cannot be read
  // is still reported.
  auto names = store.list();
  if (!names) return err(names.error());
  connection_day = day_number(now);
  return {};
}

std::vector<ProgramIdentity> Monitor::ingest(const std::vector<backend::TrafficSample>& samples,
                                             const std::vector<backend::DnsAnswer>& /*dns*/,
                                             time::Timestamp now) {
  const std::int64_t today = day_number(now);
  connection_day = today;
  std::vector<ProgramIdentity> seen;
  for (const auto& s : samples) {
    // Skipped before the day is marked, so a batch of loopback traffic alone leaves dirty_days
    // untouched and returns no senders.
    if (address_scope(s.remote_address) == AddressScope::Loopback) continue;
    auto id = program_identity(s.pid, s.program);
    dirty_days.insert(today);
    // A linear search keeps the order of first appearance; the first sample with a key also
    // supplies its label.
    if (std::none_of(seen.begin(), seen.end(), [&](const auto& x) { return x.key == id.key; }))
      seen.push_back(std::move(id));
  }
  return seen;
}

const std::string* Monitor::host_name(std::string_view address) const {
  const auto it = dns_names.find(std::string(address));
  // The pointer refers into dns_names and holds until that entry is erased.
  return it == dns_names.end() ? nullptr : &it->second;
}

Status Monitor::flush(MonitorStore& /*store*/, time::Timestamp now, bool force) {
  // The first call passes even unforced, since last_flush is still empty.
  if (!force && last_flush && now.since(*last_flush) < std::chrono::seconds(kFlushIntervalSecs))
    return {};
  last_flush = now;
  // The day documents are written by the aggregates' owner; without them there is no content.
  dirty_days.clear();
  return {};
}

Status Monitor::prune(MonitorStore& store, time::Timestamp now) {
  const std::int64_t today = day_number(now);
  auto names = store.list();
  if (!names) return err(names.error());
  for (const auto& name : *names) {
    auto doc = parse_document_name(name);
    if (!doc) continue;
    const std::int64_t day = day_number(doc->date);
    // The limit day itself is kept: with today at 100, usage from day 70 stays and day 69 goes.
    // Documents of other kinds are never removed here.
    const bool old = (doc->kind == "usage" && day < today - kUsageKeepDays) ||
                     (doc->kind == "connections" && day < today - kConnectionsKeepDays);
    if (!old) continue;
    // Stops at the first failure; documents removed before it stay removed, and a later call takes
    // up the rest.
    if (auto st = store.remove(name); !st) return st;
  }
  return {};
}

}  // namespace kesp::core::monitor
