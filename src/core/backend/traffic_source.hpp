#pragma once

// Traffic samples and DNS answers for the network monitor.

#include "core/api/error.hpp"
#include "core/backend/port_records.hpp"

namespace kesp::core::backend {

class TrafficSource {
 public:
  virtual ~TrafficSource() = default;

  // Whether samples can be collected now, and why not.
  [[nodiscard]] virtual SourceStatus status() = 0;
  // Everything collected since the previous call; the source is left empty. Never fails.
  [[nodiscard]] virtual TrafficBatch take_samples() = 0;
  // Starts or stops collection.
  [[nodiscard]] virtual Status set_enabled(bool on) = 0;
};

}  // namespace kesp::core::backend
