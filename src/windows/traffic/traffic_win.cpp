// The trace session through the ETW controller and consumer calls.

// clang-format off
#include <windows.h>
#include <evntrace.h>
#include <evntcons.h>
// clang-format on

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

#include "core/text/utf8.hpp"
#include "windows/traffic/etw_api.hpp"
#include "windows/traffic/etw_traffic.hpp"
#include "windows/traffic/trace_events.hpp"
#include "windows/traffic/traffic.hpp"

namespace kesp::windows::traffic {

namespace {

// The structure plus room for the session name, which the system writes at LoggerNameOffset.
constexpr std::size_t kPropertiesSize = 248;
// Pins the layout: 120 bytes of structure plus 128 for the name make 248, and 128 bytes hold 64
// wide characters, the terminator included.
static_assert(sizeof(EVENT_TRACE_PROPERTIES) == 120);
static_assert(sizeof(EVENT_TRACE_PROPERTIES) + 128 == kPropertiesSize);
constexpr DWORD kImagePathUnits = 1024;

GUID to_guid(const Guid& g) {
  GUID out{};
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  std::memcpy(out.Data4, g.data4.data(), 8);
  return out;
}

Guid from_guid(const GUID& g) {
  Guid out;
  out.data1 = g.Data1;
  out.data2 = g.Data2;
  out.data3 = g.Data3;
  std::memcpy(out.data4.data(), g.Data4, 8);
  return out;
}

// Start, stop and open all derive the name here, so they address the same session.
std::wstring wide_name(const Session& session) { return core::text::widen(session.name); }

// The zero-filled block that both the start and the stop take.
struct Properties {
  // A byte array alone has alignment 1, while the structure laid over it has 64-bit members.
  alignas(8) std::array<std::byte, kPropertiesSize> bytes{};

  explicit Properties(const Session& session) {
    EVENT_TRACE_PROPERTIES* p = get();
    // Counts the whole block, name room included, not just the structure.
    p->Wnode.BufferSize = static_cast<ULONG>(kPropertiesSize);
    p->Wnode.Guid = to_guid(session.guid);
    p->Wnode.ClientContext = 1;  // query-performance-counter time stamps
    p->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
    p->BufferSize = 64;  // KB
    p->LogFileMode = EVENT_TRACE_REAL_TIME_MODE;
    // Partly filled buffers are delivered after a second; without this, events on a quiet machine
    // would wait for a buffer to fill.
    p->FlushTimer = 1;  // second
    // Only the offset is set, since the system copies in the name passed to the call.
    p->LoggerNameOffset = static_cast<ULONG>(sizeof(EVENT_TRACE_PROPERTIES));
  }
  EVENT_TRACE_PROPERTIES* get() { return reinterpret_cast<EVENT_TRACE_PROPERTIES*>(bytes.data()); }
};

// Runs on the thread that is inside process_trace. UserContext is the pointer that open_trace
// stored in Context, and the record's memory is valid only until this returns.
void WINAPI record_callback(PEVENT_RECORD record) {
  auto* shared = static_cast<TrafficShared*>(record->UserContext);
  if (shared == nullptr) return;
  EventRecord portable;
  portable.provider = from_guid(record->EventHeader.ProviderId);
  portable.event_id = record->EventHeader.EventDescriptor.Id;
  if (record->UserData != nullptr)
    portable.payload = {static_cast<const std::uint8_t*>(record->UserData), record->UserDataLength};
  on_event_record(*shared, portable);
}

class WinEtwApi final : public EtwApi {
 public:
  // The zero handle makes the system find the session by name, so this also ends one left running
  // by an earlier process.
  std::uint32_t stop_trace(const Session& session) override {
    Properties props(session);
    const std::wstring name = wide_name(session);
    return ::ControlTraceW(0, name.c_str(), props.get(), EVENT_TRACE_CONTROL_STOP);
  }

  // Fails with ERROR_ALREADY_EXISTS while a session of this name is running, so a leftover has to
  // be stopped first.
  std::expected<std::uint64_t, std::uint32_t> start_trace(const Session& session) override {
    Properties props(session);
    const std::wstring name = wide_name(session);
    TRACEHANDLE handle = 0;
    const ULONG rc = ::StartTraceW(&handle, name.c_str(), props.get());
    if (rc != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(rc));
    return static_cast<std::uint64_t>(handle);
  }

  // An event passes if it shares a bit with match_any and has all bits of match_all: 0x30 with 0
  // lets through keywords containing 0x10 or 0x20. The zero timeout returns without waiting for
  // the provider.
  std::uint32_t enable_provider(std::uint64_t session_handle, const Guid& provider,
                                std::uint8_t level, std::uint64_t match_any,
                                std::uint64_t match_all) override {
    const GUID id = to_guid(provider);
    return ::EnableTraceEx2(static_cast<TRACEHANDLE>(session_handle), &id,
                            EVENT_CONTROL_CODE_ENABLE_PROVIDER, level, match_any, match_all, 0,
                            nullptr);
  }

  // The address of shared goes to the callback, so shared must stay alive until process_trace has
  // returned.
  std::optional<std::uint64_t> open_trace(const Session& session, TrafficShared& shared) override {
    std::wstring name = wide_name(session);
    EVENT_TRACE_LOGFILEW logfile{};
    logfile.LoggerName = name.data();
    // Reads from the live session rather than a log file, and selects EventRecordCallback over the
    // older EventCallback form.
    logfile.ProcessTraceMode = PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD;
    logfile.EventRecordCallback = &record_callback;
    logfile.Context = &shared;
    const TRACEHANDLE handle = ::OpenTraceW(&logfile);
    if (handle == INVALID_PROCESSTRACE_HANDLE) return std::nullopt;
    return static_cast<std::uint64_t>(handle);
  }

  // Blocks while it delivers events to record_callback, until the trace is closed or the session
  // stops, so it needs a thread of its own.
  void process_trace(std::uint64_t trace) override {
    TRACEHANDLE handle = static_cast<TRACEHANDLE>(trace);
    (void)::ProcessTrace(&handle, 1, nullptr, nullptr);
  }

  // Makes a blocked process_trace finish, but callbacks may still run for buffered events after
  // this returns.
  void close_trace(std::uint64_t trace) override {
    (void)::CloseTrace(static_cast<TRACEHANDLE>(trace));
  }

  std::optional<std::string> image_path(std::uint32_t pid) override {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return std::nullopt;
    std::array<wchar_t, kImagePathUnits> buffer{};
    // In: the capacity in characters. Out: the length without the terminator, which is why the
    // view below needs no search for the end.
    DWORD size = kImagePathUnits;
    const BOOL ok = ::QueryFullProcessImageNameW(process, 0, buffer.data(), &size);
    ::CloseHandle(process);
    if (ok == FALSE) return std::nullopt;
    return core::text::narrow(std::wstring_view(buffer.data(), size));
  }

  std::chrono::steady_clock::time_point monotonic_now() override {
    return std::chrono::steady_clock::now();
  }

  core::time::Timestamp utc_now() override {
    FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    // 100 ns ticks since 1601-01-01.
    const std::uint64_t ticks = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;
    // A time before 1970 wraps in the unsigned subtraction and becomes negative in the cast.
    const auto since_unix = static_cast<std::int64_t>(ticks - kUnixEpochTicks);
    const std::int64_t seconds = since_unix / 10'000'000;
    const std::int64_t rest = since_unix % 10'000'000;
    // Division truncates toward zero, but the nanoseconds must not be negative, so a second is
    // borrowed: -5 ticks give second -1 and 999,999,500 ns.
    if (rest < 0) {
      return core::time::Timestamp::from_unix(
          seconds - 1, static_cast<std::uint32_t>((rest + 10'000'000) * 100));
    }
    return core::time::Timestamp::from_unix(seconds, static_cast<std::uint32_t>(rest * 100));
  }

  std::expected<std::thread, std::string> start_thread(std::function<void()> body) override {
    return start_std_thread(std::move(body));
  }
};

}  // namespace

std::shared_ptr<EtwApi> system_etw_api() { return std::make_shared<WinEtwApi>(); }

std::unique_ptr<core::backend::TrafficSource> open_system_traffic(const Session& session,
                                                                  WarningFn warn) {
  return std::make_unique<EtwTraffic>(system_etw_api(), session, std::move(warn));
}

}  // namespace kesp::windows::traffic
