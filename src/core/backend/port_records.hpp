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
using model::BlockEventsStatus;

// Traffic samples and DNS answers are records of the model (their JSON forms are params).
using model::DnsAnswer;
using model::TrafficSample;

// Everything a traffic source collected since the previous take.
struct TrafficBatch {
  std::vector<TrafficSample> samples;
  std::vector<DnsAnswer> dns;
};

// One connection that the firewall blocked.
using model::BlockedConnection;

}  // namespace kesp::core::backend
