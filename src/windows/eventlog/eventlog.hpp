#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/model/alert.hpp"

namespace kesp::windows::eventlog {

// "kesp {Kind}: {message} (object ObjectRef { kind: K, id: Some(\"I\") })", the kinds by their
// mixed-case names, as the Application log shows them.
[[nodiscard]] std::string alert_event_text(const core::model::Alert& alert);

// The Application-log event source "kesp" (here: the system log under the name "kesp").
class EventSource {
 public:
  // Never fails: a source that cannot be registered writes nothing.
  [[nodiscard]] static EventSource register_source();
  EventSource() = default;
  ~EventSource();  // NOLINT(performance-trivially-destructible): Windows deregisters here
  EventSource(EventSource&&) noexcept;
  EventSource& operator=(EventSource&&) noexcept;

  bool registered() const { return handle_ != nullptr; }
  // One warning event, id 1000, category 0; failures are ignored.
  void report_warning(std::string_view text) const;
  // One error event, id 1000, category 0; failures are ignored.
  void report_error(std::string_view text) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace kesp::windows::eventlog
