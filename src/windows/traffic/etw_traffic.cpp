/*
 * Runs the network monitor: starts an ETW session, enables the kernel network and DNS client
 * providers on it, and reads it on a consumer thread that fills the shared tables take_samples()
 * empties. Collector owns that thread, and dropping it ends the session and waits for the thread.
 * ConsumerState is the link between the two sides: the owner sets stopping, the thread sets end,
 * and status() and start() read end to notice a consumer that is gone.
 */
#include "windows/traffic/etw_traffic.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "core/os/thread_name.hpp"
#include "core/text/format.hpp"

namespace kesp::windows::traffic {

namespace {

using core::api::ErrorCode;
using core::api::KespError;

constexpr std::string_view kAccessDeniedEnding =
    ": access denied (the network monitor needs administrator rights; the kesp service has them)";

// Access denied becomes Unsupported with a hint about rights. Other codes become Internal, for
// example "cannot enable the network provider: Win32 error 87".
KespError win32_error(std::string_view what, std::uint32_t code) {
  if (code == kErrorAccessDenied)
    return KespError{ErrorCode::Unsupported, std::string(what) + std::string(kAccessDeniedEnding)};
  return KespError{ErrorCode::Internal, core::text::format("{}: Win32 error {}", what, code)};
}

}  // namespace

std::expected<std::thread, std::string> start_std_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    // Caught before std::exception, its base class, to give the system's text for the code.
    return std::unexpected(e.code().message());
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

void stop_session(EtwApi& api, const Session& session) { (void)api.stop_trace(session); }

void consumer_thread(const std::shared_ptr<TrafficShared>& shared, const Session& session,
                     ConsumerState& state, const WarningFn& warn) {
  core::os::name_current_thread("kesp-traffic");
  EtwApi& api = *shared->system;
  const auto trace = api.open_trace(session, *shared);
  if (!trace) {
    state.end.store(ConsumerEnd::OpenFailed);
    if (warn) warn(kOpenFailedWarning);
    return;
  }
  // Blocks for as long as the session runs; the records arrive on this thread through the
  // callback, with *shared as context.
  api.process_trace(*trace);
  // ProcessTrace returns when the session stops; unless we stopped it, someone else did.
  state.end.store(state.stopping.load() ? ConsumerEnd::Stopped : ConsumerEnd::SessionEnded);
  api.close_trace(*trace);
}

Collector::Collector(std::shared_ptr<EtwApi> api, Session session,
                     std::shared_ptr<ConsumerState> state, std::thread thread)
    : api_(std::move(api)),
      session_(session),
      state_(std::move(state)),
      thread_(std::move(thread)) {}

// The order matters. stopping is set first so that the thread records Stopped rather than
// SessionEnded, and the session is stopped before the join because only that makes ProcessTrace
// return. A moved-from Collector has no joinable thread and must leave the session to its new
// owner.
Collector::~Collector() {
  if (!thread_.joinable()) return;
  state_->stopping.store(true);
  stop_session(*api_, session_);
  thread_.join();
}

EtwTraffic::EtwTraffic(std::shared_ptr<EtwApi> api, const Session& session, WarningFn warn)
    : api_(std::move(api)),
      session_(session),
      warn_(std::move(warn)),
      shared_(std::make_shared<TrafficShared>(api_)) {}

EtwTraffic::~EtwTraffic() = default;

core::backend::SourceStatus EtwTraffic::status() {
  if (running_ && collector_) {
    switch (collector_->end()) {
      case ConsumerEnd::OpenFailed:
        return {false, std::string(kOpenFailed)};
      case ConsumerEnd::SessionEnded:
        return {false, std::string(kSessionEnded)};
      case ConsumerEnd::Running:
      case ConsumerEnd::Stopped:
        break;
    }
  }
  return {running_, reason_};
}

core::backend::TrafficBatch EtwTraffic::take_samples() {
  // A consumer that ended by itself keeps its collector, so what it gathered can still be taken.
  if (!collector_) return {};
  return traffic::take_samples(*shared_);
}

core::Status EtwTraffic::set_enabled(bool on) {
  if (on) return start();
  // Joins the consumer first, so nothing can be added after the tables are emptied below, and old
  // counts do not show up when the monitor is turned on again.
  collector_.reset();
  reason_ = std::string(kTurnedOff);
  running_ = false;
  (void)traffic::take_samples(*shared_);
  return {};
}

core::Status EtwTraffic::fail(KespError error) {
  reason_ = error.message;
  running_ = false;
  collector_.reset();
  return core::err(std::move(error));
}

core::Status EtwTraffic::start() {
  if (collector_) {
    if (collector_->end() == ConsumerEnd::Running) return {};
    // The consumer is gone: start afresh rather than report a dead monitor as running.
    collector_.reset();
    running_ = false;
  }
  // A session of this name left over from an earlier run would make the start fail.
  stop_session(*api_, session_);
  const auto handle = api_->start_trace(session_);
  if (!handle) return fail(win32_error("cannot start the ETW session", handle.error()));

  std::uint32_t enabled = api_->enable_provider(*handle, kKernelNetworkProvider,
                                                kTraceLevelInformation, kKernelNetworkKeywords, 0);
  // The second provider is tried only after the first succeeded, so enabled holds the code of the
  // call that failed.
  if (enabled == 0) {
    enabled =
        api_->enable_provider(*handle, kDnsClientProvider, kTraceLevelInformation, kAllKeywords, 0);
  }
  if (enabled != 0) {
    // The session is already running here and no Collector owns it yet, so it has to be stopped by
    // hand.
    stop_session(*api_, session_);
    return fail(win32_error("cannot enable the network provider", enabled));
  }

  // New for each start, so that the end of an earlier consumer is not taken for this one's.
  auto state = std::make_shared<ConsumerState>();
  // The thread gets its own copies and shared pointers and does not refer to the EtwTraffic
  // object.
  auto thread = api_->start_thread([shared = shared_, session = session_, state,
                                    warn = warn_]() noexcept {
    try {
      consumer_thread(shared, session, *state, warn);
    } catch (...) {
      // Nothing crosses the thread's entry; the stop discards how it ended.
      state->end.store(state->stopping.load() ? ConsumerEnd::Stopped : ConsumerEnd::SessionEnded);
    }
  });
  if (!thread) {
    // No consumer will ever read the session: do not leave it running until the next start.
    stop_session(*api_, session_);
    return fail(KespError{ErrorCode::Internal, "cannot start the collector: " + thread.error()});
  }
  collector_.emplace(api_, session_, std::move(state), std::move(*thread));
  reason_.reset();
  running_ = true;
  return {};
}

}  // namespace kesp::windows::traffic
