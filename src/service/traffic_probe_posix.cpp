#include "service/traffic_probe.hpp"

namespace kesp::service {

// This platform has no kernel trace session to listen to.
core::Status run_traffic_probe(const TrafficProbe&) {
  return core::err(core::api::ErrorCode::Unsupported,
                   "traffic-probe needs the Windows kernel trace session \"kesp-traffic\", which "
                   "this platform does not have");
}

}  // namespace kesp::service
