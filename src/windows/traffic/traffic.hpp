#pragma once

// The network monitor's source on Windows: a real-time kernel trace session fed by the
// Kernel-Network and DNS-Client providers. The service and the traffic probe each run their own
// session, so probing never stops the service's monitor.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/backend/traffic_source.hpp"
#include "windows/misc/warning.hpp"

namespace kesp::windows::traffic {

using kesp::windows::WarningFn;
inline constexpr std::string_view kLogTarget = "kesp_windows::traffic";

// A GUID in its textual field order: {data1-data2-data3-data4[0..1]-data4[2..7]}.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

// One trace session: the name it is started, stopped and read by, and its fixed GUID.
struct Session {
  std::string_view name;
  Guid guid;
};

inline constexpr Session kServiceSession{
    "kesp-traffic", {0x5F0C3A1E, 0x8B47, 0x4D2A, {0x9E, 0x61, 0x7C, 0x2F, 0xD4, 0xA8, 0xB3, 0x10}}};
inline constexpr Session kProbeSession{
    "kesp-traffic-probe",
    {0x9B6E2D47, 0x3C81, 0x4F05, {0xA6, 0xD2, 0x1E, 0x7B, 0x48, 0xC0, 0xF9, 0x52}}};

// Microsoft-Windows-Kernel-Network and Microsoft-Windows-DNS-Client.
inline constexpr Guid kKernelNetworkProvider{
    0x7DD42A49, 0x5329, 0x4832, {0x8D, 0xFD, 0x43, 0xD9, 0x79, 0x15, 0x3A, 0x88}};
inline constexpr Guid kDnsClientProvider{
    0x1C95126E, 0x7EEA, 0x49A9, {0xA3, 0xFE, 0xA3, 0x78, 0xB0, 0x3D, 0xDB, 0x4D}};

// This system's traffic source over `session`, created stopped. Where no kernel trace exists it
// is a source that is never available.
[[nodiscard]] std::unique_ptr<core::backend::TrafficSource> open_system_traffic(
    const Session& session, WarningFn warn);

}  // namespace kesp::windows::traffic
