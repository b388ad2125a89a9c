#pragma once

// The Win32 calls behind the blocked-connection events and the failure-audit policy, as a plain
// C++ interface: the Win32 glue implements it on Windows, tests implement it with fakes. Texts
// are UTF-8 except where the call hands over raw UTF-16; errors are GetLastError codes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/timestamp.hpp"

namespace kesp::windows::events {

// Win32 error codes the logic tells apart.
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
inline constexpr std::uint32_t kErrorNotAllAssigned = 1300;

// EVT_SUBSCRIBE_NOTIFY_ACTION.
inline constexpr int kActionError = 0;
inline constexpr int kActionDeliver = 1;

// AUDIT_POLICY_INFORMATION::AuditingInformation bits.
inline constexpr std::uint32_t kAuditSuccess = 1;
inline constexpr std::uint32_t kAuditFailure = 2;
inline constexpr std::uint32_t kAuditNone = 4;

// An EVT_HANDLE (a subscription or an event), opaque here.
using EvtHandle = void*;

class SubscriptionContext;

// EvtRender's outcome: on failure `error` holds GetLastError; `used` is the BufferUsed byte count
// (the size needed when the error is ERROR_INSUFFICIENT_BUFFER).
struct RenderOutcome {
  bool ok = false;
  std::uint32_t error = 0;
  std::uint32_t used = 0;
};

// The three calls that enable SeSecurityPrivilege; the token is closed on every path.
enum class PrivilegeCall : std::uint8_t {
  OpenProcessToken,
  LookupPrivilegeValue,
  AdjustPrivileges
};
struct PrivilegeOutcome {
  std::optional<PrivilegeCall> failed;  // the call that failed, none when all three succeeded
  // The failed call's error; after success, GetLastError as AdjustTokenPrivileges left it.
  std::uint32_t error = 0;
};

class EventsApi {
 public:
  virtual ~EventsApi() = default;

  // QueryDosDeviceW for "X:" into 1,024 UTF-16 units: the units it stored, none on failure.
  virtual std::optional<std::u16string> query_dos_device(char letter) = 0;

  // EvtSubscribe on the local computer: no signal event, no bookmark, future events only, the
  // callback `on_event` with `context`. Gives the subscription or the error.
  virtual std::expected<EvtHandle, std::uint32_t> subscribe(std::string_view channel,
                                                            std::string_view query,
                                                            SubscriptionContext* context) = 0;
  // EvtClose; once it returns no callback runs on the subscription's context.
  virtual void close(EvtHandle subscription) = 0;
  // EvtRender of `event` with EvtRenderEventXml into `buffer` of `bytes` bytes (null and 0 to
  // learn the size). Called on the subscription's threads.
  virtual RenderOutcome render_xml(EvtHandle event, char16_t* buffer, std::uint32_t bytes) = 0;

  // AuditQuerySystemPolicy for "Filtering Platform Connection": its AuditingInformation (the
  // block freed with AuditFree), or the error; a success without a block counts as a failure.
  virtual std::expected<std::uint32_t, std::uint32_t> query_policy() = 0;
  // AuditSetSystemPolicy for the subcategory (zero category GUID) with `auditing_information`.
  virtual std::expected<void, std::uint32_t> set_policy(std::uint32_t auditing_information) = 0;
  // OpenProcessToken, LookupPrivilegeValueW("SeSecurityPrivilege") and AdjustTokenPrivileges.
  virtual PrivilegeOutcome enable_security_privilege() = 0;

  // FormatMessageW's text for `code` without its trailing white space.
  virtual std::string system_message(std::uint32_t code) = 0;
  virtual std::chrono::nanoseconds monotonic_now() = 0;
  virtual core::time::Timestamp utc_now() = 0;
};

}  // namespace kesp::windows::events
