#pragma once

// Where a raised alert goes besides the engine's alert list.

#include <memory>
#include <vector>

#include "core/model/alert.hpp"

namespace kesp::core::backend {

class AlertSink {
 public:
  virtual ~AlertSink() = default;

  // Receives each alert once. Cannot fail from the engine's view: a sink handles its own errors.
  virtual void alert(const model::Alert& alert) = 0;
};

// Passes each alert to every sink, in list order.
class AlertFanout final : public AlertSink {
 public:
  AlertFanout() = default;
  explicit AlertFanout(std::vector<std::unique_ptr<AlertSink>> sinks) : sinks_(std::move(sinks)) {}

  void alert(const model::Alert& alert) override;

 private:
  std::vector<std::unique_ptr<AlertSink>> sinks_;
};

}  // namespace kesp::core::backend
