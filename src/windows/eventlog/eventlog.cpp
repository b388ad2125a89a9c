#include "windows/eventlog/eventlog.hpp"

#include <utility>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::windows::eventlog {

std::string alert_event_text(const core::model::Alert& alert) {
  // Alerts carry names other programs chose: their control characters are shown escaped, plain
  // text (backslashes of paths included) as it is.
  const std::string& m = alert.message;
  const bool escape = core::text::needs_escaping(m) || !core::text::is_valid_utf8(m);
  return core::text::format("kesp {}: {} (object {})", core::model::alert_kind_name(alert.kind),
                            escape ? core::text::escape_controls(m) : m,
                            core::model::object_debug_text(alert.object));
}

EventSource::EventSource(EventSource&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}

EventSource& EventSource::operator=(EventSource&& o) noexcept {
  std::swap(handle_, o.handle_);
  return *this;
}

}  // namespace kesp::windows::eventlog
