#pragma once

// The records that travel through the engine's ports: what a source can deliver now, traffic
// samples and DNS answers for the network monitor, and blocked connections.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/enums.hpp"
#include "core/model/rule.hpp"
#include "core/model/traffic.hpp"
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
struct BlockEventsStatus {
  bool available = false;
  std::optional<std::string> reason;

  friend bool operator==(const BlockEventsStatus&, const BlockEventsStatus&) = default;
};

// Traffic samples and DNS answers are records of the model (their JSON forms are params).
using model::DnsAnswer;
using model::TrafficSample;

// Everything a traffic source collected since the previous take.
struct TrafficBatch {
  std::vector<TrafficSample> samples;
  std::vector<DnsAnswer> dns;
};

// One connection that the firewall blocked.
struct BlockedConnection {
  time::Timestamp time;
  std::optional<time::Timestamp> first_time;
  std::uint32_t count = 0;
  std::optional<std::string> program;
  std::optional<std::uint32_t> pid;
  model::Direction direction = model::Direction::In;
  model::Protocol protocol;
  std::string local_address;
  std::optional<std::uint16_t> local_port;
  std::string remote_address;
  std::optional<std::uint16_t> remote_port;
  std::optional<uuid::Uuid> matched_wildcard_id;
  std::vector<std::string> lists;
  std::optional<std::string> learned;  // signer name when learning allowed the program
  std::optional<std::string> host;

  friend bool operator==(const BlockedConnection&, const BlockedConnection&) = default;
};

}  // namespace kesp::core::backend
