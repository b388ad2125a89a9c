// The Win32 glue of the blocked-connection events: the calls of event_api.hpp over QueryDosDeviceW,
// the event-log subscription (wevtapi), the audit policy and the process token (advapi32).

// clang-format off
#include <windows.h>
#include <ntsecapi.h>
#include <winevt.h>
// clang-format on

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/os/error.hpp"
#include "core/text/utf8.hpp"
#include "windows/events/event_api.hpp"
#include "windows/events/events.hpp"

namespace kesp::windows::events {
namespace {

// Audit_ObjectAccess_FirewallConnection, "Filtering Platform Connection".
constexpr GUID kFirewallConnection = {
    0x0cce9226, 0x69ae, 0x11d9, {0xbe, 0xd3, 0x50, 0x50, 0x54, 0x50, 0x30, 0x30}};
// Counted in wchar_t units, as QueryDosDeviceW wants it, not in bytes. A mapping that does not fit
// makes that call return 0, so the drive is then reported like one without a device.
constexpr DWORD kDeviceUnits = 1024;
constexpr std::uint32_t kEFail = 0x80004005;

// The error of a call that just failed. The last error is cleared before each call, since not
// every implementation sets it (wine's EvtSubscribe leaves it as it was); a failure that left
// none is E_FAIL rather than a stale code or "the operation completed successfully".
std::uint32_t failure_code() {
  const DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? kEFail : static_cast<std::uint32_t>(code);
}

// The context is the pointer that subscribe gave to EvtSubscribe, so the SubscriptionContext must
// stay alive until the subscription is closed. The event handle belongs to the event log API and
// is valid only during this call; closing it here would be wrong.
DWORD WINAPI subscription_callback(EVT_SUBSCRIBE_NOTIFY_ACTION action, PVOID context,
                                   EVT_HANDLE event) {
  return on_event(static_cast<int>(action), static_cast<SubscriptionContext*>(context), event);
}

// The token must be open with TOKEN_ADJUST_PRIVILEGES. A lookup or adjust call that fails is named
// in the outcome with its code. With no call named, the code still matters: ERROR_SUCCESS means
// the privilege is on, ERROR_NOT_ALL_ASSIGNED (1300) that the account does not hold it.
PrivilegeOutcome adjust(HANDLE token) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  SetLastError(ERROR_SUCCESS);
  if (!LookupPrivilegeValueW(nullptr, L"SeSecurityPrivilege", &privileges.Privileges[0].Luid))
    return {PrivilegeCall::LookupPrivilegeValue, failure_code()};
  // The code is read even after a success below, so a leftover from the lookup must not be there
  // to be taken for the outcome.
  SetLastError(ERROR_SUCCESS);
  if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr))
    return {PrivilegeCall::AdjustPrivileges, failure_code()};
  // A success that could not enable the privilege leaves ERROR_NOT_ALL_ASSIGNED.
  return {std::nullopt, static_cast<std::uint32_t>(GetLastError())};
}

class Win32EventsApi final : public EventsApi {
 public:
  std::optional<std::u16string> query_dos_device(char letter) override {
    // The name is the bare drive, such as "C:", because QueryDosDeviceW takes no trailing
    // backslash.
    const wchar_t name[3] = {static_cast<wchar_t>(letter), L':', L'\0'};
    std::wstring buffer(kDeviceUnits, L'\0');
    const DWORD n = QueryDosDeviceW(name, buffer.data(), kDeviceUnits);
    if (n == 0) return std::nullopt;
    // The count n includes the terminating nulls, so they are part of the returned string: a
    // 23-character device path ends up as 25 units. The current mapping ends at the first null.
    // The cast holds because wchar_t is 16 bits wide on Windows.
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
  }

  std::expected<EvtHandle, std::uint32_t> subscribe(std::string_view channel,
                                                    std::string_view query,
                                                    SubscriptionContext* context) override {
    const std::wstring wide_channel = core::text::widen(channel);
    const std::wstring wide_query = core::text::widen(query);
    SetLastError(ERROR_SUCCESS);
    // A callback without a signal event selects push delivery, and with EvtSubscribeToFutureEvents
    // no event logged before this call is delivered.
    EVT_HANDLE h = EvtSubscribe(nullptr, nullptr, wide_channel.c_str(), wide_query.c_str(), nullptr,
                                context, subscription_callback, EvtSubscribeToFutureEvents);
    if (h == nullptr) return std::unexpected(failure_code());
    return h;
  }

  void close(EvtHandle subscription) override { EvtClose(subscription); }

  // Both bytes and used count bytes, not characters: a buffer of 256 char16_t is passed as 512,
  // and 100 characters with their terminator need 202.
  RenderOutcome render_xml(EvtHandle event, char16_t* buffer, std::uint32_t bytes) override {
    DWORD used = 0;
    DWORD properties = 0;
    RenderOutcome out;
    SetLastError(ERROR_SUCCESS);
    out.ok = EvtRender(nullptr, event, EvtRenderEventXml, bytes, buffer, &used, &properties) != 0;
    if (!out.ok) out.error = failure_code();
    // Copied on failure too: with ERROR_INSUFFICIENT_BUFFER it holds the size needed, which lets
    // the caller grow the buffer and render again.
    out.used = used;
    return out;
  }

  std::expected<std::uint32_t, std::uint32_t> query_policy() override {
    PAUDIT_POLICY_INFORMATION info = nullptr;
    SetLastError(ERROR_SUCCESS);
    if (!AuditQuerySystemPolicy(&kFirewallConnection, 1, &info))
      return std::unexpected(failure_code());
    // Guards the read below against a success that gave no array.
    if (info == nullptr) return std::unexpected(static_cast<std::uint32_t>(ERROR_INVALID_DATA));
    // Copied out first, as AuditFree releases the memory that info points to.
    const std::uint32_t bits = info->AuditingInformation;
    AuditFree(info);
    return bits;
  }

  // The value is a set of POLICY_AUDIT_EVENT flags: 1 for success, 2 for failure, 3 for both.
  // Turning auditing off takes POLICY_AUDIT_EVENT_NONE (4), since 0 means leave unchanged.
  std::expected<void, std::uint32_t> set_policy(std::uint32_t auditing_information) override {
    AUDIT_POLICY_INFORMATION info{};
    info.AuditSubCategoryGuid = kFirewallConnection;
    info.AuditingInformation = auditing_information;
    SetLastError(ERROR_SUCCESS);
    if (!AuditSetSystemPolicy(&info, 1)) return std::unexpected(failure_code());
    return {};
  }

  // The change is made to the process token, so it holds for the whole process and lasts after the
  // handle is closed.
  PrivilegeOutcome enable_security_privilege() override {
    HANDLE token = nullptr;
    SetLastError(ERROR_SUCCESS);
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
      return {PrivilegeCall::OpenProcessToken, failure_code()};
    // The outcome already carries its error code, so CloseHandle may overwrite the last error
    // without harm.
    const PrivilegeOutcome out = adjust(token);
    CloseHandle(token);
    return out;
  }

  std::string system_message(std::uint32_t code) override {
    return core::os::system_message(code, " \t\r\n");
  }

  // Only differences between two of these values mean anything; they do not follow changes of the
  // system clock and cannot be compared with utc_now.
  std::chrono::nanoseconds monotonic_now() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }

  core::time::Timestamp utc_now() override { return core::time::Timestamp::now(); }
};

}  // namespace

std::shared_ptr<EventsApi> system_events_api() { return std::make_shared<Win32EventsApi>(); }

// A subscription that fails still gives a source, whose status() tells the reason, as the tests
// expect.
std::unique_ptr<core::backend::BlockEventSource> open_system_block_events(WarningFn warn) {
  return SecurityLogEvents::subscribe(system_events_api(), std::move(warn));
}

}  // namespace kesp::windows::events
