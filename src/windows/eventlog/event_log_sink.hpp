#pragma once

#include "core/backend/alert_sink.hpp"
#include "windows/eventlog/eventlog.hpp"

namespace kesp::windows::eventlog {

// Writes every alert as a warning event (id 1000) to the Application log; without a registered
// source it writes nothing. The service puts it after its own log sink.
class EventLogSink final : public core::backend::AlertSink {
 public:
  explicit EventLogSink(EventSource source) : source_(std::move(source)) {}
  void alert(const core::model::Alert& alert) override {
    source_.report_warning(alert_event_text(alert));
  }
  bool registered() const { return source_.registered(); }

 private:
  EventSource source_;
};

// Registers the source "kesp"; a failed registration gives a sink that writes nothing.
[[nodiscard]] inline EventLogSink register_source() {
  return EventLogSink(EventSource::register_source());
}

}  // namespace kesp::windows::eventlog
