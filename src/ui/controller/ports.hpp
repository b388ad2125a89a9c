// What the Controller drives and reads besides the service: the tray icon, the windows (the main
// window's state: main_window_state.hpp), the popup's content and the single-instance channel.
// The Qt shell implements them; tests and the probe use fakes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api/notification.hpp"
#include "core/model/enums.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/args/page.hpp"

namespace kesp::ui::controller {

struct MainWindowSetup;
class MainWindowState;

// What the tray shows; two states are equal when every field is.
struct TrayState {
  std::string tooltip;
  std::uint64_t open_notifications = 0;  // non-zero draws the dot
  bool reachable = false;
  bool enabled = false;  // the items that change the service are usable
  bool notifications_enabled = false;
  bool learning = false;
  std::optional<core::model::Profile> profile;

  friend bool operator==(const TrayState&, const TrayState&) = default;
};

// One choice in the tray's menu.
struct TrayCommand {
  enum class Kind : std::uint8_t {
    Open,
    SetProfile,
    SetProfileFor,
    Release,
    SetNotifications,
    SetLearning,
    Quit,
  };

  Kind kind = Kind::Open;
  core::model::Profile profile = core::model::Profile::Medium;  // SetProfile, SetProfileFor
  std::uint32_t minutes = 0;                                    // SetProfileFor
  bool flag = false;  // the item's new check state: SetNotifications, SetLearning

  static TrayCommand open() { return {Kind::Open, {}, 0, false}; }
  static TrayCommand set_profile(core::model::Profile p) { return {Kind::SetProfile, p, 0, false}; }
  static TrayCommand set_profile_for(core::model::Profile p, std::uint32_t minutes) {
    return {Kind::SetProfileFor, p, minutes, false};
  }
  static TrayCommand release() { return {Kind::Release, {}, 0, false}; }
  static TrayCommand set_notifications(bool on) { return {Kind::SetNotifications, {}, 0, on}; }
  static TrayCommand set_learning(bool on) { return {Kind::SetLearning, {}, 0, on}; }
  static TrayCommand quit() { return {Kind::Quit, {}, 0, false}; }

  friend bool operator==(const TrayCommand&, const TrayCommand&) = default;
};

class TrayPort {
 public:
  virtual ~TrayPort() = default;
  // Redraws only when `state` differs from the last one applied.
  virtual void update(const TrayState& state) = 0;
  // The choices made since the last call, in their order.
  virtual std::vector<TrayCommand> take_commands() = 0;
};

// Filled by the single-instance pipe on another thread, emptied by the Controller's tick.
class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
  // The next waiting message without blocking: the page to show, or none for a plain "show".
  // Nothing when the channel is empty or closed.
  virtual std::optional<std::optional<Page>> try_take() = 0;
};

// The popup's content as the Controller feeds it.
class PopupPort {
 public:
  virtual ~PopupPort() = default;
  // The visible notifications (never empty): keeps the shown one when it is still listed.
  virtual void set_notifications(const std::vector<core::api::Notification>& visible) = 0;
  // The decision on `id` failed: the sentence shows and that decision's busy mark goes.
  virtual void decision_failed(const core::uuid::Uuid& id, const std::string& sentence) = 0;
  // The decision on `id` was taken: its busy mark goes; a mark of another id stays.
  virtual void decision_done(const core::uuid::Uuid& id) = 0;
};

// A window's number, given by the host; never reused during a run.
struct WindowId {
  std::uint64_t value = 0;
  friend bool operator==(const WindowId&, const WindowId&) = default;
};

// The windows of the program and the application around them.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Opens the main window with the title; its content is the window's state built from `setup`,
  // which the window owns until it closes. Why it did not open, as the toolkit says it.
  virtual std::expected<WindowId, std::string> open_main_window(const std::string& title,
                                                                const MainWindowSetup& setup) = 0;
  // The state of an open main window; null once that window is gone.
  virtual MainWindowState* main_state(WindowId id) = 0;
  // Brings an open window to the front; false when it is gone.
  virtual bool activate(WindowId id) = 0;
  // Opens the popup at the bottom right, not focused, showing `visible`; why it did not open.
  virtual std::expected<WindowId, std::string> open_popup(
      const std::vector<core::api::Notification>& visible) = 0;
  // The content of an open popup; null once it is gone.
  virtual PopupPort* popup(WindowId id) = 0;
  // Closes a window; one already gone is ignored.
  virtual void close_window(WindowId id) = 0;
  // Every window that closed, the user's or the program's doing, is told here as it closes.
  virtual void observe_closed(std::function<void(WindowId)> observer) = 0;
  // Ends the application's event loop.
  virtual void quit() = 0;
};

}  // namespace kesp::ui::controller
