#pragma once

// What the consumer thread does with each trace record: decoding Kernel-Network and DNS-Client
// payloads, counting traffic per connection, and handing the counts out at each take.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/backend/port_records.hpp"
#include "core/model/rule.hpp"
#include "windows/traffic/etw_api.hpp"
#include "windows/traffic/traffic.hpp"

namespace kesp::windows::traffic {

inline constexpr std::size_t kMaxAnswers = 10'000;
inline constexpr std::size_t kMaxConnections = 100'000;
inline constexpr std::size_t kImageCachePruneAbove = 4'096;
inline constexpr std::chrono::seconds kImageCacheFresh{600};
inline constexpr std::uint16_t kDnsQueryCompleted = 3008;

// An IPv4 address in the first four bytes, or an IPv6 address.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  bool v6 = false;

  [[nodiscard]] static IpAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                                      std::uint8_t d) {
    return IpAddress{{a, b, c, d}, false};
  }
  [[nodiscard]] bool is_loopback() const;
  // Dotted quad, or the RFC 5952 form.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct ConnectionKey {
  IpAddress local_address;
  std::uint16_t local_port = 0;
  IpAddress remote_address;
  std::uint16_t remote_port = 0;
  std::uint32_t pid = 0;
  core::model::Protocol protocol = core::model::Protocol::tcp();

  friend bool operator==(const ConnectionKey&, const ConnectionKey&) = default;
};

struct ConnectionKeyHash {
  std::size_t operator()(const ConnectionKey& key) const noexcept;
};

struct ConnectionCounters {
  std::optional<std::string> program;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint32_t opened = 0;
  std::uint32_t accepted = 0;
};

struct ImageCacheEntry {
  std::optional<std::string> program;
  std::chrono::steady_clock::time_point looked_up;
};

enum class EventKind : std::uint8_t { Send, Receive, Connect, Accept };

// One decoded Kernel-Network event; saddr/sport are the local side for every kind.
struct NetworkEvent {
  IpAddress local_address;
  std::uint16_t local_port = 0;
  IpAddress remote_address;
  std::uint16_t remote_port = 0;
  std::uint32_t pid = 0;
  std::uint32_t size = 0;
  core::model::Protocol protocol = core::model::Protocol::tcp();
  EventKind kind = EventKind::Send;

  friend bool operator==(const NetworkEvent&, const NetworkEvent&) = default;
};

// One trace record as the callback sees it: provider, event id and payload (UserData).
struct EventRecord {
  Guid provider;
  std::uint16_t event_id = 0;
  std::span<const std::uint8_t> payload;
};

// The state the consumer thread fills and the owner takes; three parts, each behind its own
// lock, never two held at once. `system` answers the image path lookups and the clocks.
struct TrafficShared {
  explicit TrafficShared(std::shared_ptr<EtwApi> api) : system(std::move(api)) {}

  const std::shared_ptr<EtwApi> system;

  std::mutex answers_mutex;
  std::vector<core::backend::DnsAnswer> answers;

  std::mutex connections_mutex;
  std::unordered_map<ConnectionKey, ConnectionCounters, ConnectionKeyHash> connections;

  std::mutex image_mutex;
  std::unordered_map<std::uint32_t, ImageCacheEntry> image_cache;
};

// The record callback: Kernel-Network events are counted, DNS-Client 3008 answers collected
// (at most kMaxAnswers pending), everything else ignored.
void on_event_record(TrafficShared& shared, const EventRecord& record);

// The event of a Kernel-Network id and payload; none for other ids and short payloads.
[[nodiscard]] std::optional<NetworkEvent> decode_network_event(
    std::uint16_t event_id, std::span<const std::uint8_t> payload);

// The answer of a DNS-Client 3008 payload; none for a failed query, a missing field, an empty
// name or results without an address.
[[nodiscard]] std::optional<core::backend::DnsAnswer> decode_dns_answer(
    std::span<const std::uint8_t> payload);

// The UTF-16 text from `offset` up to the first zero unit and the offset just past that unit;
// none when no zero unit comes before the end.
[[nodiscard]] std::optional<std::pair<std::string, std::size_t>> read_wide_string(
    std::span<const std::uint8_t> payload, std::size_t offset);

// Counts one event under its connection key; loopback remotes are ignored, new keys past
// kMaxConnections dropped, and a new key's program looked up through the image cache.
void record_network_event(TrafficShared& shared, const NetworkEvent& event);

// The full image path of a process; none for the idle and System processes (0 and 4).
[[nodiscard]] std::optional<std::string> process_image_path(EtwApi& api, std::uint32_t pid);

// Takes and resets the connection table and the answer list; one UTC time for all samples.
[[nodiscard]] core::backend::TrafficBatch take_samples(TrafficShared& shared);

}  // namespace kesp::windows::traffic
