/*
 * Checks the text built for an alert and that reporting without a registered source does no harm.
 * The text cases raise an alert and compare the whole string, so a change in wording, kind names
 * or escaping shows up. The source and sink cases start from a default EventSource, whose null
 * handle keeps them from writing to the system's log.
 */
#include "windows/eventlog/eventlog.hpp"

#include <gtest/gtest.h>

namespace kesp::windows::eventlog {
namespace {

using core::model::Alert;
using core::model::AlertKind;
using core::model::ObjectRef;
using core::model::ObjectType;

TEST(AlertEventText, KindsAndObjectsInTheirMixedCaseNames) {
  auto a = Alert::raise(AlertKind::DriftRestored, ObjectRef{ObjectType::Rule, "abc"}, "restored x");
  EXPECT_EQ(alert_event_text(a),
            "kesp DriftRestored: restored x (object ObjectRef { kind: Rule, id: Some(\"abc\") })");
  auto b = Alert::raise(AlertKind::BlockEventsUnavailable, ObjectRef::system(), "m");
  EXPECT_EQ(alert_event_text(b),
            "kesp BlockEventsUnavailable: m (object ObjectRef { kind: System, id: None })");
  // The id is quoted and escaped even where the message would not be: its quote, backslash and
  // line feed come out as two characters each.
  auto c = Alert::raise(AlertKind::HashMatch, ObjectRef{ObjectType::Hash, "a\"b\\c\nd"}, "m");
  EXPECT_EQ(alert_event_text(c),
            "kesp HashMatch: m (object ObjectRef { kind: Hash, id: Some(\"a\\\"b\\\\c\\nd\") })");
}

TEST(AlertEventText, ControlCharactersOfOtherProgramsNamesAreEscaped) {
  // Unescaped, the line break would make the rest look like an entry of its own, and U+202E would
  // reverse the display order.
  auto a = Alert::raise(AlertKind::UnreviewedRules, ObjectRef::system(),
                        "latest: evil\x1b[2J\r\nkesp Fake: \u202e");
  EXPECT_EQ(alert_event_text(a),
            "kesp UnreviewedRules: latest: evil\\u{1b}[2J\\r\\nkesp Fake: \\u{202e} (object "
            "ObjectRef { kind: System, id: None })");
  // Plain text keeps its backslashes as they are.
  auto b = Alert::raise(AlertKind::ApplyFailed, ObjectRef::system(), "C:\\Apps\\a.exe");
  EXPECT_EQ(alert_event_text(b),
            "kesp ApplyFailed: C:\\Apps\\a.exe (object ObjectRef { kind: System, id: None })");
}

TEST(EventSource, UnregisteredWritesNothingAndDoesNotFail) {
  EventSource none;
  EXPECT_FALSE(none.registered());
  none.report_warning("x");
}

}  // namespace
}  // namespace kesp::windows::eventlog

#include "windows/eventlog/event_log_sink.hpp"

namespace kesp::windows::eventlog {
namespace {

TEST(EventLogSink, WithoutSourceAnAlertIsNoFailure) {
  EventLogSink sink{EventSource{}};
  EXPECT_FALSE(sink.registered());
  sink.alert(core::model::Alert::raise(core::model::AlertKind::Conflict,
                                       core::model::ObjectRef::system(), "m"));
}

}  // namespace
}  // namespace kesp::windows::eventlog
