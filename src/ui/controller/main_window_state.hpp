// What the Controller hands the open main window's state and what it builds it from. The
// window's shell (app::KespApp) implements it and the window host builds it, so the Controller
// sits below both.
#pragma once

#include <functional>
#include <memory>

#include "core/api/notification_results.hpp"
#include "core/api/status_records.hpp"
#include "ui/args/page.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/runtime/services.hpp"
#include "ui/window_request/window_request.hpp"

namespace kesp::ui::controller {

// What a main window's state is made of.
struct MainWindowSetup {
  runtime::Services services;
  std::shared_ptr<bridge::Bridge> bridge;
  Page start_page = Page::Overview;
  // The Controller's status read, which the window asks for instead of reading `status` itself.
  std::function<void()> refresh_status;
};

class MainWindowState {
 public:
  virtual ~MainWindowState() = default;

  // The Controller's copy of a changed notifications list.
  virtual void set_notifications_list(core::api::NotificationsListResult list) = 0;
  // A status the Controller read on the window's behalf.
  virtual void set_status(const bridge::CallResult<core::api::StatusResult>& outcome) = 0;
  // The status line's sentence of a failed call of the Controller's (the tray's writes).
  virtual void show_call_error(const bridge::CallError& e) = 0;
  // A page or an editor that a second start or the popup asks for.
  virtual void apply_request(const window_request::WindowRequest& request) = 0;
  // One of the window's editors is open.
  [[nodiscard]] virtual bool editor_open() const = 0;
};

}  // namespace kesp::ui::controller
