#include "windows/eventlog/eventlog.hpp"

#include <utility>

#include "core/text/format.hpp"

namespace kesp::windows::eventlog {

std::string alert_event_text(const core::model::Alert& alert) {
  return core::text::format("kesp {}: {} (object {})", core::model::alert_kind_name(alert.kind),
                            alert.message, core::model::object_debug_text(alert.object));
}

EventSource::EventSource(EventSource&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}

EventSource& EventSource::operator=(EventSource&& o) noexcept {
  std::swap(handle_, o.handle_);
  return *this;
}

}  // namespace kesp::windows::eventlog
