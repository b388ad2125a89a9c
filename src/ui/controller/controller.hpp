// The one long-lived coordinator of kesp-ui: it polls the service's status and its open
// notifications, drives the tray from the status, carries out the tray's choices and what a
// second start asks for, opens and raises the main window and keeps the popup in step with the
// open notifications. Everything runs on the UI thread.
#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/api/notification_results.hpp"
#include "core/api/status_records.hpp"
#include "core/json/value.hpp"
#include "core/model/enums.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/args/page.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/main_window_state.hpp"
#include "ui/controller/ports.hpp"
#include "ui/logic/program_standing.hpp"
#include "ui/runtime/services.hpp"
#include "ui/window_request/window_request.hpp"

namespace kesp::ui::controller {

class Controller final : public QObject {
  Q_OBJECT

 public:
  struct Setup {
    std::shared_ptr<bridge::Bridge> bridge;
    Page start_page = Page::Overview;
    // Absent when the single-instance check failed and the program went on without it.
    std::unique_ptr<InstanceChannel> instance_requests;
    bool background = false;  // --background
    // The tray icon, or why it could not be made.
    std::expected<std::unique_ptr<TrayPort>, std::string> tray =
        std::unexpected(std::string("no tray"));
    WindowHost* host = nullptr;
    runtime::Services services;
  };

  static constexpr std::chrono::milliseconds kTick{100};
  static constexpr std::chrono::seconds kNotificationsInterval{1};
  static constexpr std::chrono::seconds kStatusInterval{3};

  // Makes the Controller and starts it: the tick, both polls, and the main window unless the
  // program started with --background and has a tray.
  explicit Controller(Setup setup, QObject* parent = nullptr);
  ~Controller() override;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // The application's Controller while it exists.
  [[nodiscard]] static Controller* global();

  // ---- polling ----
  void tick();
  void on_status(const bridge::CallResult<core::api::StatusResult>& reply);
  void on_notifications(const bridge::CallResult<core::api::NotificationsListResult>& reply);
  void on_window_closed(WindowId id);

  // ---- actions ----
  void set_profile(core::model::Profile profile, std::optional<std::uint32_t> minutes);
  void release_profile();
  void set_notifications(bool enabled);
  void send_value(std::string_view method, core::json::Value params);
  void refresh_status();
  void refresh_notifications();
  // An allow reads the program's rules first: it stops with the reason where a rule kesp may not
  // change blocks the program or it is allowed already, and asks for a second Allow before it
  // replaces kesp's block rule (the decision, then the rule removed).
  void decide_notification(const core::api::Notification& n, core::model::Decision decision,
                           core::model::RuleDuration duration);

  // ---- the windows ----
  // Raises the main window (applying the request there) or opens it on the start page.
  void open_main_window(std::optional<window_request::WindowRequest> request);
  // Shows exactly the open notifications that are not hidden, or closes the popup; closed too
  // while an editor opened from it is open, which it would cover.
  void sync_popup();
  // The popup's close: those notifications stay out of it until the service drops them.
  void hide_from_popup(const std::vector<core::uuid::Uuid>& ids);
  // The popup's Allow, Block and Ignore.
  void decide_from_popup(const core::api::Notification& n, core::model::Decision decision,
                         core::model::RuleDuration duration);
  // The popup's editor buttons: the notification leaves the popup (it stays in the service's
  // list) and the main window opens its editor on the draft; the popup goes until that editor
  // closes.
  void edit_from_popup(const window_request::EditorTarget& target, const core::uuid::Uuid& id);

  // ---- what it holds ----
  [[nodiscard]] const std::optional<core::api::StatusResult>& last_status() const {
    return last_status_;
  }
  [[nodiscard]] const std::optional<core::api::NotificationsListResult>& last_notifications()
      const {
    return last_notifications_;
  }
  [[nodiscard]] const std::unordered_set<core::uuid::Uuid>& hidden_ids() const {
    return hidden_ids_;
  }
  [[nodiscard]] std::optional<WindowId> main_window() const { return main_window_; }
  [[nodiscard]] std::optional<WindowId> popup_window() const { return popup_window_; }
  // The open main window's state; null without one.
  [[nodiscard]] MainWindowState* main_state() const;
  [[nodiscard]] bool has_tray() const { return tray_ != nullptr; }
  [[nodiscard]] Page start_page() const { return start_page_; }
  [[nodiscard]] const std::shared_ptr<bridge::Bridge>& bridge() const { return bridge_; }

 private:
  template <class T, class F>
  bridge::Completion<T> completion(F apply);
  void poll_status();
  void poll_notifications();
  void tick_loop();
  void run(const TrayCommand& command);
  void finish_write(const bridge::CallResult<core::json::Value>& result);
  // notifications.decide, then the rules `then` removes.
  void send_decision(const core::api::Notification& n, core::model::Decision decision,
                     core::model::RuleDuration duration, logic::AllowPlan then);
  void remove_after_decision(const core::uuid::Uuid& id, logic::AllowPlan plan, std::size_t at);
  void forget_missing_hidden(const std::vector<core::api::Notification>& items);
  // What the main window's state is built from: the Controller's services and bridge, the start
  // page and its status read.
  [[nodiscard]] MainWindowSetup main_window_setup();
  [[nodiscard]] std::string sentence(const bridge::CallError& e) const;
  // An editor is open in the main window.
  [[nodiscard]] bool main_editor_open() const;

  runtime::Services services_;
  runtime::Life life_;
  std::unique_ptr<InstanceChannel> instance_requests_;
  std::unique_ptr<TrayPort> tray_;
  std::optional<core::api::StatusResult> last_status_;
  std::optional<core::api::NotificationsListResult> last_notifications_;
  std::shared_ptr<bridge::Bridge> bridge_;
  std::unordered_set<core::uuid::Uuid> hidden_ids_;
  // The notification whose allow was told of the block rule it would replace.
  std::optional<core::uuid::Uuid> replace_armed_;
  std::optional<WindowId> main_window_;
  std::optional<WindowId> popup_window_;
  // An editor opened from the popup is open in the main window: the popup stays away.
  bool popup_editing_ = false;
  Page start_page_;
  WindowHost* host_;
};

}  // namespace kesp::ui::controller
