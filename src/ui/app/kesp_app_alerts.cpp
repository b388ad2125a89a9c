// The alerts page's acknowledgements and the network page's writes.
#include <algorithm>
#include <utility>

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::app {

namespace api = core::api;
namespace json = core::json;

// Turns clicks about alerts and the network monitor into service requests, each write carrying the
// same reason text. Both ways to acknowledge one alert end in ack_alert_id, which sends only for
// an alert still in alerts_. The acknowledged switch stores its value first, so later loads keep
// the filter. Deleting the monitor history takes two calls within the confirmation window.
void KespApp::on_show_acknowledged_switch(bool on) {
  show_acknowledged_ = on;
  load_alerts(show_acknowledged_);
  emit changed();
}

void KespApp::ack_all_alerts() {
  api::AlertsAckParams params;
  params.all = true;
  params.reason = std::string(kReason);
  perform_alerts_ack(params, "All alerts acknowledged.");
}

void KespApp::ack_alert(std::size_t position) {
  if (position >= alerts_.size()) return;
  ack_alert_id(alerts_[position].id);
}

void KespApp::ack_alert_id(const core::uuid::Uuid& id) {
  // The id may come from a button drawn before the last reload, so it is looked up again.
  const bool held = std::any_of(alerts_.begin(), alerts_.end(),
                                [&](const core::model::Alert& a) { return a.id == id; });
  if (!held) return;
  api::AlertsAckParams params;
  params.id = id;
  params.all = false;
  params.reason = std::string(kReason);
  perform_alerts_ack(params, "Alert acknowledged.");
}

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
  // The first call only arms the key and shows a hint that is not an error; a call while it is
  // armed goes on to delete.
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
  network_program_.reset();
  emit changed();
}

void KespApp::clear_network_program() {
  // Reset first, so the refresh runs with no program chosen.
  network_program_.reset();
  refresh_network();
  emit changed();
}

}  // namespace kesp::ui::app
