#pragma once

// The records that travel through the engine's ports: what a source can deliver now, traffic
// samples and DNS answers for the network monitor, and blocked connections.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/blocked.hpp"
#include "core/model/enums.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::backend {

// Whether a source can deliver now and, when not, why (or a warning).
struct SourceStatus {
  bool available = false;
  std::optional<std::string> reason;

  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

// The block-event source's status; the API reports it unchanged.
using model::BlockEventsStatus;

// One connection's traffic over one interval.
struct TrafficSample {
  time::Timestamp time;
  std::uint32_t pid = 0;
  std::optional<std::string> program;  // full image path
  model::Protocol protocol;
  std::string local_address;
  std::uint16_t local_port = 0;
  std::string remote_address;
  std::uint16_t remote_port = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint32_t opened = 0;    // outgoing connection set-ups
  std::uint32_t accepted = 0;  // accepted connections

  friend bool operator==(const TrafficSample&, const TrafficSample&) = default;
};

// One answered DNS query.
struct DnsAnswer {
  std::string name;  // as queried
  std::vector<std::string> addresses;

  friend bool operator==(const DnsAnswer&, const DnsAnswer&) = default;
};

// Everything a traffic source collected since the previous take.
struct TrafficBatch {
  std::vector<TrafficSample> samples;
  std::vector<DnsAnswer> dns;
};

// One connection that the firewall blocked.
using model::BlockedConnection;

}  // namespace kesp::core::backend
