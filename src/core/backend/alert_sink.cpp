/*
 * Hands the alert to the sinks one after another, skipping null entries.
 */
#include "core/backend/alert_sink.hpp"

namespace kesp::core::backend {

void AlertFanout::alert(const model::Alert& alert) {
  for (const auto& sink : sinks_) {
    if (sink) sink->alert(alert);
  }
}

}  // namespace kesp::core::backend
