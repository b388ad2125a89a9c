/*
 * Turns raw ETW records into traffic counts per connection and a list of DNS answers, and hands
 * both out in batches. on_event_record() chooses the decoder by provider; a decoded network event
 * goes to record_network_event(), which finds the program of a new connection through a cache of
 * process paths. take_samples() swaps both tables out, so each batch holds what came since the one
 * before. Connections, answers and the path cache have a mutex each, and no function here holds
 * two of them at once.
 */
#include "windows/traffic/trace_events.hpp"

#include <cstring>
#include <string_view>

#include "core/text/ip_text.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::windows::traffic {

namespace {

using core::backend::DnsAnswer;
using core::model::Protocol;

struct EventShape {
  std::uint16_t id;
  Protocol protocol;
  bool v6;
  EventKind kind;
};

// The event id alone gives protocol, address family and kind. Each IPv6 id is its IPv4 partner
// plus 16, such as 10 and 26. There are no connect or accept events for UDP, so those counts stay
// 0 for it.
constexpr std::array<EventShape, 12> kNetworkEvents{{
    {10, Protocol::tcp(), false, EventKind::Send},
    {11, Protocol::tcp(), false, EventKind::Receive},
    {12, Protocol::tcp(), false, EventKind::Connect},
    {15, Protocol::tcp(), false, EventKind::Accept},
    {26, Protocol::tcp(), true, EventKind::Send},
    {27, Protocol::tcp(), true, EventKind::Receive},
    {28, Protocol::tcp(), true, EventKind::Connect},
    {31, Protocol::tcp(), true, EventKind::Accept},
    {42, Protocol::udp(), false, EventKind::Send},
    {43, Protocol::udp(), false, EventKind::Receive},
    {58, Protocol::udp(), true, EventKind::Send},
    {59, Protocol::udp(), true, EventKind::Receive},
}};

// Does not check the length: the caller makes sure that at + 4 bytes are there.
std::uint32_t read_le32(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
         (static_cast<std::uint32_t>(p[at + 2]) << 16) |
         (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

// Ports come in network order, unlike the other numbers: the bytes 0x01 0xBB give 443. The caller
// checks the length.
std::uint16_t read_be16(std::span<const std::uint8_t> p, std::size_t at) {
  return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) becomes a.b.c.d.
IpAddress unmapped(IpAddress a) {
  if (!a.v6) return a;
  for (std::size_t i = 0; i < 10; ++i)
    if (a.bytes[i] != 0) return a;
  if (a.bytes[10] != 0xFF || a.bytes[11] != 0xFF) return a;
  return IpAddress::ipv4(a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]);
}

// A mapped address is reduced here, before it gets into a key, so that one IPv4 peer is one
// connection whichever event family reported it.
IpAddress read_address(std::span<const std::uint8_t> p, std::size_t at, bool v6) {
  IpAddress a;
  a.v6 = v6;
  std::memcpy(a.bytes.data(), p.data() + at, v6 ? 16 : 4);
  return unmapped(a);
}

// A results piece as an address text: IPv4 first, then IPv6, a mapped address as IPv4.
std::optional<std::string> address_piece(std::string_view piece) {
  if (const auto v4 = core::text::read_ipv4(piece)) return core::text::format_ipv4(*v4);
  const auto groups = core::text::read_ipv6(piece);
  if (!groups) return std::nullopt;
  IpAddress a;
  a.v6 = true;
  for (std::size_t i = 0; i < 8; ++i) {
    // High byte first: the group 0x2001 becomes the bytes 0x20 and 0x01.
    a.bytes[2 * i] = static_cast<std::uint8_t>((*groups)[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<std::uint8_t>((*groups)[i] & 0xFFU);
  }
  return unmapped(a).text();
}

// Shifting h into the sum makes the order of the words count, so that swapped local and remote
// addresses do not simply cancel out.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
  return h;
}

std::uint64_t address_word(const IpAddress& a, std::size_t half) {
  std::uint64_t w = 0;
  std::memcpy(&w, a.bytes.data() + 8 * half, 8);
  return w;
}

// The program of a new key: a fresh cache entry (less than kImageCacheFresh old, or stamped
// later than now), else a lookup that replaces it; past kImageCachePruneAbove entries the
// stale ones go.
std::optional<std::string> cached_program(TrafficShared& shared, std::uint32_t pid) {
  // Held during the lookup too, so two threads do not look up the same pid at the same time.
  const std::lock_guard lock(shared.image_mutex);
  const auto now = shared.system->monotonic_now();
  const auto fresh = [&now](const ImageCacheEntry& e) {
    // Entries expire because Windows gives the pid of an ended process to a new one.
    return e.looked_up > now || now - e.looked_up < kImageCacheFresh;
  };
  if (const auto it = shared.image_cache.find(pid);
      it != shared.image_cache.end() && fresh(it->second)) {
    // May be none: a failed lookup is cached like any other and not repeated while the entry is
    // fresh.
    return it->second.program;
  }
  auto program = process_image_path(*shared.system, pid);
  // A stale entry may still be there, so it must be overwritten; a plain insert would keep the old
  // program.
  shared.image_cache.insert_or_assign(pid, ImageCacheEntry{program, now});
  if (shared.image_cache.size() > kImageCachePruneAbove)
    std::erase_if(shared.image_cache, [&fresh](const auto& kv) { return !fresh(kv.second); });
  return program;
}

// Tests before adding, since the unsigned sum would wrap. With total at UINT64_MAX - 10 and size
// 20 the result is UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t total, std::uint32_t size) {
  return total > UINT64_MAX - size ? UINT64_MAX : total + size;
}

// Only sends and receives add the event's size; connects and accepts count as one each. All four
// counters stop at their maximum instead of wrapping to 0.
void count(ConnectionCounters& c, const NetworkEvent& event) {
  switch (event.kind) {
    case EventKind::Send:
      c.sent = saturating_add(c.sent, event.size);
      break;
    case EventKind::Receive:
      c.received = saturating_add(c.received, event.size);
      break;
    case EventKind::Connect:
      if (c.opened != UINT32_MAX) ++c.opened;
      break;
    case EventKind::Accept:
      if (c.accepted != UINT32_MAX) ++c.accepted;
      break;
  }
}

}  // namespace

bool IpAddress::is_loopback() const {
  if (!v6) return bytes[0] == 127;
  for (std::size_t i = 0; i < 15; ++i)
    if (bytes[i] != 0) return false;
  return bytes[15] == 1;
}

std::string IpAddress::text() const {
  if (!v6) {
    return core::text::format_ipv4((std::uint32_t{bytes[0]} << 24) |
                                   (std::uint32_t{bytes[1]} << 16) |
                                   (std::uint32_t{bytes[2]} << 8) | bytes[3]);
  }
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i)
    groups[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return core::text::format_ipv6(groups);
}

std::size_t ConnectionKeyHash::operator()(const ConnectionKey& k) const noexcept {
  std::uint64_t h = address_word(k.remote_address, 0);
  h = mix(h, address_word(k.remote_address, 1));
  h = mix(h, address_word(k.local_address, 0));
  h = mix(h, address_word(k.local_address, 1));
  // The pid takes the upper 32 bits and the ports 16 each, so the three fill the word without
  // overlap.
  h = mix(h, (std::uint64_t{k.pid} << 32) | (std::uint64_t{k.local_port} << 16) | k.remote_port);
  // The shift by 2 frees the low bits for the address families, which tell apart IPv4 and IPv6
  // addresses with the same bytes.
  h = mix(h, (static_cast<std::uint64_t>(k.protocol.number()) << 2) |
                 (k.local_address.v6 ? 2U : 0U) | (k.remote_address.v6 ? 1U : 0U));
  return static_cast<std::size_t>(h);
}

std::optional<NetworkEvent> decode_network_event(std::uint16_t event_id,
                                                 std::span<const std::uint8_t> payload) {
  const EventShape* shape = nullptr;
  for (const auto& s : kNetworkEvents)
    if (s.id == event_id) shape = &s;
  if (shape == nullptr) return std::nullopt;
  const std::size_t n = shape->v6 ? 16 : 4;
  // Two 4-byte numbers, two addresses and two 2-byte ports: 20 bytes for IPv4, 44 for IPv6. Every
  // read below relies on this check; longer payloads are accepted and the rest ignored.
  if (payload.size() < 12 + 2 * n) return std::nullopt;
  NetworkEvent e;
  e.pid = read_le32(payload, 0);
  e.size = read_le32(payload, 4);
  e.remote_address = read_address(payload, 8, shape->v6);
  e.local_address = read_address(payload, 8 + n, shape->v6);
  e.remote_port = read_be16(payload, 8 + 2 * n);
  e.local_port = read_be16(payload, 10 + 2 * n);
  e.protocol = shape->protocol;
  e.kind = shape->kind;
  return e;
}

// Returns the text and the offset just past its terminator: 41 00 42 00 00 00 from offset 0 gives
// "AB" and 6. Without a terminator inside the payload there is no result, which also covers an
// offset at or past the end.
std::optional<std::pair<std::string, std::size_t>> read_wide_string(
    std::span<const std::uint8_t> payload, std::size_t offset) {
  std::u16string units;
  for (std::size_t at = offset; at + 2 <= payload.size(); at += 2) {
    const auto unit = static_cast<char16_t>(payload[at] | (payload[at + 1] << 8));
    if (unit == 0) return std::pair{core::text::from_utf16(units), at + 2};
    units.push_back(unit);
  }
  return std::nullopt;
}

std::optional<DnsAnswer> decode_dns_answer(std::span<const std::uint8_t> payload) {
  auto name = read_wide_string(payload, 0);
  if (!name) return std::nullopt;
  const std::size_t fields = name->second;
  // QueryType (32 bits), QueryOptions (64 bits), QueryStatus (32 bits).
  if (payload.size() < fields || payload.size() - fields < 16) return std::nullopt;
  // QueryStatus follows 4 + 8 bytes of other fields. Anything but 0 means that the query failed,
  // and the answer is dropped.
  if (read_le32(payload, fields + 12) != 0) return std::nullopt;
  const auto results = read_wide_string(payload, fields + 16);
  if (!results) return std::nullopt;
  DnsAnswer answer{std::move(name->first), {}};
  // A view into results, which therefore has to outlive the loop.
  std::string_view rest = results->first;
  while (true) {
    const std::size_t semi = rest.find(';');
    // Pieces that are not addresses are skipped. Without a further semicolon substr takes all that
    // is left, so the last piece is handled before the loop ends.
    if (auto address = address_piece(core::text::trim(rest.substr(0, semi))))
      answer.addresses.push_back(std::move(*address));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  if (answer.name.empty() || answer.addresses.empty()) return std::nullopt;
  return answer;
}

void on_event_record(TrafficShared& shared, const EventRecord& record) {
  if (record.provider == kKernelNetworkProvider) {
    if (const auto event = decode_network_event(record.event_id, record.payload))
      record_network_event(shared, *event);
    return;
  }
  if (record.provider == kDnsClientProvider && record.event_id == kDnsQueryCompleted) {
    auto answer = decode_dns_answer(record.payload);
    if (!answer) return;
    const std::lock_guard lock(shared.answers_mutex);
    // Once the list is full, new answers are dropped until the next take_samples() empties it.
    if (shared.answers.size() < kMaxAnswers) shared.answers.push_back(std::move(*answer));
  }
}

void record_network_event(TrafficShared& shared, const NetworkEvent& event) {
  if (event.remote_address.is_loopback()) return;
  const ConnectionKey key{event.local_address, event.local_port, event.remote_address,
                          event.remote_port,   event.pid,        event.protocol};
  {
    // A known connection is counted in one lock hold.
    const std::lock_guard lock(shared.connections_mutex);
    if (const auto it = shared.connections.find(key); it != shared.connections.end()) {
      count(it->second, event);
      return;
    }
    // A full table turns away new connections only; known ones were counted above.
    if (shared.connections.size() >= kMaxConnections) return;
  }
  // The lookup runs outside the connections lock; a take meanwhile only empties the table.
  auto program = cached_program(shared, event.pid);
  const std::lock_guard lock(shared.connections_mutex);
  // The table may have changed between the two locks: another thread may have added the key, or a
  // take may have emptied it. try_emplace handles both and keeps counts that are already there.
  auto [it, created] = shared.connections.try_emplace(key);
  // Compares with > because the new entry is already included. Two threads can both pass the
  // earlier check with one place left; the second then goes over the limit and removes its own
  // entry.
  if (created && shared.connections.size() > kMaxConnections) {
    shared.connections.erase(it);
    return;
  }
  it->second.program = std::move(program);
  count(it->second, event);
}

std::optional<std::string> process_image_path(EtwApi& api, std::uint32_t pid) {
  // These two pids are answered without asking the system.
  if (pid == 0 || pid == 4) return std::nullopt;
  return api.image_path(pid);
}

core::backend::TrafficBatch take_samples(TrafficShared& shared) {
  std::unordered_map<ConnectionKey, ConnectionCounters, ConnectionKeyHash> taken;
  {
    const std::lock_guard lock(shared.connections_mutex);
    // Only the swap runs under the lock, so the text formatting below does not hold up the
    // consumer thread.
    taken.swap(shared.connections);
  }
  core::backend::TrafficBatch batch;
  {
    const std::lock_guard lock(shared.answers_mutex);
    batch.dns.swap(shared.answers);
  }
  // All samples of a batch carry the time of the take, not that of their events.
  const auto now = shared.system->utc_now();
  batch.samples.reserve(taken.size());
  for (auto& [key, c] : taken) {
    core::backend::TrafficSample s;
    s.time = now;
    s.pid = key.pid;
    s.program = std::move(c.program);
    s.protocol = key.protocol;
    s.local_address = key.local_address.text();
    s.local_port = key.local_port;
    s.remote_address = key.remote_address.text();
    s.remote_port = key.remote_port;
    s.sent = c.sent;
    s.received = c.received;
    s.opened = c.opened;
    s.accepted = c.accepted;
    batch.samples.push_back(std::move(s));
  }
  return batch;
}

}  // namespace kesp::windows::traffic
