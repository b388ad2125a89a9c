/*
 * Pins the exact wording of the sentences, badges and tooltips. Most status tests start from
 * healthy_status(), change a field or two and compare the whole text. One status object is often
 * carried through several checks, so the order of statements inside a test matters and a value set
 * early still counts later. Times are offsets from one given instant, and clock times in the
 * expected texts come from clock_text itself.
 */
#include "ui/logic/status_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/utf8.hpp"
#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {
namespace {

using bridge::CallError;
using core::api::StatusResult;
using core::model::Profile;

// The details stay empty. The unavailable flag is separate from the code: error_text looks at the
// code and tray_tooltip at the flag, so a case for an unreachable service sets both.
CallError error(std::string code, std::string message, bool unavailable = false) {
  return CallError{std::move(code), std::move(message), {}, unavailable};
}

// One row holds the error, the pipe in use and the whole sentence expected. The pipe changes the
// result only for E_DISABLED, where it decides which command is named.
struct SentenceCase {
  CallError error;
  std::string pipe;
  std::string sentence;
};

TEST(ErrorText, ByCode) {
  const std::vector<SentenceCase> cases = {
      {error("E_UNAVAILABLE", "kesp service is not reachable on pipe 'kt': refused", true), "kt",
       "Service not reachable: kesp service is not reachable on pipe 'kt': refused"},
      {error("E_DISABLED",
             "kesp is disabled (after a reset); run 'kesp enable' in an elevated shell"),
       "kesp", "kesp is disabled (after a reset). Run 'kesp enable' in an elevated shell."},
      {error("E_DISABLED", "kesp is disabled"), "kt",
       "kesp is disabled (after a reset). Run 'kesp --pipe kt enable' in an elevated shell."},
      {error("e_disabled", "kesp is disabled"), "kesp", "kesp is disabled"},
      {error("E_CONFLICT", "the rule changed meanwhile"), "kesp",
       "the rule changed meanwhile. The item was reloaded."},
      {error("E_CONFLICT", "Revision 3 expected."), "kesp",
       "Revision 3 expected. The item was reloaded."},
      {error("E_CONFLICT", ""), "kesp", "The item was reloaded."},
      {error("E_INVALID_ARGUMENT", "name must not be empty"), "kesp", "name must not be empty"},
      {error("E_INTERNAL", "missing field `counts`"), "kesp", "missing field `counts`"},
      // Service texts cannot drive the status line nor reorder it.
      {error("E_NOT_FOUND", "rule \u202egnp.exe\nx"), "kesp", "rule \\u{202e}gnp.exe\\nx"},
      {error("E_UNAVAILABLE", "a\x1b[31mb", true), "kesp", "Service not reachable: a\\u{1b}[31mb"},
  };
  // The expected sentence is also printed on failure, which tells the rows apart.
  for (const auto& c : cases) EXPECT_EQ(error_text(c.error, c.pipe), c.sentence) << c.sentence;
  // Without a pipe argument the default name applies and the short command is given. The message
  // "x" is dropped, as this code has a sentence of its own.
  EXPECT_EQ(error_text(error("E_DISABLED", "x")),
            "kesp is disabled (after a reset). Run 'kesp enable' in an elevated shell.");
}

TEST(FieldError, NamesTheFieldOfTheDetails) {
  CallError e = error("E_INVALID_ARGUMENT", "name is taken");
  e.details = core::json::Value::object();
  e.details["field"] = "name";
  EXPECT_EQ(field_error(e), (FieldError{"name", "name is taken"}));
  // From here the details change shape while the message stays, so only the field may differ: a
  // number under the right key is not a name and leaves it empty.
  e.details["field"] = 3;
  EXPECT_EQ(field_error(e), (FieldError{"", "name is taken"}));
  // An array that contains the word "field" has no such key, so it names nothing.
  e.details = core::json::Value::array({"field"});
  EXPECT_EQ(field_error(e), (FieldError{"", "name is taken"}));
  e.details = nullptr;
  EXPECT_EQ(field_error(e), (FieldError{"", "name is taken"}));
  CallError conflict = error("E_CONFLICT", "changed");
  conflict.details = core::json::Value::object();
  conflict.details["field"] = "expected_revision";
  // The field is taken from the details whatever the code is, and the message still gets the
  // conflict wording of error_text.
  EXPECT_EQ(field_error(conflict),
            (FieldError{"expected_revision", "changed. The item was reloaded."}));
}

// A reply that raises no issue. The flags set to true are those whose false value would add an
// issue or, for enabled, decide the badge; the conflict flag and the counts keep their defaults.
StatusResult healthy_status() {
  StatusResult s;
  s.enabled = true;
  s.profile = Profile::Medium;
  s.profile_applied = true;
  s.block_events.available = true;
  s.watcher.healthy = true;
  return s;
}

TEST(StatusIssues, OrderAndBadge) {
  StatusResult s = healthy_status();
  EXPECT_TRUE(status_issues(s).empty());
  EXPECT_EQ(service_badge(s), (Badge{"Connected", BadgeTone::Good}));

  // Triggers six issues at once to check their order. "Profile not applied" cannot join them,
  // because it shares a branch with the conflict.
  s.profile = Profile::Off;
  s.profile_conflict = true;
  s.block_events.available = false;
  s.watcher.healthy = false;
  s.counts.derived_conflict = 2;
  s.open_alerts = 1;
  EXPECT_EQ(status_issues(s),
            (std::vector<std::string>{"Firewall off", "Profile conflict", "Block events off",
                                      "File watcher problem", "2 rule conflicts", "1 open alert"}));
  EXPECT_EQ(service_badge(s), (Badge{"6 issues", BadgeTone::Warning}));
  // The six issues are still set, but service_badge returns for a disabled service before it
  // collects them.
  s.enabled = false;
  EXPECT_EQ(service_badge(s), (Badge{"kesp disabled", BadgeTone::Bad}));

  StatusResult one = healthy_status();
  one.open_alerts = 1;
  EXPECT_EQ(service_badge(one), (Badge{"1 open alert", BadgeTone::Warning}));
  // The alert is taken back first, so that the list holds the profile issue alone.
  one.open_alerts = 0;
  one.profile_applied = false;
  EXPECT_EQ(status_issues(one), (std::vector<std::string>{"Profile not applied"}));
  // Without a profile there is nothing to apply, so the same profile_applied = false no longer
  // counts as an issue.
  one.profile.reset();
  EXPECT_TRUE(status_issues(one).empty());
  one.counts.derived_conflict = 1;
  EXPECT_EQ(status_issues(one), (std::vector<std::string>{"1 rule conflict"}));

  EXPECT_EQ(service_badge(Connecting{}), (Badge{"Connecting\u2026", BadgeTone::Pending}));
  EXPECT_EQ(service_badge(StatusFailed{"Service not reachable: x"}),
            (Badge{"Service not reachable", BadgeTone::Bad}));
}

// A status call that waits an interval unanswered hides what the last reply said, and a failure
// tells more than the wait.
TEST(StatusIssues, ABadgeWhileTheServiceDoesNotAnswer) {
  // One badge is expected for a healthy, a disabled and a still connecting status, since silence
  // is tested before any reply is looked at.
  const Badge silent{"Service not answering", BadgeTone::Bad};
  EXPECT_EQ(service_badge(healthy_status(), true), silent);
  StatusResult disabled = healthy_status();
  disabled.enabled = false;
  EXPECT_EQ(service_badge(disabled, true), silent);
  EXPECT_EQ(service_badge(Connecting{}, true), silent);
  // A failed call is tested even before silence and keeps its own badge. The sentence stored with
  // it does not appear there.
  EXPECT_EQ(service_badge(StatusFailed{"Service not reachable: x"}, true),
            (Badge{"Service not reachable", BadgeTone::Bad}));
}

TEST(TrayTooltip, States) {
  // The parse result is dereferenced unchecked, which holds only while the literal is a valid RFC
  // 3339 time.
  const auto now = *core::time::Timestamp::parse_rfc3339("2025-06-02T10:00:00Z");
  EXPECT_EQ(tray_tooltip(std::nullopt, now), "kesp \u2013 service not reachable");
  StatusResult s = healthy_status();
  s.enabled = false;
  EXPECT_EQ(tray_tooltip(s, now), "kesp \u2013 disabled (run 'kesp enable')");
  EXPECT_EQ(tray_tooltip(s, now, "kt"), "kesp \u2013 disabled (run 'kesp --pipe kt enable')");
  // Starts again from the healthy status, since enabled = false would hide the profile and the
  // notifications.
  s = healthy_status();
  s.profile_conflict = true;
  s.open_notifications = 1;
  EXPECT_EQ(tray_tooltip(s, now), "kesp \u2013 Medium (conflict) \u00b7 1 notification");
  s = healthy_status();
  s.profile = Profile::High;
  EXPECT_EQ(tray_tooltip(s, now), "kesp \u2013 High");
  s.profile.reset();
  s.open_notifications = 3;
  EXPECT_EQ(tray_tooltip(s, now), "kesp \u2013 Not managed \u00b7 3 notifications");
  // open_notifications is still 3 from the step before, which is why the text expected below ends
  // with a count.
  s.profile = Profile::High;
  s.profile_return = core::model::ProfileReturn{Profile::Medium, now.plus_seconds(900)};
  // The time comes from clock_text instead of being written out, so this check pins the sentence
  // around it and not the format of the time.
  EXPECT_EQ(tray_tooltip(s, now), "kesp \u2013 High, back to Medium at " +
                                      clock_text(now.plus_seconds(900), now) +
                                      " \u00b7 3 notifications");
}

TEST(TrayTooltip, OnlyAnUnavailableErrorIsNotReachable) {
  EXPECT_EQ(tray_tooltip(error("E_UNAVAILABLE", "refused", true)),
            "kesp \u2013 service not reachable");
  // The flag is false here, so the service counts as reached and its message is shown after the
  // prefix.
  EXPECT_EQ(tray_tooltip(error("E_INTERNAL", "missing field `counts`")),
            "kesp \u2013 status unreadable: missing field `counts`");
  // Cut after the 127th character (not byte), even inside a word.
  const std::string long_text(300, 'x');
  // The prefix has 7 characters, "status unreadable: " 19 and the umlaut 1, which leaves room for
  // 100 of the 300 x. The dash and the umlaut take several bytes, so the result has 127 characters
  // but 130 bytes.
  const std::string cut = tray_tooltip(error("E_INTERNAL", "\u00e4" + long_text));
  EXPECT_EQ(core::text::char_count(cut), kTooltipChars);
  EXPECT_TRUE(cut.starts_with("kesp \u2013 status unreadable: \u00e4xxx"));
  EXPECT_TRUE(cut.ends_with("x"));
}

TEST(ProfileTexts, LimitAndReturn) {
  // Sixty minutes turn into the larger unit, "1 hour", and without a profile to go back to the
  // sentence ends after the duration.
  EXPECT_EQ(profile_limit_text(Profile::High, 60, std::nullopt), "Profile High for 1 hour.");
  EXPECT_EQ(profile_limit_text(Profile::Off, 30, Profile::Medium),
            "Profile Off for 30 minutes, then Medium again.");
  EXPECT_EQ(profile_limit_text(Profile::Low, 1, Profile::High),
            "Profile Low for 1 minute, then High again.");
  EXPECT_EQ(profile_limit_text(Profile::High, 15, Profile::Medium),
            "Profile High for 15 minutes, then Medium again.");
  const auto now = *core::time::Timestamp::parse_rfc3339("2025-06-02T10:00:00Z");
  const auto at = now.plus_seconds(3600);
  EXPECT_EQ(profile_return_text({Profile::Low, at}, now), "back to Low at " + clock_text(at, now));
}

TEST(GuardAndLearningTexts, States) {
  StatusResult s = healthy_status();
  // The count is set while the guard is off: the "off" sentence wins and the 3 must not show until
  // the guard is enabled.
  s.guard_pending = 3;
  EXPECT_EQ(guard_text(s), "off: rules other programs add are not reported");
  s.guard_enabled = true;
  EXPECT_EQ(guard_text(s), "on \u00b7 3 rules to review");
  s.guard_pending = 1;
  EXPECT_EQ(guard_text(s), "on \u00b7 1 rule to review");
  s.guard_pending = 0;
  EXPECT_EQ(guard_text(s), "on: no new rules of other programs");

  const auto now = *core::time::Timestamp::parse_rfc3339("2025-06-02T10:00:00Z");
  EXPECT_EQ(learning_text(s, now), "off: every new program asks");
  s.learning = true;
  EXPECT_EQ(learning_text(s, now), "on: signed programs are allowed without asking");
  // No profile at all is not Medium either, so the note on the profile is added.
  s.profile.reset();
  EXPECT_EQ(learning_text(s, now),
            "on: signed programs are allowed without asking \u00b7 acts only in profile Medium");
  s.profile = Profile::High;
  // Two hours and 59 seconds read as "2 h": the odd seconds are dropped. The end time comes before
  // the note on the profile.
  s.learning_until = now.plus_seconds(7200 + 59);
  EXPECT_EQ(learning_text(s, now),
            "on: signed programs are allowed without asking \u00b7 ends in 2 h \u00b7 acts only in "
            "profile Medium");
}

TEST(ServiceStateText, EveryAnswer) {
  using service::NotInstalled;
  using service::QueryFailed;
  using service::ServiceStatus;
  using windows::service::ServiceState;
  EXPECT_EQ(service_state_text(std::nullopt), "checking\u2026");
  EXPECT_EQ(service_state_text(service::QueryAnswer{QueryFailed{"cannot open the service: x"}}),
            "unknown (cannot open the service: x)");
  EXPECT_EQ(service_state_text(service::QueryAnswer{NotInstalled{}}), "not installed");
  ServiceStatus st;
  st.state = ServiceState::Running;
  st.pid = 4312;
  EXPECT_EQ(service_state_text(service::QueryAnswer{st}), "running (process 4312)");
  // Running without a process number falls back to the plain state word.
  st.pid.reset();
  EXPECT_EQ(service_state_text(service::QueryAnswer{st}), "running");
  const std::vector<std::pair<ServiceState, std::string>> words = {
      {ServiceState::Stopped, "stopped"},      {ServiceState::StartPending, "starting"},
      {ServiceState::StopPending, "stopping"}, {ServiceState::ContinuePending, "continuing"},
      {ServiceState::PausePending, "pausing"}, {ServiceState::Paused, "paused"}};
  // The pid was reset above, so each state is checked by its word alone.
  for (const auto& [state, word] : words) {
    st.state = state;
    EXPECT_EQ(service_state_text(service::QueryAnswer{st}), word);
  }
}

}  // namespace
}  // namespace kesp::ui::logic
