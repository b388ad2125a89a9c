#pragma once

// EtwTraffic: the traffic source over one trace session and its consumer thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/api/error.hpp"
#include "core/backend/traffic_source.hpp"
#include "windows/traffic/etw_api.hpp"
#include "windows/traffic/trace_events.hpp"
#include "windows/traffic/traffic.hpp"

namespace kesp::windows::traffic {

inline constexpr std::string_view kNotStarted = "the network monitor is not started";
inline constexpr std::string_view kTurnedOff = "the network monitor is turned off";
inline constexpr std::string_view kOpenFailed = "cannot read the network trace (OpenTraceW failed)";
inline constexpr std::string_view kSessionEnded = "the network trace session ended";
inline constexpr std::string_view kOpenFailedWarning = "network monitor: OpenTraceW failed";
inline constexpr std::uint64_t kKernelNetworkKeywords = 0x30;  // IPv4 | IPv6
inline constexpr std::uint64_t kAllKeywords = ~std::uint64_t{0};

// Stops the session of that name if one exists; the outcome is ignored.
void stop_session(EtwApi& api, const Session& session);

// How the consumer thread has ended, as far as the owner needs to know.
enum class ConsumerEnd : std::uint8_t { Running, OpenFailed, SessionEnded, Stopped };

struct ConsumerState {
  std::atomic<bool> stopping{false};  // set by the owner before it stops the session
  std::atomic<ConsumerEnd> end{ConsumerEnd::Running};
};

// The consumer thread's body: opens the session's real-time trace and processes it until the
// session stops.
void consumer_thread(const std::shared_ptr<TrafficShared>& shared, const Session& session,
                     ConsumerState& state, const WarningFn& warn);

// The consumer thread's join handle. Dropping it stops the session by name, then waits for the
// thread; how the thread ended is discarded.
class Collector {
 public:
  Collector(std::shared_ptr<EtwApi> api, Session session, std::shared_ptr<ConsumerState> state,
            std::thread thread);
  Collector(Collector&&) noexcept = default;
  Collector& operator=(Collector&&) = delete;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  ~Collector();

  [[nodiscard]] ConsumerEnd end() const { return state_->end.load(); }

 private:
  std::shared_ptr<EtwApi> api_;
  Session session_;
  std::shared_ptr<ConsumerState> state_;
  std::thread thread_;
};

// The traffic source; used from one thread at a time.
class EtwTraffic final : public core::backend::TrafficSource {
 public:
  EtwTraffic(std::shared_ptr<EtwApi> api, const Session& session, WarningFn warn);
  ~EtwTraffic() override;
  EtwTraffic(const EtwTraffic&) = delete;
  EtwTraffic& operator=(const EtwTraffic&) = delete;

  // Unavailable, with the consumer's reason, once the consumer ended without a stop from us.
  [[nodiscard]] core::backend::SourceStatus status() override;
  [[nodiscard]] core::backend::TrafficBatch take_samples() override;
  [[nodiscard]] core::Status set_enabled(bool on) override;

 private:
  core::Status start();
  core::Status fail(core::api::KespError error);

  std::shared_ptr<EtwApi> api_;
  Session session_;
  WarningFn warn_;
  std::shared_ptr<TrafficShared> shared_;
  std::optional<Collector> collector_;
  std::optional<std::string> reason_{std::string(kNotStarted)};
  bool running_ = false;
};

}  // namespace kesp::windows::traffic
