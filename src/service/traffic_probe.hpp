#pragma once

// `kesp-service traffic-probe`: listens to a traffic source for some seconds and prints one table
// of bytes and connections per program and endpoint pair, with the DNS names seen for the remote
// addresses. It changes no firewall and no stored state.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string_view>

#include "core/api/error.hpp"
#include "core/backend/traffic_source.hpp"
#include "service/command_line.hpp"

namespace kesp::service {

// Waits the given time; tests pass one that only counts.
using SleepFn = std::function<void(std::chrono::seconds)>;

// Rows printed at most; the summary still counts all of them.
inline constexpr std::size_t kProbeRowLimit = 40;

// Switches `source` on, takes its samples once a second for `seconds` passes (at least one),
// switches it off and writes the table to `out`. A source that cannot be switched on gives its
// error before anything is written. `session` is the trace session named in the listening line.
[[nodiscard]] core::Status traffic_probe(core::backend::TrafficSource& source,
                                         std::uint64_t seconds, std::string_view session,
                                         std::ostream& out, const SleepFn& sleep);

// The command's entry on this platform, writing to standard output; the caller prints an error.
[[nodiscard]] core::Status run_traffic_probe(const TrafficProbe& probe);

}  // namespace kesp::service
