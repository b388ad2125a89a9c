// The alerts page's acknowledgements and the network page's writes against a scripted service.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::app {
namespace {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using runtime::testing::StateFixture;
using namespace std::chrono_literals;

// Drives the alerts and network pages of a real KespApp against scripted replies and compares the
// exact parameters that reached the service. A test calls a page method, lets settle() run the
// pending work, then reads the recorded requests and the status message. Checks placed before
// settle() cover what changes at once, without an answer. Moving the manual clock with advance()
// ends a confirmation window or brings the next live traffic tick.
model::Alert alert(std::uint8_t n, model::AlertState state = model::AlertState::Open) {
  model::Alert a;
  // The id, time and message all follow n, so alert(1) and alert(3) can be told apart by any of
  // them.
  a.id = core::uuid::Uuid(core::uuid::Uuid::Bytes{n});
  a.time = core::time::Timestamp::from_unix(1'700'000'000 + n);
  a.kind = model::AlertKind::BlockEventsUnavailable;
  a.message = "m" + std::to_string(n);
  a.state = state;
  return a;
}

std::string listed(std::vector<model::Alert> items) {
  api::ItemsResult<model::Alert> r;
  r.items = std::move(items);
  return json::to_text(r);
}

class AlertsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replies are set before KespApp is built, because its first load must already find the two
    // alerts.
    f.service.set("alerts.list", listed({alert(1), alert(2)}));
    f.service.set("alerts.ack", R"({"acknowledged":1})");
    f.service.set("settings.set_monitor", "{}");
    f.service.set("monitor.clear", "{}");
    app = std::make_unique<KespApp>(f.services, f.bridge, Page::Alerts);
    f.settle();
    // Asserted rather than expected: the first test reads alerts()[1], which needs two entries.
    ASSERT_EQ(app->alerts_page().alerts().size(), 2u);
  }
  [[nodiscard]] std::string last(const std::string& method) const {
    auto rs = f.service.requests(method);
    // back() on an empty vector is undefined, so a method that was never called yields a marker
    // that matches no expected parameters.
    return rs.empty() ? std::string("<none>") : rs.back().params;
  }

  StateFixture f;
  std::unique_ptr<KespApp> app;
};

TEST_F(AlertsTest, AnAcknowledgementNamesTheAlertItWasDrawnWithAndReloads) {
  // Copied by value, so the id outlives the reload that replaces the list.
  const core::uuid::Uuid second = app->alerts_page().alerts()[1].id;
  // Counted after the startup load, so the later check sees only the one reload that the
  // acknowledgement causes.
  const std::size_t lists = f.service.count("alerts.list");
  app->alerts_page().ack_id(second);
  f.settle();
  EXPECT_EQ(last("alerts.ack"),
            R"({"id":")" + second.to_string() + R"(","all":false,"reason":"via kesp-ui"})");
  EXPECT_EQ(app->status_message(), "Alert acknowledged.");
  EXPECT_EQ(f.service.count("alerts.list"), lists + 1);

  // The list reloaded without it: the same button now acknowledges nothing, not the alert that
  // took its place.
  f.service.set("alerts.list", listed({alert(3)}));
  app->alerts_page().load();
  f.settle();
  app->alerts_page().ack_id(second);
  app->alerts_page().ack(1);
  f.settle();
  // The one request is the first acknowledgement. The old id is no longer held, and position 1 is
  // out of range in a list of one, so neither call sent anything.
  EXPECT_EQ(f.service.count("alerts.ack"), 1u);
  app->alerts_page().ack(0);
  f.settle();
  EXPECT_EQ(last("alerts.ack"),
            R"({"id":")" + alert(3).id.to_string() + R"(","all":false,"reason":"via kesp-ui"})");
}

TEST_F(AlertsTest, AcknowledgeAllAndTheSwitchSendTheirParams) {
  app->alerts_page().ack_all();
  f.settle();
  // The id is left out altogether when all alerts are meant, unlike the request for a single
  // alert.
  EXPECT_EQ(last("alerts.ack"), R"({"all":true,"reason":"via kesp-ui"})");
  EXPECT_EQ(app->status_message(), "All alerts acknowledged.");

  app->alerts_page().on_show_acknowledged_switch(true);
  // Read before settle(): the flag changes with the call, not with the reloaded list.
  EXPECT_TRUE(app->alerts_page().show_acknowledged());
  f.settle();
  EXPECT_EQ(last("alerts.list"), R"({"state":"all"})");
  // Every later load keeps the switch's filter.
  app->alerts_page().ack_all();
  f.settle();
  EXPECT_EQ(last("alerts.list"), R"({"state":"all"})");
  app->alerts_page().on_show_acknowledged_switch(false);
  f.settle();
  EXPECT_EQ(last("alerts.list"), R"({"state":"open"})");
}

TEST_F(AlertsTest, TheMonitorSwitchAndTheTwoClickClear) {
  struct Case {
    bool on;
    std::string params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {false, R"({"enabled":false,"reason":"via kesp-ui"})",
       "Network monitor off: nothing is recorded; the history stays until it expires."},
      {true, R"({"enabled":true,"reason":"via kesp-ui"})",
       "Network monitor on: traffic is recorded."},
  };
  for (const auto& c : cases) {
    app->network_page().on_monitor_switch(c.on);
    f.settle();
    EXPECT_EQ(last("settings.set_monitor"), c.params);
    EXPECT_EQ(app->status_message(), c.message);
  }

  // A program is clicked first, so that the later check of network_program() has a choice to see
  // dropped.
  app->network_page().on_network_program_click("k", "label");
  f.settle();
  app->network_page().clear_monitor();
  EXPECT_EQ(app->status_message(),
            "Click \"Confirm clear\" within 4 seconds to delete the traffic statistics and the "
            "connection log.");
  EXPECT_FALSE(app->status_message_is_error());
  EXPECT_TRUE(app->confirm_pending("monitor:clear"));
  // Four seconds later a click only arms again.
  f.advance(4s);
  app->network_page().clear_monitor();
  f.settle();
  // Two clicks have been made, but the first window had ended before the second click, so nothing
  // was sent.
  EXPECT_EQ(f.service.count("monitor.clear"), 0u);
  // This click falls in the window the previous one opened, so it deletes.
  app->network_page().clear_monitor();
  // Checked before settle(): the chosen program is dropped by the click itself, without waiting
  // for the service's answer.
  EXPECT_FALSE(app->network_page().network_program());
  f.settle();
  EXPECT_EQ(last("monitor.clear"), R"({"reason":"via kesp-ui"})");
  EXPECT_EQ(app->status_message(), "Network monitor history deleted.");
}

TEST_F(AlertsTest, ASpanChosenWhileALiveRequestIsOutIsAskedAtTheNextTick) {
  app->show_page(Page::Network);
  f.settle();
  // Taken once the page has settled, so requests made while opening it do not count.
  const std::size_t asked = f.service.count("traffic.live");
  app->network_page().refresh_live_traffic();  // out, not yet answered
  // Without a request still out, the span change below would not meet the case under test.
  ASSERT_TRUE(app->network_page().live_in_flight());
  app->network_page().set_live_span_hour(true);
  f.settle();
  // Only the request that was out reached the service: the switch did not send a second one.
  EXPECT_EQ(f.service.count("traffic.live"), asked + 1);
  // The request left before the switch, so it still asks for 300 seconds; the hour, 3600 seconds,
  // first appears after the clock moves on by one second.
  EXPECT_EQ(last("traffic.live"), R"({"seconds":300})");
  f.advance(1s);
  EXPECT_EQ(last("traffic.live"), R"({"seconds":3600})");
}

}  // namespace
}  // namespace kesp::ui::app
