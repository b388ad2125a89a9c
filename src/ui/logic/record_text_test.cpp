/*
 * Pins the exact wording of the record texts: counts, durations, relative times, endpoints,
 * notification and rule lines, folder patterns and rule locks. The time tests pass a fixed `now`,
 * so nothing depends on the running clock, and local dates are built with format_time so that they
 * hold in any time zone. Several tests fill one record and change it step by step, so each
 * expectation relies on the assignments above it and cannot be moved freely.
 */
#include "ui/logic/record_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui::logic {
namespace {

using core::model::Protocol;

// Dereferences the parse result unchecked, so the text must be valid RFC 3339.
Timestamp ts(const char* text) { return *Timestamp::parse_rfc3339(text); }

TEST(Numbers, PluralDigitsDurations) {
  // Zero takes the plural; only 1 has the singular.
  EXPECT_EQ(plural(0, "rule"), "0 rules");
  EXPECT_EQ(plural(1, "rule"), "1 rule");
  EXPECT_EQ(plural(12, "rule"), "12 rules");
  const std::vector<std::pair<std::uint64_t, std::string>> digits = {
      {0, "0"},
      {12, "12"},
      {999, "999"},
      {1000, "1,000"},
      {100000, "100,000"},
      {1234567, "1,234,567"},
      {UINT64_MAX, "18,446,744,073,709,551,615"}};
  // The first comma comes at 1000, and the largest 64-bit value shows that nothing is lost in a
  // signed or narrower type.
  for (const auto& [n, text] : digits) EXPECT_EQ(group_digits(n), text);
  const std::vector<std::pair<std::uint32_t, std::string>> durations = {
      {0, "0 hours"},     {1, "1 minute"},    {2, "2 minutes"}, {60, "1 hour"},
      {61, "61 minutes"}, {90, "90 minutes"}, {120, "2 hours"}, {180, "3 hours"}};
  // Hours appear only when the minutes divide evenly by 60: 120 is "2 hours", but 61 and 90 stay
  // in minutes. Zero also divides evenly and reads "0 hours".
  for (const auto& [m, text] : durations) EXPECT_EQ(duration_text(m), text);
}

TEST(Times, RelativeAndUntil) {
  const Timestamp now = ts("2025-06-02T10:00:00Z");
  // Takes the record's age in milliseconds; a negative age puts the record after `now`.
  const auto ago = [&](std::int64_t ms) {
    return relative_time(now.minus(std::chrono::milliseconds(ms)), now);
  };
  // Anything younger than 5 seconds reads "just now", a time in the future included.
  EXPECT_EQ(ago(4900), "just now");
  EXPECT_EQ(ago(-10000), "just now");
  EXPECT_EQ(ago(5000), "5 s ago");
  EXPECT_EQ(ago(59000), "59 s ago");
  EXPECT_EQ(ago(60000), "1 min ago");
  // Units round down: 3599 s is 59 full minutes, and 86399 s further below is 23 full hours.
  EXPECT_EQ(ago(3599000), "59 min ago");
  EXPECT_EQ(ago(3600000), "1 h ago");
  EXPECT_EQ(ago(86399000), "23 h ago");
  // From 24 hours on the text is the local date and time, which depends on the machine's zone, so
  // the expected text is computed.
  EXPECT_EQ(ago(86400000), format_time(now.plus_seconds(-86400)));

  const auto until = [&](std::int64_t s) { return time_until(now.plus_seconds(s), now); };
  // Less than a minute left and a time already past both read "now".
  EXPECT_EQ(until(59), "now");
  EXPECT_EQ(until(-600), "now");
  EXPECT_EQ(until(60), "in 1 min");
  EXPECT_EQ(until(3599), "in 59 min");
  EXPECT_EQ(until(3600), "in 1 h");
  // Hours run on to 47, as 172799 / 3600 rounds down to 47; days start at 48 hours, so "in 1 d"
  // does not occur here.
  EXPECT_EQ(until(172799), "in 47 h");
  EXPECT_EQ(until(172800), "in 2 d");
}

// Checks relative_time_changes against relative_time itself, so a changed threshold in one without
// the other fails here.
TEST(Times, ARelativeTimeNamesTheInstantItsTextMovesOn) {
  const Timestamp now = ts("2025-06-02T10:00:00Z");
  struct Case {
    std::int64_t age_ms;   // of the record at `now`
    std::int64_t wait_ms;  // until its text changes
  };
  // The wait runs to the next edge of the shown unit. An age of 61500 ms reads "1 min" until
  // 120000 ms, so 58500 remain; a record 10 s ahead stays "just now" until it is 5 s old, so 15000
  // remain.
  const std::vector<Case> cases = {
      {-10000, 15000}, {0, 5000},          {4900, 100},        {5000, 1000},
      {5400, 600},     {59000, 1000},      {60000, 60000},     {61500, 58500},
      {3599000, 1000}, {3600000, 3600000}, {7300000, 3500000}, {86399000, 1000},
  };
  for (const Case& c : cases) {
    // Adds the age to a failure message, as the cases share the same expectations.
    SCOPED_TRACE(c.age_ms);
    const Timestamp t = now.minus(std::chrono::milliseconds(c.age_ms));
    const auto at = relative_time_changes(t, now);
    // ASSERT leaves the test here, before an empty optional would be dereferenced below.
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, now.plus(std::chrono::milliseconds(c.wait_ms)));
    // The text holds until that instant and reads otherwise from it on.
    EXPECT_EQ(relative_time(t, at->minus(std::chrono::nanoseconds(1))), relative_time(t, now));
    EXPECT_NE(relative_time(t, *at), relative_time(t, now));
  }
  // A day or older shows the date, which never moves.
  EXPECT_FALSE(relative_time_changes(now.plus_seconds(-86400), now));
}

TEST(Texts, Endpoints) {
  EXPECT_EQ(endpoint_text("203.0.113.5", 443, Protocol::tcp()), "203.0.113.5:443 TCP");
  // The brackets keep the colons of an IPv6 address apart from the one before the port.
  EXPECT_EQ(endpoint_text("2001:db8::1", 53, Protocol::udp()), "[2001:db8::1]:53 UDP");
  EXPECT_EQ(endpoint_text("fe80::1", 80, Protocol::tcp()), "[fe80::1]:80 TCP");
  EXPECT_EQ(endpoint_text("198.51.100.7", std::nullopt, Protocol::icmpv4()), "198.51.100.7 ICMPV4");
  // An empty address shows as "?", and a protocol without a name as its IP number.
  EXPECT_EQ(endpoint_text("", std::nullopt, Protocol::from_ip_number(47)), "? 47");
  EXPECT_EQ(endpoint_text("x", 1, Protocol::any()), "x:1 ANY");
  EXPECT_EQ(endpoint_text("x", std::nullopt, Protocol::icmpv6()), "x ICMPV6");
}

// The common starting record; time, pid and services are left for the test to set.
core::api::Notification notification() {
  core::api::Notification n;
  n.program = "C:\\Tools\\app.exe";
  n.direction = core::model::Direction::Out;
  n.protocol = Protocol::tcp();
  n.remote_address = "203.0.113.5";
  n.remote_port = 443;
  n.attempts = 3;
  return n;
}

TEST(Texts, Notifications) {
  const Timestamp now = ts("2025-06-02T10:00:00Z");
  core::api::Notification n = notification();
  n.last_time = now.plus_seconds(-12);
  n.pid = 4312;
  EXPECT_EQ(attempts_text(n, now), "3 attempts \u00b7 last 12 s ago \u00b7 pid 4312");
  EXPECT_EQ(
      notification_detail(n, now),
      "C:\\Tools \u00b7 Out 203.0.113.5:443 TCP \u00b7 3 attempts \u00b7 last 12 s ago \u00b7 "
      "pid 4312");
  // A bare file name has no folder, so the leading part and its separator both drop out, as does
  // the pid after the reset.
  n.program = "app.exe";
  n.pid.reset();
  n.attempts = 1;
  n.direction = core::model::Direction::In;
  EXPECT_EQ(notification_detail(n, now),
            "In 203.0.113.5:443 TCP \u00b7 1 attempt \u00b7 last 12 s ago");
  // No services gives no text at all, so the caller can leave out the line; the label turns plural
  // from two on.
  EXPECT_EQ(services_text(n), std::nullopt);
  n.services = {"Dnscache"};
  EXPECT_EQ(services_text(n), "Service: Dnscache");
  n.services = {"A", "B", "C"};
  EXPECT_EQ(services_text(n), "Services: A, B, C");
}

TEST(Texts, BlockedConnection) {
  core::model::BlockedConnection b;
  b.direction = core::model::Direction::Out;
  b.protocol = Protocol::udp();
  b.remote_address = "2001:db8::53";
  b.remote_port = 53;
  EXPECT_EQ(blocked_connection_text(b, std::nullopt), "Out [2001:db8::53]:53 UDP");
  b.host = "dns.example";
  b.pid = 7;
  // The host follows the endpoint in parentheses; pid and program details are joined only when
  // present.
  EXPECT_EQ(blocked_connection_text(b, "App 1.0 \u00b7 Vendor"),
            "Out [2001:db8::53]:53 UDP (dns.example) \u00b7 pid 7 \u00b7 App 1.0 \u00b7 Vendor");
}

TEST(Texts, RuleProgramAlertAndTitles) {
  core::api::RuleView r;
  EXPECT_EQ(rule_program_text(r), "all programs");
  r.service = "Dnscache";
  EXPECT_EQ(rule_program_text(r), "service Dnscache");
  r.program = "C:\\a.exe";
  EXPECT_EQ(rule_program_text(r), "C:\\a.exe (service Dnscache)");
  r.service.reset();
  EXPECT_EQ(rule_program_text(r), "C:\\a.exe");

  core::model::Alert a;
  a.time = ts("2025-06-02T10:00:00Z");
  a.kind = core::model::AlertKind::HashMatch;
  a.message = "bad file";
  a.state = core::model::AlertState::Acknowledged;
  // Fields are separated by tabs, with kind and state as lower-case words.
  EXPECT_EQ(copy_line_alert(a), format_time(a.time) + "\thash_match\tbad file\tacknowledged");

  EXPECT_EQ(editor_title(true, std::nullopt), "New wildcard");
  EXPECT_EQ(editor_title(false, std::nullopt), "New rule");
  // A name of blanks counts as missing, yet the title stays "Edit", because having a name at all
  // marks an existing entry.
  EXPECT_EQ(editor_title(false, "   "), "Edit rule");
  EXPECT_EQ(editor_title(false, "  web  "), "Edit rule 'web'");
  // 48 characters is the longest name tried here that is still shown whole.
  const std::string exact(48, 'n');
  EXPECT_EQ(editor_title(true, exact), "Edit wildcard '" + exact + "'");
  // 57 characters are too long. The cut drops the whole second word and also the space before it,
  // so the ellipsis follows the last n directly.
  const std::string longer = std::string(46, 'n') + " " + std::string(10, 'm');
  EXPECT_EQ(editor_title(false, longer), "Edit rule '" + std::string(46, 'n') + "\u2026'");
}

TEST(Paths, FolderPatternParentAndExceptions) {
  EXPECT_EQ(parent_folder("C:\\Tools\\app.exe"), "C:\\Tools");
  EXPECT_EQ(parent_folder("app.exe"), "");
  // Nothing stands before the only separator, so this counts as having no folder.
  EXPECT_EQ(parent_folder("\\app.exe"), "");
  EXPECT_EQ(parent_folder("C:/Tools/bin/app.exe"), "C:/Tools/bin");
  EXPECT_EQ(folder_pattern("C:\\Tools\\bin\\app.exe"), "C:\\Tools\\bin\\*.exe");
  // Outer blanks are trimmed and forward slashes kept, but the pattern is always joined on with a
  // backslash.
  EXPECT_EQ(folder_pattern(" C:/Tools/app.exe "), "C:/Tools\\*.exe");
  // Without a folder there is no pattern, rather than one starting at the root.
  EXPECT_EQ(folder_pattern("\\app.exe"), std::nullopt);
  EXPECT_EQ(folder_pattern("app.exe"), std::nullopt);

  const std::vector<std::string> list = {"C:\\Tools\\App.exe"};
  // The new entry is trimmed and compared without regard to ASCII case, so a duplicate returns the
  // list unchanged.
  EXPECT_EQ(add_exception(list, " c:\\tools\\app.EXE "), list);
  EXPECT_EQ(add_exception(list, " D:\\x.exe\t"),
            (std::vector<std::string>{"C:\\Tools\\App.exe", "D:\\x.exe"}));
  // Only ASCII letters fold.
  const std::vector<std::string> umlaut = {"C:\\\u00c4.exe"};
  EXPECT_EQ(add_exception(umlaut, "c:\\\u00e4.exe").size(), 2U);
  // The items themselves are not trimmed.
  EXPECT_EQ(add_exception({" a"}, "a").size(), 2U);
}

TEST(RuleLocks, ForeignWildcardNone) {
  core::api::WildcardView w;
  w.id = core::uuid::Uuid::new_v4();
  w.spec.name = "Tools";
  const std::vector<core::api::WildcardView> wildcards = {w};
  core::api::RuleView r;
  EXPECT_EQ(wildcard_name_of(r, wildcards), RuleLock{});
  r.wildcard_id = w.id;
  EXPECT_EQ(wildcard_name_of(r, wildcards), (RuleLock{RuleLock::Kind::Wildcard, "Tools"}));
  r.owner = core::model::Owner::Foreign;
  // Foreign ownership wins: the rule still carries the id of a known wildcard, but its name is not
  // given.
  EXPECT_EQ(wildcard_name_of(r, wildcards), (RuleLock{RuleLock::Kind::Foreign, ""}));
  r.owner = core::model::Owner::Kesp;
  // A fresh random id matches no entry of the list, so a placeholder name stands in and the rule
  // stays locked.
  r.wildcard_id = core::uuid::Uuid::new_v4();
  EXPECT_EQ(wildcard_name_of(r, wildcards),
            (RuleLock{RuleLock::Kind::Wildcard, "unknown wildcard"}));
  r.wildcard_id.reset();
  // The origin alone is enough for the lock, even with no id to look up.
  r.origin = core::model::Origin::Wildcard;
  EXPECT_EQ(wildcard_name_of(r, wildcards),
            (RuleLock{RuleLock::Kind::Wildcard, "unknown wildcard"}));
}

}  // namespace
}  // namespace kesp::ui::logic
