/*
 * Feeds hand-made records to the network page's text builders and compares the results with exact
 * strings, so a change in wording, rounding or digit grouping shows up here. The header and the
 * empty log are checked by tables of cases, while the two row builders start from one record that
 * is altered step by step. Times are passed in as values and the clock is not read, which keeps
 * texts such as "30 s ago" stable.
 */
#include "ui/logic/network_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/logic/traffic_text.hpp"

namespace kesp::ui::logic {
namespace {

namespace api = core::api;
namespace model = core::model;
using core::time::Timestamp;

// Wanted word for word whenever the monitor is switched off, can be used, and no error takes the
// place of the notice.
constexpr const char* kOff =
    "The network monitor is off: no traffic is recorded. The history stays until it expires.";

// Each case names its status, live reply and error, and the whole header is compared, so a flag
// that changes by accident fails as well.
TEST(NetworkHeader, TheMonitorStateDecidesTheSwitchAndTheNotice) {
  // The status says on and available. The disabled variant is a copy that differs only in
  // `enabled`, so its result can be blamed on that flag alone.
  api::StatusResult enabled;
  enabled.enabled = true;
  enabled.monitor = model::MonitorStatus{true, true, std::nullopt};
  api::StatusResult disabled = enabled;
  disabled.enabled = false;
  // Builds a live reply that carries nothing but the monitor state. An empty `{}` as the reason
  // becomes an absent one, not an empty string.
  auto live = [](bool on, bool available, std::optional<std::string> reason) {
    api::TrafficLive l;
    l.monitor = {on, available, std::move(reason)};
    return std::optional<api::TrafficLive>(l);
  };
  // `what` is printed when a case fails, because the loop below gives all cases the same source
  // line.
  struct Case {
    const char* what;
    const api::StatusResult* status;
    std::optional<api::TrafficLive> live;
    std::optional<std::string> error;
    NetworkHeader want;
  };
  // `want` lists switch on, switch usable, clear usable, clear armed and notice, in that order.
  // With a null status both controls are unusable even if an old live reply still says the monitor
  // is on, and that reply then decides only the switch's position.
  const std::vector<Case> cases = {
      {"on, from the status", &enabled, std::nullopt, std::nullopt, {true, true, true, false, ""}},
      {"the live reply wins",
       &enabled,
       live(false, true, {}),
       std::nullopt,
       {false, true, true, false, kOff}},
      {"unavailable",
       &enabled,
       live(true, false, "no driver"),
       std::nullopt,
       {true, true, true, false, "The network monitor is not available: no driver"}},
      {"unavailable without reason",
       &enabled,
       live(true, false, {}),
       std::nullopt,
       {true, true, true, false, "The network monitor is not available: unknown reason"}},
      {"an error takes the notice",
       &enabled,
       live(false, true, {}),
       "broken",
       {false, true, true, false, "broken"}},
      {"kesp disabled", &disabled, std::nullopt, std::nullopt, {true, false, false, false, ""}},
      {"unreachable, with old live data",
       nullptr,
       live(true, true, {}),
       std::nullopt,
       {true, false, false, false, ""}},
      {"unknown", nullptr, std::nullopt, std::nullopt, {false, false, false, false, ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(network_header(c.status, c.live, c.error, false), c.want) << c.what;
  // The armed flag comes from the caller, so it needs one check of its own with a status that
  // allows clearing.
  EXPECT_TRUE(network_header(&enabled, std::nullopt, std::nullopt, true).clear_armed);
}

// The live entry is found by its key: "other" has a rate of 5 and 5 from the start, and none of it
// may appear in the row of "k".
TEST(ProgramTrafficRow, RateOnlyForANonZeroLiveEntry) {
  api::ProgramTraffic p;
  p.key = "k";
  p.label = "app.exe";
  p.program = "C:\\app.exe";
  p.received = 1'500'000;
  p.sent = 999;
  p.is_new = true;
  api::TrafficLive live;
  live.programs = {{"other", std::nullopt, "", 5, 5}, {"k", std::nullopt, "", 0, 0}};
  ProgramTrafficRow r = program_traffic_row(p, live, std::string("k"));
  // Units are decimal, so 1,500,000 bytes read "1.5 MB", and 999 still reads as plain bytes. The
  // entry of "k" exists with 0 and 0, which leaves the rate empty instead of "0 B/s".
  EXPECT_EQ(r,
            (ProgramTrafficRow{"k", "app.exe", "C:\\app.exe", true, true, "1.5 MB", "999 B", ""}));
  // The rate is the sum of both directions: 1,000 + 500 = 1,500 bytes per second, shown as "1.5
  // KB/s".
  live.programs[1].received_per_sec = 1'000;
  live.programs[1].sent_per_sec = 500;
  EXPECT_EQ(program_traffic_row(p, live, std::nullopt).rate, "1.5 KB/s");
  EXPECT_FALSE(program_traffic_row(p, live, std::string("x")).filtered);
  // With the entry of "k" gone only "other" is left, so a live reply without the program must read
  // like no live reply.
  live.programs.erase(live.programs.begin() + 1);
  EXPECT_EQ(program_traffic_row(p, live, std::nullopt).rate, "");
  EXPECT_EQ(program_traffic_row(p, std::nullopt, std::nullopt).rate, "");
}

// One entry is turned into a row twice, first as a normal connection with a host and then as the
// folded rest, to show which fields change their meaning.
TEST(ConnectionRow, HostDirectionAndTheFoldedRest) {
  model::ConnectionEntry e;
  e.key = "k";
  e.label = "app.exe";
  e.protocol = model::Protocol::tcp();
  e.remote_address = "203.0.113.5";
  e.port = 443;
  e.host = "example.org";
  e.direction = model::Direction::Out;
  e.first = Timestamp::from_unix(1'700'000'000);
  e.last = e.first;
  e.received = 1'000;
  e.connections = 1'234;
  // The age counts from `last` to the passed "now", here 30 seconds.
  const ConnectionRow r = connection_row(e, e.last.plus_seconds(30));
  EXPECT_EQ(r.last, "30 s ago");
  EXPECT_EQ(r.direction, "out");
  EXPECT_EQ(r.host, "example.org");
  // With a host present, the destination holds the bare address and the host has its own field.
  EXPECT_EQ(r.destination, "203.0.113.5");
  EXPECT_EQ(r.port, "443 TCP");
  EXPECT_EQ(r.download, "1.0 KB");
  EXPECT_EQ(r.upload, "0 B");
  EXPECT_EQ(r.connections, "1,234");
  // The host stays set in the entry on purpose: the folded rest must leave it out of the row and
  // describe its destination through `destination_text` instead.
  e.direction.reset();
  e.other = true;
  const ConnectionRow rest = connection_row(e, e.last);
  EXPECT_EQ(rest.direction, "");
  EXPECT_TRUE(rest.other);
  EXPECT_EQ(rest.host, "");
  EXPECT_EQ(rest.destination, destination_text(e));
  // Both entries have the key "k", so the row key has to take in more than that, or the two rows
  // would collide in the table.
  EXPECT_NE(rest.row_key, r.row_key);  // the direction marker differs
}

TEST(ConnectionLog, TitleAndFooter) {
  // Indexed by the period number. Periods 2 and 3 share a title because the longest one still
  // lists 7 days of connections.
  const std::vector<std::string> titles = {
      "Connections · last 1 hour", "Connections · last 24 hours", "Connections · last 7 days",
      "Connections · last 7 days"};
  for (std::uint8_t p = 0; p < 4; ++p) EXPECT_EQ(connection_log_title(p), titles[p]);
  // The footer appears only when fewer entries are held than exist: 500 of 1,234 gives a text, 500
  // of 500 gives none.
  EXPECT_EQ(connection_log_footer(1'234, 500, std::nullopt),
            "Showing the 500 most recent of 1,234 entries; filters narrow the list.");
  EXPECT_EQ(connection_log_footer(1'234, 500, std::string("sorted by port ↑")),
            "Showing the 500 most recent of 1,234 entries, sorted by port ↑; filters narrow the "
            "list.");
  EXPECT_EQ(connection_log_footer(500, 500, std::nullopt), "");
}

// Covers each narrowing alone and all three together, since the sentence is put together from
// optional parts.
TEST(ConnectionLog, AnEmptyLogSaysWhatNarrowedIt) {
  struct Case {
    std::string filter;
    std::optional<std::string_view> program;
    bool internet;
    std::string said;
  };
  // A filter of blanks counts as none, and " zoom " is quoted without its blanks. The plural "No
  // connections" is used only when nothing narrows the log.
  const std::vector<Case> cases = {
      {"", std::nullopt, false, "No connections in this period."},
      {"  ", std::nullopt, false, "No connections in this period."},
      {" zoom ", std::nullopt, false, "No connection in this period matches \"zoom\"."},
      {"", "app.exe", false, "No connection of app.exe in this period."},
      {"", std::nullopt, true, "No internet connection in this period."},
      {"443", "app.exe", true, "No internet connection of app.exe in this period matches \"443\"."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(empty_connection_log_text(c.filter, c.program, c.internet), c.said) << c.said;
}

}  // namespace
}  // namespace kesp::ui::logic
