#pragma once

// The desktop's way to the service. Calls are launched on the UI thread and return at once; one
// worker thread ("kesp-ui-ipc") runs them one after the other, in the order launched, over one
// cached connection, and hands each result back to the UI thread through the Poster.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/api/blocked_records.hpp"
#include "core/api/guard_results.hpp"
#include "core/api/hash_records.hpp"
#include "core/api/list_records.hpp"
#include "core/api/method_params.hpp"
#include "core/api/monitor_records.hpp"
#include "core/api/notification_results.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/api/status_records.hpp"
#include "core/audit/audit_log.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/model/alert.hpp"
#include "ipc/client/pipe_stream.hpp"
#include "ui/bridge/call_error.hpp"
#include "ui/bridge/params.hpp"
#include "ui/wire/reply.hpp"

namespace kesp::ui::bridge {

// Runs a step on the UI thread later (the toolkit posts it to its event loop; tools and tests
// use a StepQueue). Called from the worker thread, and from the Bridge's destructor.
using Poster = std::function<void(std::function<void()>)>;

// Where a call's result goes: `step` runs on the UI thread, and only while `receiver` is alive.
// A receiver that is gone (or was never given) drops the result unseen; the call itself still
// runs to its end.
template <class T>
struct Completion {
  std::weak_ptr<const void> receiver;
  std::function<void(CallResult<T>)> step;
};

// An exchange that takes longer ends the connection: "kesp service did not answer within 30 s".
inline constexpr std::chrono::milliseconds kExchangeLimit{30'000};

struct BridgeOptions {
  std::chrono::milliseconds exchange_limit = kExchangeLimit;
  // How the pipe is opened and the wait while it is busy; the platform's client when empty.
  ipc::PipeOpener opener;
  ipc::Sleeper sleeper;
};

class Bridge {
 public:
  // Starts the worker thread; its start-up error when the system refuses a thread.
  static std::expected<std::shared_ptr<Bridge>, std::string> create(std::string pipe_name,
                                                                    Poster poster,
                                                                    BridgeOptions options = {});
  // Calls still queued are cancelled (each completes with E_INTERNAL saying so); the one in
  // progress runs to its end, which the exchange limit bounds, and the worker thread is joined.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The server_version of the latest successful `hello`; none before the first. Takes no lock:
  // reads the latest text the worker published.
  [[nodiscard]] std::optional<std::string> server_version() const;
  [[nodiscard]] const std::string& pipe_name() const;

  // The one launcher: queues `method` with its params (or the failure of their conversion,
  // which completes with E_INTERNAL and writes nothing) and reads the reply's result as T.
  template <class T>
  void launch(std::string_view method, core::json::Expected<core::json::Value> params,
              Completion<T> done) {
    enqueue(Task{std::string(method), std::move(params), deliver<T>(poster_, std::move(done))});
  }

  // ---- the launchers of the desktop, one per pairing of method, params and result ----
  // Plain writes whose reply only says success or failure ("settings.set_learning",
  // "profile.release", "notifications.set_exceptions", "guard.set", "settings.set_monitor",
  // "monitor.clear", "hashes.allow", "hashes.disallow", "lists.add", "lists.remove",
  // "lists.update", "lists.configure", "lists.set_enabled", "lists.set_exceptions").
  void call_value(std::string_view method, core::json::Value params,
                  Completion<core::json::Value> done);
  void call_wildcards_list(Completion<core::api::ItemsResult<core::api::WildcardView>> done);
  void call_hashes_list(Completion<core::api::HashesView> done);
  void call_status(Completion<core::api::StatusResult> done);
  void call_guard_decide(core::json::Value params, Completion<core::api::GuardDecideResult> done);
  void call_notifications_list(Completion<core::api::NotificationsListResult> done);
  void call_lists_list(Completion<core::api::ListsView> done);
  void call_decide_popup(const core::api::DecideParams& params,
                         Completion<core::api::DecideResult> done);
  void call_decide(const core::api::DecideParams& params, Completion<core::json::Value> done);
  // "rules.delete" or "wildcards.delete".
  void call_delete(std::string_view method, const core::api::DeleteParams& params,
                   Completion<core::json::Value> done);
  void call_set_notifications(const core::api::SetFlagParams& params,
                              Completion<core::json::Value> done);
  void call_alerts_ack(const core::api::AlertsAckParams& params,
                       Completion<core::json::Value> done);
  void call_rules_list(const core::api::RulesListParams& params,
                       Completion<core::api::RulesListResult> done);
  void call_alerts_list(const core::api::AlertsListParams& params,
                        Completion<core::api::ItemsResult<core::model::Alert>> done);
  void call_profile_set(const core::api::ProfileSetParams& params,
                        Completion<core::json::Value> done);
  void call_rules_create(const core::api::RuleCreateParams& params,
                         Completion<core::api::RuleView> done);
  void call_rules_create_quick(const core::api::RuleCreateParams& params,
                               Completion<core::json::Value> done);
  void call_rules_update(const core::api::RuleUpdateParams& params,
                         Completion<core::api::RuleView> done);
  void call_rules_update_quick(const core::api::RuleUpdateParams& params,
                               Completion<core::json::Value> done);
  void call_blocked_list(const core::api::BlockedListParams& params,
                         Completion<core::api::BlockedListResult> done);
  void call_traffic_live(const core::api::TrafficLiveParams& params,
                         Completion<core::api::TrafficLive> done);
  void call_blocked_stats(const core::api::BlockedStatsParams& params,
                          Completion<core::api::BlockedStats> done);
  void call_traffic_stats(const core::api::TrafficStatsParams& params,
                          Completion<core::api::TrafficStats> done);
  void call_wildcards_create(const core::api::WildcardCreateParams& params,
                             Completion<core::api::WildcardView> done);
  void call_wildcards_update(const core::api::WildcardUpdateParams& params,
                             Completion<core::api::WildcardView> done);
  void call_wildcards_update_quick(const core::api::WildcardUpdateParams& params,
                                   Completion<core::json::Value> done);
  void call_connections_list(const core::api::ConnectionsListParams& params,
                             Completion<core::api::ConnectionsListResult> done);
  void call_wildcards_preview(const core::api::WildcardPreviewParams& params,
                              Completion<core::api::PreviewResult> done);
  void call_audit_list(const core::audit::AuditQuery& params,
                       Completion<core::api::ItemsResult<core::audit::AuditEntry>> done);

 private:
  struct Impl;
  using Outcome = std::expected<core::json::Value, CallError>;

  // One queued call. `deliver` runs once with the call's outcome (on the worker, or on the
  // destroying thread for a cancelled call), reads it and posts the completion.
  struct Task {
    std::string method;
    core::json::Expected<core::json::Value> params;
    std::function<void(Outcome)> deliver;
  };

  Bridge(std::shared_ptr<Impl> impl, std::shared_ptr<const Poster> poster);
  void enqueue(Task task);

  template <class T>
  static std::function<void(Outcome)> deliver(std::shared_ptr<const Poster> poster,
                                              Completion<T> done) {
    return [poster = std::move(poster), done = std::move(done)](Outcome outcome) mutable {
      if (done.receiver.expired() || !done.step) return;  // read and dropped: nobody to tell
      CallResult<T> result = std::unexpected(CallError{});
      if (!outcome) {
        result = std::unexpected(std::move(outcome.error()));
      } else if (auto record = wire::read_reply<T>(std::move(*outcome))) {
        result = std::move(*record);
      } else {
        result = std::unexpected(CallError::internal(std::move(record.error().message)));
      }
      (*poster)([receiver = std::move(done.receiver), step = std::move(done.step),
                 result = std::move(result)]() mutable {
        if (auto alive = receiver.lock()) step(std::move(result));
      });
    };
  }

  std::shared_ptr<Impl> impl_;
  std::shared_ptr<const Poster> poster_;
};

}  // namespace kesp::ui::bridge
