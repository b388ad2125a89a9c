// The network page's writes.
#include <utility>

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::app {

namespace json = core::json;

void KespApp::on_monitor_switch(bool on) {
  json::Value params = json::Value::object();
  params["enabled"] = on;
  params["reason"] = kReason;
  perform_and_reload("settings.set_monitor", std::move(params),
                     on ? "Network monitor on: traffic is recorded."
                        : "Network monitor off: nothing is recorded; the history stays until it "
                          "expires.");
}

void KespApp::clear_monitor() {
  // The first call only arms and explains itself; the history is deleted when a second call comes
  // in time.
  if (!confirm_or_arm("monitor:clear")) {
    set_status_message(
        "Click \"Confirm clear\" within 4 seconds to delete the traffic statistics and the "
        "connection log.",
        false);
    return;
  }
  json::Value params = json::Value::object();
  params["reason"] = kReason;
  perform_and_reload("monitor.clear", std::move(params), "Network monitor history deleted.");
  // The program filter is dropped without waiting for the reply, so it is gone even if the service
  // refuses to clear the history.
  network_program_.reset();
  emit changed();
}

void KespApp::clear_network_program() {
  // Reset before the refresh, so the new requests are built without the program.
  network_program_.reset();
  refresh_network();
  emit changed();
}

}  // namespace kesp::ui::app
