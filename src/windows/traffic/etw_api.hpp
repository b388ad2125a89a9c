#pragma once

// The Win32 calls the trace session makes, as a plain C++ interface: the ETW controller and
// consumer calls, the image path of a process, the clocks and the thread start. The Win32 glue
// implements it on Windows; tests implement it with fakes. Every call may come from the owner's
// thread and from the consumer thread at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/time/timestamp.hpp"
#include "windows/traffic/traffic.hpp"

namespace kesp::windows::traffic {

struct TrafficShared;

inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint8_t kTraceLevelInformation = 4;

class EtwApi {
 public:
  virtual ~EtwApi() = default;

  // ControlTraceW without a handle, by the session's name, with EVENT_TRACE_CONTROL_STOP; the
  // Win32 result.
  virtual std::uint32_t stop_trace(const Session& session) = 0;
  // StartTraceW: the session handle, or the Win32 error code.
  virtual std::expected<std::uint64_t, std::uint32_t> start_trace(const Session& session) = 0;
  // EnableTraceEx2 with EVENT_CONTROL_CODE_ENABLE_PROVIDER, no time-out and no enable
  // parameters; the Win32 result.
  virtual std::uint32_t enable_provider(std::uint64_t session_handle, const Guid& provider,
                                        std::uint8_t level, std::uint64_t match_any,
                                        std::uint64_t match_all) = 0;
  // OpenTraceW of the real-time session with on_event_record as the record callback and
  // `shared` as its context; none for the invalid handle.
  virtual std::optional<std::uint64_t> open_trace(const Session& session,
                                                  TrafficShared& shared) = 0;
  // ProcessTrace of that one handle without time bounds: delivers the records until the session
  // stops.
  virtual void process_trace(std::uint64_t trace) = 0;
  virtual void close_trace(std::uint64_t trace) = 0;

  // OpenProcess and QueryFullProcessImageNameW (Win32 form); none when either fails.
  virtual std::optional<std::string> image_path(std::uint32_t pid) = 0;
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  // GetSystemTimePreciseAsFileTime.
  virtual core::time::Timestamp utc_now() = 0;
  // A new thread running `body`, or the system's text for why none could be started.
  virtual std::expected<std::thread, std::string> start_thread(std::function<void()> body) = 0;
};

// The Win32 implementation (defined in Windows builds only).
[[nodiscard]] std::shared_ptr<EtwApi> system_etw_api();

// start_thread as the standard library does it, shared by the real implementations.
[[nodiscard]] std::expected<std::thread, std::string> start_std_thread(std::function<void()> body);

}  // namespace kesp::windows::traffic
