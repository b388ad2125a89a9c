// Without Windows Defender Firewall the backend runs against the simulated system firewall.

#include "windows/firewall/sim_firewall.hpp"
#include "windows/firewall/windows_firewall.hpp"

namespace kesp::windows::firewall {

Result<std::unique_ptr<core::backend::FirewallBackend>> open_system_firewall(WarningFn warn) {
  auto runtime = std::make_shared<sim::SimRuntime>(sim::open_file_store(sim::default_store_path()));
  auto fw = WindowsFirewall::open(std::move(runtime), std::move(warn));
  if (!fw) return core::err(std::move(fw.error()));
  return std::unique_ptr<core::backend::FirewallBackend>(std::move(*fw));
}

}  // namespace kesp::windows::firewall
