/*
 * Checks the notices for each service status, the filter and buttons that work on them, and the
 * texts for commands, elevated runs and client registrations. The expected sentences and commands
 * are written out here instead of being taken from the header's constants, so a changed constant
 * makes a test fail. Statuses come from two helpers, one with every problem and one with none, and
 * single cases are made by altering the healthy one. Most of the other tests run a table of cases
 * through one function.
 */
#include "ui/logic/service_hints.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kesp::ui::logic {

// Found by gtest next to the type.
inline void PrintTo(const ServiceHint& h, std::ostream* os) {
  *os << "{" << h.text << " | " << h.command.value_or("(none)") << "}";
}

namespace {

using windows::mcp_setup::McpClientStatus;

constexpr const char* kDisabled =
    "kesp is disabled (after a reset). Re-enable it in an elevated shell.";
constexpr const char* kWatcher =
    "The file watcher reports a problem; new programs are found by the periodic rescan only.";
// Spelled out rather than compared with kAuditPolicyCommand, so an accidental edit to that command
// is noticed.
constexpr const char* kAuditPolicy =
    "auditpol /set /subcategory:\"{0CCE9226-69AE-11D9-BED3-505054503030}\" /failure:enable";

// Takes the reason as it should appear in the notice, that is, already escaped.
std::string block_events_text(const std::string& reason) {
  return "Blocked-connection events are unavailable (" + reason +
         "); new programs are only found by the file watcher. To enable the audit policy in an "
         "elevated shell:";
}

core::api::StatusResult all_wrong() {
  core::api::StatusResult s;  // disabled, no block events without a reason
  s.watcher.healthy = false;
  return s;
}

// Sets the three flags that service_hints reads, so a test can switch off one and expect exactly
// one notice.
core::api::StatusResult healthy() {
  core::api::StatusResult s;
  s.enabled = true;
  s.block_events.available = true;
  s.watcher.healthy = true;
  return s;
}

TEST(ServiceHints, ByStatus) {
  EXPECT_TRUE(service_hints(Connecting{}, "kesp").empty());
  EXPECT_TRUE(service_hints(healthy(), "kesp").empty());

  // The failure's own message does not appear in the notice; only the kind of status and the pipe
  // count.
  EXPECT_EQ(service_hints(StatusFailed{"Service not reachable: gone"}, "kesp"),
            (std::vector<ServiceHint>{
                {"The kesp service is not reachable. Start it, or in an elevated shell:",
                 "kesp service start"}}));
  // Another pipe is a development service, which the Windows service's command does not start.
  EXPECT_EQ(service_hints(StatusFailed{"Service not reachable: gone"}, "dev"),
            (std::vector<ServiceHint>{
                {"The development service on pipe dev is not reachable. Start it again.",
                 std::nullopt}}));

  // Comparing whole vectors fixes the order of the notices as well as their texts. The block
  // events carry no reason here, hence "unknown reason".
  EXPECT_EQ(service_hints(all_wrong(), "kesp"),
            (std::vector<ServiceHint>{{kDisabled, "kesp enable"},
                                      {block_events_text("unknown reason"), kAuditPolicy},
                                      {kWatcher, std::nullopt}}));

  core::api::StatusResult no_events = healthy();
  no_events.block_events.reason = "the audit policy is off";
  // Only this flag raises the notice; the reason set above it merely fills in the text.
  no_events.block_events.available = false;
  EXPECT_EQ(
      service_hints(no_events, "kesp"),
      (std::vector<ServiceHint>{{block_events_text("the audit policy is off"), kAuditPolicy}}));
  // A reason with a line break cannot split the notice.
  no_events.block_events.reason = "line\nbreak";
  // The expected text holds a backslash and the letter n, two characters, in place of the line
  // break. at(0) throws if there is no notice, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(service_hints(no_events, "kesp").at(0).text, block_events_text("line\\nbreak"));
}

TEST(ServiceHints, EnableHintsKeepOnlyTheExactEnableCommand) {
  // "c" differs by a trailing blank and "d" by a capital letter, so both must go. "a" and "f"
  // carry the same command and both stay, in their order.
  const std::vector<ServiceHint> hints = {
      {"a", "kesp enable"}, {"b", std::nullopt}, {"c", "kesp enable "},
      {"d", "Kesp enable"}, {"e", kAuditPolicy}, {"f", "kesp enable"},
  };
  EXPECT_EQ(enable_hints(hints, false),
            (std::vector<ServiceHint>{{"a", "kesp enable"}, {"f", "kesp enable"}}));
  // While kesp is enabled even a hint with the exact command is dropped.
  EXPECT_TRUE(enable_hints(hints, true).empty());
  // The main window's use: a disabled kesp with every problem keeps only the first hint.
  EXPECT_EQ(enable_hints(service_hints(all_wrong(), "kesp"), false),
            (std::vector<ServiceHint>{{kDisabled, "kesp enable"}}));
}

TEST(ServiceHints, ButtonsByCommandAndPipe) {
  using Kind = HintButton::Kind;
  // One row gives the hint's command, the pipe it is shown for and the button expected; the hint's
  // text plays no part in the choice.
  struct Case {
    std::optional<std::string> command;
    std::string pipe;
    HintButton button;
  };
  // The start command gets its Fix button on the pipe "kesp" alone, and "Kesp" shows that case
  // matters. "kesp enable" gets the same button on either pipe. The trailing blank in "kesp enable
  // " is enough to lose it, and {} stands for no button.
  const std::vector<Case> cases = {
      {"kesp service start", "kesp", {Kind::Fix, {}}},
      {"kesp service start", "kesp-dev", {}},
      {"kesp service start", "Kesp", {}},
      {"kesp enable", "kesp", {Kind::Admin, {"enable"}}},
      {"kesp enable", "kesp-dev", {Kind::Admin, {"enable"}}},
      {"kesp mcp write on", "kesp", {Kind::Admin, {"mcp", "write", "on"}}},
      {"kesp enable ", "kesp", {}},
      {kAuditPolicy, "kesp", {}},
      {std::nullopt, "kesp", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hint_button(ServiceHint{"text", c.command}, c.pipe), c.button)
        << c.command.value_or("(none)") << " on " << c.pipe;
  }
  // The button's label runs the same command line again.
  EXPECT_EQ(command_text(hint_button({"x", "kesp mcp write on"}, "kesp").args),
            "kesp mcp write on");
}

TEST(CommandText, ArgumentsAfterOneBlankUnquoted) {
  EXPECT_EQ(command_text(std::vector<std::string>{}), "kesp");
  EXPECT_EQ(command_text(std::vector<std::string>{"service", "start"}), "kesp service start");
  // An argument with a blank inside is not quoted, so {"mcp", "write on"} reads the same as three
  // separate arguments. The text is for showing and can't be split back reliably.
  EXPECT_EQ(command_text(std::vector<std::string>{"mcp", "write on"}), "kesp mcp write on");
}

TEST(AdminDoneText, ByCountAndSecondArgument) {
  // The startup rows cover both spellings of automatic and manual, and types passed through
  // unchanged. The "Done." rows each miss by one thing: the letter case of "Stop", an extra
  // argument, a second word that is not "startup", a missing type, or too few arguments.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"service", "startup", "auto"}, "Start type automatic."},
      {{"service", "startup", "automatic"}, "Start type automatic."},
      {{"service", "startup", "manual"}, "Start type manual."},
      {{"service", "startup", "demand"}, "Start type manual."},
      {{"service", "startup", "disabled"}, "Start type disabled."},
      {{"service", "startup", "boot"}, "Start type boot."},
      {{"x", "startup", "auto"}, "Start type automatic."},  // the first is not compared
      {{"service", "stop"}, "The kesp service stopped."},
      {{"service", "start"}, "The kesp service started."},
      {{"service", "enable"}, "Start type automatic; the kesp service started."},
      {{"service", "install"}, "The kesp service is installed; start it next."},
      {{"service", "restart"}, "The kesp service restarted."},
      {{"service", "Stop"}, "Done."},
      {{"service", "start", "now"}, "Done."},
      {{"mcp", "access", "read"}, "Done."},
      {{"service", "startup"}, "Done."},
      {{"enable"}, "Done."},
      {{}, "Done."},
  };
  for (const auto& [args, text] : cases) {
    // The command line is printed on failure, because several rows expect the same sentence.
    EXPECT_EQ(admin_done_text(args), text) << command_text(args);
  }
}

TEST(RegistrationText, FirstMatchWins) {
  const std::string unavailable = "Claude Desktop is not installed";
  struct Case {
    std::optional<McpClientStatus> status;
    bool show_detail;
    std::string text;
  };
  // The status fields are, in order: available, registered, detail, error. Rows two and three show
  // the error winning over a registered client and over a missing one. Row four is marked
  // registered yet unavailable, and unavailable wins. The later rows drop the detail when it is
  // not asked for, empty or absent.
  const std::vector<Case> cases = {
      {std::nullopt, true, "checking\u2026"},
      {McpClientStatus{true, true, "x", "cannot read it"}, true, "unknown: cannot read it"},
      {McpClientStatus{false, false, std::nullopt, "bad\tfile"}, true, "unknown: bad\\tfile"},
      {McpClientStatus{false, true, "x", std::nullopt}, true, unavailable},
      {McpClientStatus{true, true, "C:\\kesp\\kesp-mcp.exe", std::nullopt}, true,
       "registered (C:\\kesp\\kesp-mcp.exe)"},
      {McpClientStatus{true, true, "C:\\bin\\claude.exe", std::nullopt}, false, "registered"},
      {McpClientStatus{true, true, "", std::nullopt}, true, "registered"},
      {McpClientStatus{true, true, std::nullopt, std::nullopt}, true, "registered"},
      {McpClientStatus{true, false, "C:\\bin\\claude.exe", std::nullopt}, true, "not registered"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(registration_text(c.status, unavailable, c.show_detail), c.text);
  }
}

}  // namespace
}  // namespace kesp::ui::logic
