// No kernel trace exists here: the source says so instead of pretending to collect.

#include <string>

#include "core/api/error.hpp"
#include "windows/traffic/traffic.hpp"

namespace kesp::windows::traffic {

namespace {

constexpr std::string_view kTrafficMissing = "the network monitor is not available on this system";

class UnavailableTraffic final : public core::backend::TrafficSource {
 public:
  core::backend::SourceStatus status() override {
    return core::backend::SourceStatus{false, std::string(kTrafficMissing)};
  }
  core::backend::TrafficBatch take_samples() override { return {}; }
  core::Status set_enabled(bool on) override {
    if (!on) return {};
    return core::err(core::api::ErrorCode::Unsupported, std::string(kTrafficMissing));
  }
};

}  // namespace

// The Windows source keeps its copy of the warning function.
std::unique_ptr<core::backend::TrafficSource> open_system_traffic(
    const Session& /*session*/,
    WarningFn /*warn*/) {  // NOLINT(performance-unnecessary-value-param)
  return std::make_unique<UnavailableTraffic>();
}

}  // namespace kesp::windows::traffic
