#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "service/traffic_probe.hpp"
#include "windows/traffic/traffic.hpp"

namespace kesp::service {

core::Status run_traffic_probe(const TrafficProbe& probe) {
  namespace traffic = kesp::windows::traffic;
  // The probe runs without logging; the source's warnings go to the console beside the table.
  auto source = traffic::open_system_traffic(traffic::kProbeSession, [](std::string_view message) {
    std::fputs(("warning: " + std::string(message) + "\n").c_str(), stderr);
  });
  if (!source)
    return core::err(core::api::ErrorCode::Internal, "cannot create the network trace source");
  // The table holds UTF-8 (the listening line's ellipsis, program paths).
  ::SetConsoleOutputCP(CP_UTF8);
  return traffic_probe(*source, probe.seconds, traffic::kProbeSession.name, std::cout,
                       [](std::chrono::seconds s) { std::this_thread::sleep_for(s); });
}

}  // namespace kesp::service
