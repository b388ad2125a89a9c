#pragma once

// The engine's ports as the host builds them for the in-memory backend. The alert sink is the
// host's own log sink and is not part of the set.

#include <memory>

#include "core/backend/block_event_source.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/system_info.hpp"
#include "core/backend/traffic_source.hpp"
#include "core/memory/dev_system_info.hpp"
#include "core/memory/memory_firewall.hpp"
#include "core/memory/memory_sources.hpp"

namespace kesp::core::memory {

inline constexpr std::string_view kDevSignedProgram = "C:\\Tools\\curl.exe";
inline constexpr std::string_view kDevSigner = "Example Signer (development)";
inline constexpr std::uint32_t kDevServicePid = 4711;
inline constexpr std::string_view kDevService = "Dnscache";

struct MemorySet {
  std::unique_ptr<backend::FirewallBackend> firewall;
  std::unique_ptr<backend::BlockEventSource> events;
  std::unique_ptr<backend::TrafficSource> traffic;
  std::unique_ptr<backend::SystemInfo> system;
  // Second handles on the shared state, for the host and for tests.
  std::shared_ptr<MemoryFirewallState> firewall_state;
  std::shared_ptr<MemoryEventsState> events_state;
  std::shared_ptr<MemoryTrafficState> traffic_state;
  std::shared_ptr<DevSystemTable> system_table;
};

// A seeded firewall, new event and traffic sources, and system facts that boot an hour before
// `now` with one signed program and one service process. `signer_fallback` answers the signers
// the table lacks.
[[nodiscard]] MemorySet build_memory_set(time::Timestamp now,
                                         std::unique_ptr<backend::SystemInfo> signer_fallback);

}  // namespace kesp::core::memory
