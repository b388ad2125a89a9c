#pragma once

// Blocked connections from the Security log (event 5157) and the failure-audit policy of
// "Filtering Platform Connection" that makes Windows write them. The logic works over the calls
// of event_api.hpp; elsewhere than on Windows the system source is always unavailable.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/error.hpp"
#include "core/backend/block_event_source.hpp"
#include "core/time/timestamp.hpp"
#include "windows/events/event_api.hpp"
#include "windows/misc/warning.hpp"

namespace kesp::windows::events {

using core::Result;
using core::Status;
using core::backend::AuditPolicyState;
using core::backend::BlockedConnection;
using core::backend::BlockEventsStatus;

inline constexpr std::string_view kLogTarget = "kesp_windows::events";
inline constexpr std::string_view kChannel = "Security";
inline constexpr std::string_view kQuery = "*[System[(EventID=5157)]]";
// How often `status` reads the audit policy (or subscribes again after a failure).
inline constexpr std::chrono::seconds kStatusRefresh{10};
// Records beyond this many wait in the queue are dropped and counted.
inline constexpr std::size_t kQueueLimit = 10'000;

// (device path in ASCII lower case, drive name "X:"), in drive-letter order.
struct DriveEntry {
  std::string device;
  std::string drive;

  friend bool operator==(const DriveEntry&, const DriveEntry&) = default;
};
using DriveTable = std::vector<DriveEntry>;

// The first name QueryDosDeviceW gives for each drive letter A to Z that has one.
[[nodiscard]] DriveTable drive_device_table(EventsApi& api);

// `\device\harddiskvolume3\x` (ASCII case ignored) as `C:\x` by the first entry whose device path
// is followed by '\' in `path`; the rest keeps its case. None when no entry matches.
[[nodiscard]] std::optional<std::string> device_path_to_dos(std::string_view path,
                                                            const DriveTable& drives);

// The text of the Data element named `name` (Name='…'> or Name="…">) up to the next "</Data>";
// none when the element is missing, self-closing or not closed.
[[nodiscard]] std::optional<std::string_view> data_value(std::string_view xml,
                                                         std::string_view name);

// A 5157 event as a record stamped `now`; none without a Direction value.
[[nodiscard]] std::optional<BlockedConnection> parse_event_xml(std::string_view xml,
                                                               const DriveTable& drives,
                                                               core::time::Timestamp now);

// What the subscription callback uses, handed to Windows with the subscription: the queue (one
// producer, the subscription's threads; one consumer, the engine thread), the drive table, and
// the error the subscription reported.
class SubscriptionContext {
 public:
  SubscriptionContext(EventsApi& api, DriveTable drives) : api_(api), drives_(std::move(drives)) {}
  SubscriptionContext(const SubscriptionContext&) = delete;
  SubscriptionContext& operator=(const SubscriptionContext&) = delete;

  EventsApi& api() const { return api_; }
  const DriveTable& drives() const { return drives_; }

  // Queues a record unless kQueueLimit are waiting; then it is counted as dropped.
  void push(BlockedConnection record);
  void note_error(std::uint32_t code);

  struct Taken {
    std::vector<BlockedConnection> records;
    std::uint64_t dropped = 0;
  };
  [[nodiscard]] Taken take();
  [[nodiscard]] std::optional<std::uint32_t> take_error();

 private:
  EventsApi& api_;
  const DriveTable drives_;
  std::mutex mutex_;
  std::deque<BlockedConnection> queue_;
  std::uint64_t dropped_ = 0;
  std::optional<std::uint32_t> error_;
};

// The subscription callback (action, context, event); always 0. A delivered event is rendered,
// parsed and queued; an error (the event handle then carries the code) is noted for `status`.
std::uint32_t on_event(int action, SubscriptionContext* context, EvtHandle event);

class SecurityLogEvents final : public core::backend::BlockEventSource {
 public:
  // Never fails: a failed subscription shows in `status` and is tried again by it.
  [[nodiscard]] static std::unique_ptr<SecurityLogEvents> subscribe(std::shared_ptr<EventsApi> api,
                                                                    WarningFn warn = {});
  // Closes the subscription before the context goes.
  ~SecurityLogEvents() override;
  SecurityLogEvents(const SecurityLogEvents&) = delete;
  SecurityLogEvents& operator=(const SecurityLogEvents&) = delete;

  BlockEventsStatus status() override;
  std::vector<BlockedConnection> drain() override;
  AuditPolicyState audit_policy_state() override;
  Status set_audit_policy(bool on) override;

  bool subscribed() const { return subscription_.has_value(); }

 private:
  SecurityLogEvents(std::shared_ptr<EventsApi> api, WarningFn warn);

  struct StatusCache {
    std::chrono::nanoseconds checked{};
    std::optional<std::string> reason;
    bool available = false;
  };

  // Subscribes and, when that works, reads the policy; both stamp the check time.
  void try_subscribe(StatusCache& cache);
  void refresh_policy(StatusCache& cache);
  // A subscription that reported an error is closed and its reason stored.
  void absorb_subscription_error(StatusCache& cache);
  std::string cannot_subscribe(std::uint32_t code);

  std::shared_ptr<EventsApi> api_;
  WarningFn warn_;
  std::unique_ptr<SubscriptionContext> context_;
  std::optional<EvtHandle> subscription_;
  std::mutex cache_mutex_;
  StatusCache cache_;
};

// The system's source: the Security log on Windows; elsewhere one that is always unavailable.
[[nodiscard]] std::unique_ptr<core::backend::BlockEventSource> open_system_block_events(
    WarningFn warn);

// The Win32 calls themselves (Windows builds only).
[[nodiscard]] std::shared_ptr<EventsApi> system_events_api();

}  // namespace kesp::windows::events
