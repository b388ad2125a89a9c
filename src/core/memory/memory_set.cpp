/*
 * Builds the four in-memory ports, fills the system facts with development values, and hands each
 * port over together with a second handle on its state.
 */
#include "core/memory/memory_set.hpp"

namespace kesp::core::memory {

MemorySet build_memory_set(time::Timestamp now,
                           std::unique_ptr<backend::SystemInfo> signer_fallback) {
  MemorySet set;
  auto firewall = MemoryFirewall::seeded();
  // The handle is taken before the move, because the local pointer is null afterwards.
  set.firewall_state = firewall->state();
  set.firewall = std::move(firewall);

  auto events = std::make_unique<MemoryEvents>();
  set.events_state = events->state();
  set.events = std::move(events);

  auto traffic = std::make_unique<MemoryTraffic>();
  set.traffic_state = traffic->state();
  set.traffic = std::move(traffic);

  auto system =
      std::make_unique<DevSystemInfo>(now.plus_seconds(-3600), std::move(signer_fallback));
  system->set_signer(kDevSignedProgram, std::string(kDevSigner));
  system->set_services(kDevServicePid, {std::string(kDevService)});
  set.system_table = system->table();
  set.system = std::move(system);
  return set;
}

}  // namespace kesp::core::memory
