/*
 * Feeds hand-built service, status and page states to the header and system page functions and
 * compares the texts, flags and argument lists they return. The builders running(), reply() and
 * system_in() give a working baseline, and a test changes the fields its case is about. Results
 * are plain values that don't follow later edits of the input, so a test that alters a field calls
 * the function again before it looks. Rows and buttons are mostly found by caption or id; where a
 * test uses an index or a whole vector, the order is part of the expectation.
 */
#include "ui/logic/header_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kesp::ui::logic {
namespace {

namespace api = core::api;
namespace model = core::model;
using windows::service::ServiceState;
using windows::service::StartType;

// The defaults describe an automatic service that runs; a test passes other values for the state
// it needs. The status converts to the query answer on return, so the result fits wherever a
// successful query is expected.
service::QueryAnswer running(StartType type = StartType::Automatic,
                             ServiceState state = ServiceState::Running) {
  service::ServiceStatus s;
  s.state = state;
  s.start_type = type;
  s.binary = "C:\\kesp\\kesp-service.exe";
  // The process number is set for Running alone, so a text such as "process 42" can only come from
  // that state.
  if (state == ServiceState::Running) s.pid = 42;
  return s;
}

// An enabled kesp with an applied Medium profile, notifications on and MCP on. All other fields
// keep their defaults, so a test that needs the guard, alerts, counts or conflicts sets them
// itself.
api::StatusResult reply() {
  api::StatusResult s;
  s.enabled = true;
  s.backend = "memory";
  s.profile = model::Profile::Medium;
  s.profile_applied = true;
  s.notifications_enabled = true;
  s.mcp_enabled = true;
  return s;
}

// Throws on a missing caption, so the test fails with the caption's name instead of reading past
// the end. The reference points into `rows`: it is valid only until that vector is reassigned or
// destroyed.
const PopoverRow& row(const std::vector<PopoverRow>& rows, std::string_view caption) {
  auto it = std::ranges::find(rows, caption, &PopoverRow::caption);
  if (it == rows.end()) throw std::runtime_error("no row " + std::string(caption));
  return *it;
}
// Gives null instead of throwing, because a missing button is itself an expected result in some
// tests. The pointer refers into the row's own button vector.
const RowButton* find_button(const PopoverRow& r, std::string_view id) {
  auto it = std::ranges::find(r.buttons, id, &RowButton::id);
  return it == r.buttons.end() ? nullptr : &*it;
}

TEST(SafePipeName, TakesOnlyPlainNamesUpTo200Characters) {
  struct Case {
    std::string pipe;
    bool ok;
  };
  // The lengths 200 and 201 sit on both sides of the limit, and the empty name is below the lower
  // one. A hyphen is an allowed character, so "--x;y" fails on its semicolon. The last case holds
  // a letter of two UTF-8 bytes, both outside ASCII.
  const Case cases[] = {{"kesp", true},
                        {"dev-1.test_A", true},
                        {std::string(200, 'a'), true},
                        {std::string(201, 'a'), false},
                        {"", false},
                        {"a b", false},
                        {"a\"b", false},
                        {"--x;y", false},
                        {"a\\b", false},
                        {"k\xc3\xa9sp", false}};
  // The name is streamed so that a failure tells which case broke.
  for (const auto& c : cases) EXPECT_EQ(safe_pipe_name(c.pipe), c.ok) << c.pipe;
}

TEST(ServiceFix, FollowsTheServiceStateWithTheStartTypeFirst) {
  struct Case {
    std::optional<service::QueryAnswer> state;
    std::string hint;
    std::string label;
    std::string action;
  };
  // An unknown state and a failed query get the same answer as each other. Disabled and stopped at
  // once must give "enable", not "start", because Windows refuses to start a disabled service. A
  // running service still gets a fix: the window asks for one when the pipe does not answer, hence
  // "restart".
  const Case cases[] = {
      {std::nullopt, "The kesp service is not reachable.", "Start service", "start"},
      {service::QueryFailed{"x"}, "The kesp service is not reachable.", "Start service", "start"},
      {service::NotInstalled{},
       "The kesp service is not installed (install it with 'kesp service install').",
       "Install service", "install"},
      {running(StartType::Disabled, ServiceState::Stopped), "The kesp service is disabled.",
       "Enable and start", "enable"},
      {running(StartType::Manual, ServiceState::Stopped), "The kesp service is stopped.",
       "Start service", "start"},
      {running(StartType::Automatic, ServiceState::StopPending),
       "The kesp service is starting or stopping.", "Restart service", "restart"},
      {running(StartType::Automatic, ServiceState::Paused),
       "The kesp service runs, but its pipe does not answer.", "Restart service", "restart"},
      {running(), "The kesp service runs, but its pipe does not answer.", "Restart service",
       "restart"},
  };
  for (const auto& c : cases) {
    const ServiceFix fix = service_fix(c.state);
    EXPECT_EQ(fix.hint, c.hint);
    EXPECT_EQ(fix.label, c.label);
    EXPECT_EQ(fix.args, (std::vector<std::string>{"service", c.action}));
  }
}

// One of a thing is said in the singular, every other count in the plural.
TEST(PopoverRows, CountsTakeTheSingularForOne) {
  struct Case {
    std::uint64_t n;
    const char* rules;
    const char* conflict;
    const char* alerts;
  };
  // Manual and derived counts stay at 3 and 5 while `n` goes from 1 to 2, so only the wildcard,
  // conflict and alert wording may change. The conflict text also changes its noun: "1 derived
  // rule", "2 derived rules".
  const Case cases[] = {
      {1, "3 manual \u00b7 1 wildcard \u00b7 5 derived", "1 derived rule in conflict",
       "1 open alert"},
      {2, "3 manual \u00b7 2 wildcards \u00b7 5 derived", "2 derived rules in conflict",
       "2 open alerts"},
  };
  for (const Case& c : cases) {
    api::StatusResult s = reply();
    s.counts.managed = 3;
    s.counts.derived = 5;
    s.counts.wildcards = c.n;
    s.counts.derived_conflict = c.n;
    s.open_alerts = c.n;
    const auto rows = popover_rows(PopoverInput{s, "kesp", {}, true, {}});
    // Stops the test here when the conflict line is missing, since the next checks index lines[1].
    ASSERT_EQ(row(rows, "Rules").lines.size(), 2u);
    EXPECT_EQ(row(rows, "Rules").lines[0].text, c.rules);
    EXPECT_EQ(row(rows, "Rules").lines[1].text, c.conflict);
    EXPECT_EQ(row(rows, "Alerts").lines[0].text, c.alerts);
  }
}

TEST(PopoverRows, AReplyListsEveryRowWithItsButtonsAndTheValuesTheyInvert) {
  api::StatusResult s = reply();
  s.open_notifications = 1;
  s.guard_enabled = true;
  s.guard_pending = 1;
  s.open_alerts = 2;
  s.watcher.roots = {"C:\\a"};
  PopoverInput in{s, "kesp", {}, true, {}};
  const auto rows = popover_rows(in);
  std::vector<std::string> captions;
  captions.reserve(rows.size());
  for (const auto& r : rows) captions.push_back(r.caption);
  // Compares the whole list, so a new, missing or moved row fails here even if its content is
  // right.
  EXPECT_EQ(captions, (std::vector<std::string>{"Service", "kesp", "Filter profile",
                                                "Notifications", "Learning", "Rule guard", "Rules",
                                                "Alerts", "Block events", "File watcher", "MCP"}));
  EXPECT_EQ(row(rows, "Service").lines[0].text, "connected via pipe kesp \u00b7 backend memory");
  EXPECT_EQ(row(rows, "Filter profile").lines[0].text,
            "Medium \u2013 outbound only with an allow rule; blocked programs ask");
  EXPECT_EQ(row(rows, "Notifications").lines[0].text, "on \u00b7 1 waiting for a decision");
  const RowButton* toggle = find_button(row(rows, "Notifications"), "popover-notifications");
  ASSERT_TRUE(toggle);
  EXPECT_EQ(toggle->label, "Turn off");
  // The button carries the value to set, not the current one: notifications are on, so a click
  // sends false.
  EXPECT_FALSE(toggle->value);
  EXPECT_TRUE(find_button(row(rows, "Notifications"), "popover-show-notifications"));
  const RowButton* days = find_button(row(rows, "Learning"), "popover-learning-3d");
  ASSERT_TRUE(days);
  EXPECT_TRUE(days->value);
  // Three days as hours: 3 * 24 = 72.
  EXPECT_EQ(days->hours, 72u);
  // One pending review does two things while the guard is on: it adds the count to the text and
  // turns the line to the warning tone.
  EXPECT_EQ(row(rows, "Rule guard").lines[0].text, "on \u00b7 1 rule to review");
  EXPECT_EQ(row(rows, "Rule guard").lines[0].tone, Tone::Warning);
  EXPECT_TRUE(find_button(row(rows, "Rule guard"), "popover-show-reviews"));
  EXPECT_EQ(row(rows, "Alerts").lines[0].text, "2 open alerts");
  EXPECT_EQ(row(rows, "File watcher").lines[0].text, "healthy \u00b7 1 folder");
  EXPECT_EQ(row(rows, "MCP").lines[0].text, "read-only for agents");
  EXPECT_TRUE(find_button(row(rows, "Filter profile"), "profile-release"));
}

TEST(PopoverRows, EdgeCasesOfTheReplyRows) {
  api::StatusResult s = reply();
  s.profile.reset();
  s.profile_applied = false;
  s.notifications_enabled = false;
  s.open_notifications = 3;
  s.guard_pending = 5;
  s.block_events.available = false;
  s.open_alerts = 1;
  PopoverInput in{s, "kesp", {}, true, {}};
  auto rows = popover_rows(in);
  // Refers into `rows`, so it is used only before `rows` is assigned again further down.
  const auto& profile = row(rows, "Filter profile");
  EXPECT_EQ(profile.lines.size(), 1u);  // no "not applied yet" without a profile
  EXPECT_EQ(profile.lines[0].text,
            "Not managed \u2013 kesp does not change firewall on/off or default actions");
  EXPECT_TRUE(profile.buttons.empty());
  EXPECT_EQ(row(rows, "Notifications").lines[0].text,
            "off: blocked programs without a rule do not ask");
  // Switching notifications off does not hide the three still open: the button that shows them
  // stays.
  EXPECT_TRUE(find_button(row(rows, "Notifications"), "popover-show-notifications"));
  // reply() does not switch the guard on, so even five pending reviews bring neither the button
  // nor the warning tone.
  EXPECT_FALSE(find_button(row(rows, "Rule guard"), "popover-show-reviews"));
  EXPECT_EQ(row(rows, "Rule guard").lines[0].tone, Tone::Foreground);
  EXPECT_EQ(row(rows, "Alerts").lines[0].text, "1 open alert");
  // Block events are unavailable and no reason was set, which has its own wording instead of an
  // empty pair of brackets.
  EXPECT_EQ(row(rows, "Block events").lines[0].text, "off (unknown reason)");
  EXPECT_TRUE(row(rows, "Block events").command.has_value());

  s.enabled = false;
  s.profile = model::Profile::Low;
  s.profile_conflict = true;
  // The input holds its own copy of the status, so the changes to `s` take effect only after this
  // assignment.
  in.status = s;
  rows = popover_rows(in);
  EXPECT_EQ(row(rows, "kesp").command, "kesp enable");
  EXPECT_TRUE(find_button(row(rows, "kesp"), "popover-enable")->enabled);
  // With kesp disabled, the notification, learning and guard switches stay visible but cannot be
  // clicked. Releasing the profile and opening the alerts still work.
  EXPECT_FALSE(find_button(row(rows, "Notifications"), "popover-notifications")->enabled);
  EXPECT_FALSE(find_button(row(rows, "Learning"), "popover-learning-on")->enabled);
  EXPECT_FALSE(find_button(row(rows, "Rule guard"), "popover-guard")->enabled);
  EXPECT_TRUE(find_button(row(rows, "Filter profile"), "profile-release")->enabled);
  EXPECT_TRUE(find_button(row(rows, "Alerts"), "popover-alerts")->enabled);
  // The profile is both unapplied and in conflict here. The conflict line is shown alone, so the
  // size stays at two: the description and this line.
  EXPECT_EQ(row(rows, "Filter profile").lines.at(1).text,
            "changed by another program: kesp stopped restoring it");
  EXPECT_EQ(row(rows, "Filter profile").lines.size(), 2u);
}

TEST(PopoverRows, AFailedStatusOffersTheFixOnlyOnTheDefaultPipe) {
  PopoverInput in{StatusFailed{"Service not reachable: gone"},
                  "kesp",
                  service_fix(running(StartType::Manual, ServiceState::Stopped)),
                  false,
                  {}};
  auto rows = popover_rows(in);
  ASSERT_EQ(rows.size(), 1u);
  // The title says "Service not reachable" already: the row gives the reason alone.
  EXPECT_EQ(rows[0].lines[0].text, "gone");
  EXPECT_EQ(rows[0].lines[1].text,
            "The kesp service is stopped. Fix it here or in an elevated shell:");
  // The command in the box carries the same arguments as the fix that the button would run.
  EXPECT_EQ(rows[0].command, "kesp service start");
  ASSERT_EQ(rows[0].buttons.size(), 2u);
  EXPECT_EQ(rows[0].buttons[0].id, "popover-service-fix");
  EXPECT_EQ(rows[0].buttons[0].label, "Start service");
  EXPECT_FALSE(rows[0].buttons[0].enabled);  // no admin run possible

  // A pipe other than the default one belongs to a development service, which the Windows service
  // actions do not control. So the button and the command both go, even though the input still
  // carries a fix.
  in.pipe = "dev";
  rows = popover_rows(in);
  EXPECT_EQ(rows[0].lines[0].text, "gone");
  EXPECT_EQ(rows[0].lines[1].text, "Start the development service on pipe dev.");
  EXPECT_TRUE(rows[0].buttons.empty());
  EXPECT_FALSE(rows[0].command);

  in.status = Connecting{};
  rows = popover_rows(in);
  EXPECT_EQ(rows[0].lines[0].text, "connecting to pipe dev\u2026");
}

TEST(ProfileMenus, TimeMenuLeavesOutTheCurrentProfile) {
  auto menu = profile_time_menu(model::Profile::Low, model::Profile::High, true);
  // One label and one submenu for each of the three profiles other than Low.
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, "For a while, then back to High");
  EXPECT_EQ(menu[0].kind, MenuEntry::Kind::Label);
  EXPECT_EQ(menu[1].text, "High");
  EXPECT_EQ(menu[2].text, "Medium");
  EXPECT_EQ(menu[3].text, "Off");
  ASSERT_EQ(menu[3].children.size(), 3u);
  EXPECT_EQ(menu[3].children[0].text, "15 minutes");
  EXPECT_EQ(menu[3].children[0].profile, model::Profile::Off);
  EXPECT_EQ(menu[3].children[0].minutes, 15u);
  // The last entry is "4 hours", and 4 * 60 = 240 minutes.
  EXPECT_EQ(menu[3].children[2].minutes, 240u);

  // Without a profile there is nothing to return to, so one line of advice replaces the submenus.
  menu = profile_time_menu(std::nullopt, std::nullopt, true);
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].text, "Choose a profile first; a time limit returns to it.");
  // Both profiles are known here, yet the disabled state decides and leaves a single line.
  menu = profile_time_menu(model::Profile::Medium, model::Profile::Medium, false);
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].text, "kesp is disabled.");

  auto back = profile_return_menu(model::Profile::Medium, model::Profile::Off, false);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].text, "Return to Medium now");
  EXPECT_EQ(back[1].text, "Keep Off");
  // Keeping the profile sets it without a time limit, so no minutes may be present.
  EXPECT_FALSE(back[1].minutes);
  EXPECT_FALSE(back[0].enabled);
}

// Works like row(): throws with the id when the button is missing, and returns a reference into
// the vector it was given.
const AdminButton& admin(const std::vector<AdminButton>& bs, std::string_view id) {
  auto it = std::ranges::find(bs, id, &AdminButton::id);
  if (it == bs.end()) throw std::runtime_error("no button " + std::string(id));
  return *it;
}

// Service, status, command line program and MCP server are all present on the default pipe. The
// two client registrations stay empty, which stands for no check having finished.
SystemInput system_in() {
  SystemInput in;
  in.service = running();
  in.status = reply();
  in.server_version = "0.2.0";
  in.pipe = "kesp";
  in.cli_found = true;
  in.server_path = "C:\\kesp\\kesp-mcp.exe";
  in.server_present = true;
  return in;
}

TEST(SystemView, ARunningServiceOnTheDefaultPipe) {
  const SystemView v = system_view(system_in());
  EXPECT_EQ(v.state, "running (process 42)");
  EXPECT_EQ(v.state_tone, Tone::Success);
  EXPECT_EQ(v.start_type, "automatic: starts with Windows");
  EXPECT_EQ(v.version, "0.2.0");
  // Start is off and Stop is on because the service already runs.
  EXPECT_FALSE(admin(v.service_buttons, "system-start").enabled);
  EXPECT_TRUE(admin(v.service_buttons, "system-stop").enabled);
  EXPECT_EQ(admin(v.service_buttons, "system-stop").done_text, "The kesp service stopped.");
  EXPECT_TRUE(admin(v.type_buttons, "system-type-Automatic").selected);
  const AdminButton& manual = admin(v.type_buttons, "system-type-Manual");
  EXPECT_EQ(manual.args, (std::vector<std::string>{"service", "startup", "manual"}));
  EXPECT_EQ(manual.done_text, "Start type manual.");
  EXPECT_TRUE(admin(v.access_buttons, "mcp-access-read").selected);
  EXPECT_EQ(admin(v.access_buttons, "mcp-access-write").done_text, "MCP access: Read and write.");
  EXPECT_EQ(v.command, "C:\\kesp\\kesp-mcp.exe");
  // JSON needs each backslash of the path doubled. The raw string shows the exact text, so its two
  // backslashes stand for one in the path, unlike the ordinary literal of the command check.
  EXPECT_EQ(v.json_entry,
            R"({"mcpServers":{"kesp":{"command":"C:\\kesp\\kesp-mcp.exe","args":[]}}})");
  EXPECT_FALSE(v.server_missing);
}

TEST(SystemView, StatesThatDisableOrHideTheActions) {
  SystemInput in = system_in();
  in.service = running(StartType::Disabled, ServiceState::Stopped);
  SystemView v = system_view(in);
  // The start button changes label, arguments and run label together when the start type is
  // Disabled, since a plain start would not work then.
  EXPECT_EQ(admin(v.service_buttons, "system-start").label, "Enable and start");
  EXPECT_EQ(admin(v.service_buttons, "system-start").args,
            (std::vector<std::string>{"service", "enable"}));
  EXPECT_EQ(admin(v.service_buttons, "system-start").run_label, "Enable service");
  EXPECT_EQ(v.state_tone, Tone::Danger);

  in.service = running(StartType::Boot, ServiceState::StartPending);
  v = system_view(in);
  EXPECT_EQ(v.state_tone, Tone::Warning);
  // Boot is none of the types the page offers, so no button may appear as the current one or be
  // clickable.
  for (const auto& b : v.type_buttons) {
    EXPECT_FALSE(b.enabled);
    EXPECT_FALSE(b.selected);
  }

  in = system_in();
  // The name of the run in progress is put into the waiting text, and the access buttons lock so a
  // second elevated run cannot begin beside it.
  in.admin_running = "Stop service";
  v = system_view(in);
  EXPECT_EQ(v.waiting, "Stop service: waiting for the Windows prompt or the command\u2026");
  for (const auto& b : v.access_buttons) EXPECT_FALSE(b.enabled);

  in = system_in();
  in.status.reset();
  v = system_view(in);
  // The server version is still set in the input, but without a status it is not shown.
  EXPECT_EQ(v.version, "\u2013 (not connected)");
  EXPECT_EQ(v.access_text, "Not connected to the service: the access is not known.");
  for (const auto& b : v.access_buttons) EXPECT_FALSE(b.selected);

  in = system_in();
  in.cli_found = false;
  v = system_view(in);
  EXPECT_TRUE(v.cli_missing);
  // Without the command line program the service buttons are left out entirely, not just disabled,
  // and the warning takes their place.
  EXPECT_TRUE(v.service_buttons.empty());

  in = system_in();
  in.pipe = "dev";
  in.server_present = false;
  v = system_view(in);
  EXPECT_TRUE(v.development_warning);
  // On a development pipe the whole actions block goes, while the access buttons remain usable.
  EXPECT_FALSE(v.actions_block);
  EXPECT_TRUE(v.service_buttons.empty());
  EXPECT_EQ(v.version, "0.2.0 (development service)");
  EXPECT_TRUE(admin(v.access_buttons, "mcp-access-off").enabled);
  // The pipe must reach the registered server too: as text in the command line, and as two
  // separate entries in the JSON argument list.
  EXPECT_EQ(v.command, "C:\\kesp\\kesp-mcp.exe --pipe dev");
  EXPECT_EQ(
      v.json_entry,
      R"({"mcpServers":{"kesp":{"command":"C:\\kesp\\kesp-mcp.exe","args":["--pipe","dev"]}}})");
  // The path is still known, so the command and the JSON entry are built even though the file is
  // absent.
  EXPECT_EQ(v.server_missing,
            "kesp-mcp.exe was not found (C:\\kesp\\kesp-mcp.exe): registering is off.");
}

TEST(SystemView, ClientCards) {
  SystemInput in = system_in();
  SystemView v = system_view(in);
  EXPECT_EQ(v.cards[0].state, "checking\u2026");
  EXPECT_FALSE(v.cards[0].add_enabled);
  EXPECT_EQ(v.cards[0].add_tooltip, "the program claude was not found in PATH");

  // The two clients differ in the second value: false gives "not registered", true gives
  // "registered". An existing registration also turns the "Add" label into "Update".
  in.claude_code = windows::mcp_setup::McpClientStatus{true, false, "/bin/claude", std::nullopt};
  in.claude_desktop = windows::mcp_setup::McpClientStatus{true, true, "kesp-mcp.exe", std::nullopt};
  v = system_view(in);
  EXPECT_EQ(v.cards[0].state, "not registered");
  EXPECT_TRUE(v.cards[0].add_enabled);
  EXPECT_EQ(v.cards[1].state, "registered (kesp-mcp.exe)");
  EXPECT_EQ(v.cards[1].add_label, "Update");
  EXPECT_TRUE(v.cards[1].remove_enabled);

  in.pipe = "dev";
  v = system_view(in);
  // A development pipe blocks updating an entry but not removing one that is already there.
  EXPECT_FALSE(v.cards[1].add_enabled);
  EXPECT_TRUE(v.cards[1].remove_enabled);

  in.changing_client = true;
  v = system_view(in);
  // While one client is being changed, removing and refreshing are locked as well.
  EXPECT_FALSE(v.cards[1].remove_enabled);
  EXPECT_FALSE(v.clients_refresh_enabled);
}

}  // namespace
}  // namespace kesp::ui::logic
