// The network page's reads, its loop, its filters and the monitor's writes.
#include "ui/pages/network/network_state.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/api/params.hpp"
#include "core/text/unicode.hpp"
#include "ui/runtime/services.hpp"
#include "ui/sorting/sorting.hpp"

namespace kesp::ui::pages::network {

namespace api = core::api;
namespace json = core::json;
using bridge::CallResult;

// Keeps live traffic, statistics and the connection log up to date while the network page is
// showing. load() reads them all and starts a one-second loop unless one is already running.
// Statistics and log go out as a pair counted by network_in_flight_; refreshes asked for meanwhile
// merge into one that runs after both replies. The filter and period setters change their field
// and ask for a refresh, which reads the fields as it builds its requests.
void NetworkState::load() {
  refresh_live_traffic();
  refresh_network();
  if (!network_loop_running_) {
    network_loop_running_ = true;
    network_loop(0);
  }
}

void NetworkState::refresh_live_traffic() {
  // A call while a request is out is dropped, not queued; the loop asks again on a later tick,
  // with the span chosen by then.
  if (live_in_flight_) return;
  live_in_flight_ = true;
  api::TrafficLiveParams params;
  params.seconds = live_span_hour_ ? 3600 : 300;
  host_.service_bridge().call_traffic_live(
      params,
      host::request_completion<api::TrafficLive>(host_, [this](CallResult<api::TrafficLive>& r) {
        // Cleared before the error check, or a single failed reply would stop all later live
        // reads.
        live_in_flight_ = false;
        if (!r) {
          note_network_error(r.error());
          return;
        }
        traffic_live_ = std::move(*r);
      }));
}

void NetworkState::refresh_network() {
  if (network_in_flight_ != 0) {
    // Only a flag, so several changes during one pair of requests cause a single new pair, built
    // from the latest filters.
    network_refresh_pending_ = true;
    return;
  }
  // Set to 2 before either call, so the pair counts as finished only when both replies are in.
  network_in_flight_ = 2;
  // Kept within the table, as it indexes both the hours of the statistics and the seconds of the
  // log below.
  const std::size_t period = std::min<std::size_t>(network_period_, kPeriodHours.size() - 1);

  api::TrafficStatsParams stats;
  stats.hours = kPeriodHours[period];
  stats.top = 100;

  api::ConnectionsListParams log;
  log.since = host_.services().clock->now().plus_seconds(-kPeriodSinceSeconds[period]);
  if (network_program_) log.program = network_program_->key;
  const std::string_view text = core::text::trim(connection_filter_);
  // A filter of nothing but spaces is left out of the request and so does not narrow the log.
  if (!text.empty()) log.text = std::string(text);
  log.internet_only = internet_only_;
  log.limit = 500;

  host_.service_bridge().call_traffic_stats(
      stats,
      host::request_completion<api::TrafficStats>(host_, [this](CallResult<api::TrafficStats>& r) {
        if (r) {
          traffic_stats_ = std::move(*r);
          network_error_.reset();
          apply_sort(sorting::SortTable::NetworkPrograms);
        } else {
          note_network_error(r.error());
        }
        // Reached on success and failure alike; a missed count would leave every later refresh
        // waiting.
        finish_network_request();
      }));
  host_.service_bridge().call_connections_list(
      log, host::request_completion<api::ConnectionsListResult>(
               host_, [this](CallResult<api::ConnectionsListResult>& r) {
                 if (r) {
                   connections_ = std::move(*r);
                   apply_sort(sorting::SortTable::NetworkConnections);
                 } else {
                   note_network_error(r.error());
                 }
                 finish_network_request();
               }));
}

void NetworkState::network_loop(std::uint32_t tick) {
  using namespace std::chrono_literals;
  host_.services().scheduler->after(1s, [life = host_.receiver(), this, tick] {
    // The window may be gone when the timer fires, so this is checked before any member is
    // touched.
    if (!life.lock()) return;
    if (host_.page() != Page::Network) {
      // Leaving the page ends the loop; clearing the flag lets the next load() start a new one.
      network_loop_running_ = false;
      return;
    }
    const std::uint32_t now = tick + 1;
    // Without a status from the service the loop keeps ticking but reads nothing, so reading
    // resumes by itself once there is one.
    if (host_.last_status() != nullptr) {
      refresh_live_traffic();
      // Live traffic is asked for on every tick, the heavier pair on ticks 5, 10, 15 and so on.
      if (now % 5 == 0) refresh_network();
    }
    network_loop(now);
  });
}

void NetworkState::note_network_error(const bridge::CallError& e) {
  // The banner tells of a service that is gone; the page's notice keeps to its own errors.
  if (!e.unavailable) network_error_ = host_.error_sentence(e);
}

void NetworkState::finish_network_request() {
  if (network_in_flight_ > 0) --network_in_flight_;
  if (network_in_flight_ == 0 && network_refresh_pending_) {
    // Cleared before the refresh, or each finished pair would start another at once.
    network_refresh_pending_ = false;
    refresh_network();
  }
}

void NetworkState::set_connection_filter(std::string_view text) {
  // An unchanged text sends no request.
  if (text == connection_filter_) return;
  connection_filter_ = std::string(text);
  refresh_network();
}

void NetworkState::on_network_program_click(std::string key, std::string label) {
  // A click on the program already chosen takes the filter off again; a click on another one
  // replaces it.
  if (network_program_ && network_program_->key == key) {
    network_program_.reset();
  } else {
    network_program_ = NetworkProgram{std::move(key), std::move(label)};
  }
  refresh_network();
  emit host_.changed();
}

void NetworkState::on_internet_only_switch(bool on) {
  internet_only_ = on;
  refresh_network();
  emit host_.changed();
}

void NetworkState::set_network_period(std::uint8_t index) {
  // An index past the end selects the last period.
  network_period_ =
      std::min<std::uint8_t>(index, static_cast<std::uint8_t>(kPeriodHours.size() - 1));
  refresh_network();
  emit host_.changed();
}

void NetworkState::set_live_span_hour(bool hour) {
  live_span_hour_ = hour;
  refresh_live_traffic();
  emit host_.changed();
}

void NetworkState::apply_sort(sorting::SortTable table) {
  const auto& sorts = host_.ui_settings().sort;
  const auto found = sorts.find(table.name());
  // Without a stored sort the rows stay in the order they came in.
  if (found == sorts.end()) return;
  if (table == sorting::SortTable::NetworkPrograms) {
    if (traffic_stats_) sorting::sort_network_programs(traffic_stats_->programs, found->second);
  } else if (table == sorting::SortTable::NetworkConnections) {
    if (connections_) sorting::sort_network_connections(connections_->items, found->second);
  }
}

void NetworkState::on_monitor_switch(bool on) {
  json::Value params = json::Value::object();
  params["enabled"] = on;
  params["reason"] = host::kReason;
  host_.service_bridge().call_value(
      "settings.set_monitor", std::move(params),
      host_.write_completion(on ? "Network monitor on: traffic is recorded."
                                : "Network monitor off: nothing is recorded; the history stays "
                                  "until it expires.",
                             host::AfterWrite::Reload));
}

void NetworkState::clear_monitor() {
  // The first click only arms the confirmation and explains it; nothing is deleted until the
  // second.
  if (!host_.confirm_or_arm("monitor:clear")) {
    host_.set_status_message(
        "Click \"Confirm clear\" within 4 seconds to delete the traffic statistics and the "
        "connection log.",
        false);
    return;
  }
  json::Value params = json::Value::object();
  params["reason"] = host::kReason;
  host_.service_bridge().call_value(
      "monitor.clear", std::move(params),
      host_.write_completion("Network monitor history deleted.", host::AfterWrite::Reload));
  // Dropped at once, without waiting for the reply, so the reload that follows asks for the log of
  // all programs.
  network_program_.reset();
  emit host_.changed();
}

void NetworkState::clear_network_program() {
  network_program_.reset();
  refresh_network();
  emit host_.changed();
}

}  // namespace kesp::ui::pages::network
