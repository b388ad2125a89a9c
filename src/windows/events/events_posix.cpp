#include <memory>
#include <string>

#include "windows/events/events.hpp"

namespace kesp::windows::events {

// The Windows source keeps its copy of the warning function.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::unique_ptr<core::backend::BlockEventSource> open_system_block_events(WarningFn /*warn*/) {
  return std::make_unique<core::backend::UnavailableEvents>(
      std::string("blocked-connection events are not available on this system"));
}

}  // namespace kesp::windows::events
