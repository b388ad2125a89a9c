/*
 * Checks the copied lines and the menu requests against literal text and complete parameter sets.
 * The copy tests fill one record, compare its line, then change some fields and compare again, so
 * the second expectation also depends on values left from the first. The request tests run tables
 * of actions through the builders, and then, for rule changes and notification decisions, pass
 * actions that must give no request. Times in expected lines come from format_time, which keeps
 * them independent of the local time zone.
 */
#include "ui/logic/menu_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {
namespace {

using core::model::Direction;
using core::model::Protocol;
using core::time::Timestamp;
using row_menu::RowAction;
using row_menu::TimedDuration;

const Timestamp kTime = Timestamp::from_unix(1'760'000'000, 250'000'000);

// Mixes both address families in one line: the IPv4 endpoint is written plainly, and only the IPv6
// one gets brackets around the address.
TEST(CopyLines, BlockedConnection) {
  core::model::BlockedConnection c;
  c.time = kTime;
  c.program = "C:\\Apps\\x.exe";
  c.direction = Direction::Out;
  c.protocol = Protocol::tcp();
  c.local_address = "192.168.1.2";
  c.local_port = 50'000;
  c.remote_address = "2001:db8::1";
  c.remote_port = 443;
  c.count = 7;
  const std::string t = format_time(kTime);
  EXPECT_EQ(copy_line_blocked(c),
            t + "\tC:\\Apps\\x.exe\tOut\ttcp\t192.168.1.2:50000\t[2001:db8::1]:443\t7");
  // The same record with its optional parts removed. The missing program leaves two tabs in a row,
  // the addresses lose their port and colon, and protocol 47 is expected as a bare number. The
  // local address and the count are still those set above.
  c.program.reset();
  c.direction = Direction::In;
  c.protocol = Protocol::from_ip_number(47);
  c.local_port.reset();
  c.remote_port.reset();
  c.remote_address = "203.0.113.5";
  EXPECT_EQ(copy_line_blocked(c), t + "\t\tIn\t47\t192.168.1.2\t203.0.113.5\t7");
}

TEST(CopyLines, Notification) {
  core::api::Notification n;
  n.last_time = kTime;
  n.program = "C:\\Windows\\svchost.exe";
  n.services = {"Dnscache", "BITS"};
  n.direction = Direction::Out;
  n.protocol = Protocol::udp();
  n.remote_address = "198.51.100.7";
  n.remote_port = 53;
  n.attempts = 12;
  const std::string t = format_time(kTime);
  EXPECT_EQ(copy_line_notification(n),
            t + "\tC:\\Windows\\svchost.exe\tDnscache,BITS\tOut\tudp\t198.51.100.7:53\t12");
  // An empty service list must keep its column, hence the two tabs in the expected line. The IPv6
  // address has no port now and therefore no brackets.
  n.services.clear();
  n.remote_port.reset();
  n.protocol = Protocol::icmpv6();
  n.remote_address = "fe80::1";
  EXPECT_EQ(copy_line_notification(n),
            t + "\tC:\\Windows\\svchost.exe\t\tOut\ticmpv6\tfe80::1\t12");
}

TEST(CopyLines, RuleWithAnyForBlankPortsAndAddresses) {
  core::api::RuleView r;
  r.name = "allow x.exe";
  r.direction = Direction::In;
  r.action = core::model::Action::Block;
  r.enabled = false;
  r.program = "C:\\x.exe";
  r.protocol = Protocol::any();
  // The three fields cover the cases of any_when_blank: only spaces, a value with spaces around
  // it, and a star. The value comes out with its spaces intact, so the helper must not return the
  // trimmed text.
  r.local_ports = "   ";
  r.remote_ports = " 80 ";
  r.remote_addresses = "*";
  r.owner = core::model::Owner::KespTest;
  r.firewall_name = "kesp: allow x.exe [12345678]";
  EXPECT_EQ(copy_line_rule(r),
            "allow x.exe\tIn\tBlock\tdisabled\tC:\\x.exe\t\tany\tany\t 80 \tany\tkesp-test\t"
            "kesp: allow x.exe [12345678]");
  // Swaps which of program and service is present, so each blank column is seen once. The remote
  // ports are not touched and appear again as " 80 ", while " * " shows that the star is
  // recognized after trimming.
  r.program.reset();
  r.service = "Dnscache";
  r.action = core::model::Action::Allow;
  r.enabled = true;
  r.direction = Direction::Out;
  r.protocol = Protocol::from_ip_number(200);
  r.local_ports = " * ";
  r.remote_addresses = "10.0.0.0/8";
  r.owner = core::model::Owner::Foreign;
  EXPECT_EQ(copy_line_rule(r),
            "allow x.exe\tOut\tAllow\tenabled\t\tDnscache\t200\tany\t 80 \t10.0.0.0/8\tforeign\t"
            "kesp: allow x.exe [12345678]");
}

TEST(CopyLines, AuditEntryAndObjectText) {
  core::audit::AuditEntry e;
  e.time = kTime;
  e.action = "rule.create";
  // The empty name leaves no space after "service" in the line. With no reason set, the line ends
  // in a tab, because the last column is empty but still there.
  e.client = {core::model::ClientKind::Service, "", std::nullopt};
  e.object = {core::model::ObjectType::Rule, "r-1"};
  const std::string t = format_time(kTime);
  EXPECT_EQ(copy_line_audit(e), t + "\trule.create\tservice\trule r-1\t");
  // The third value, 42, is not expected anywhere in the line: only the kind and the name of the
  // client are copied.
  e.client = {core::model::ClientKind::Gui, "kesp-ui", 42};
  e.reason = "via kesp-ui";
  e.object = {core::model::ObjectType::System, std::nullopt};
  EXPECT_EQ(copy_line_audit(e), t + "\trule.create\tgui kesp-ui\tsystem\tvia kesp-ui");

  using core::model::ObjectType;
  // The last pair differs from the first in having an id that is present but empty, and so keeps
  // the space after the type.
  const std::vector<std::pair<core::model::ObjectRef, std::string>> objects = {
      {{ObjectType::Rule, std::nullopt}, "rule"},
      {{ObjectType::Wildcard, "w"}, "wildcard w"},
      {{ObjectType::Derived, "d"}, "derived d"},
      {{ObjectType::Notification, "n"}, "notification n"},
      {{ObjectType::List, "feodo"}, "list feodo"},
      {{ObjectType::Hash, std::nullopt}, "hash"},
      {{ObjectType::Rule, ""}, "rule "},
  };
  for (const auto& [object, text] : objects) EXPECT_EQ(object_text(object), text);
}

// The whole parameter set is compared with a patch in which one field is set, so a builder that
// also filled in another field would fail here.
TEST(RuleActionChange, OneFieldAtTheRulesRevision) {
  core::api::RuleView r;
  r.id = "rule-1";
  r.name = "Browser";
  r.revision = 7;
  struct Case {
    RowAction action;
    core::api::RulePatch patch;
    std::string text;
  };
  core::api::RulePatch allow;
  allow.action = core::model::Action::Allow;
  core::api::RulePatch block;
  block.action = core::model::Action::Block;
  core::api::RulePatch enable;
  enable.enabled = true;
  core::api::RulePatch disable;
  disable.enabled = false;
  const std::vector<Case> cases = {
      {RowAction::Allow{}, allow, "Rule 'Browser' now allows."},
      {RowAction::Block{}, block, "Rule 'Browser' now blocks."},
      {RowAction::Enable{}, enable, "Rule 'Browser' enabled."},
      {RowAction::Disable{}, disable, "Rule 'Browser' disabled."},
  };
  for (const Case& c : cases) {
    const auto change = rule_action_change(r, c.action);
    // Ends the test when there is no request, since the lines below read through the optional.
    ASSERT_TRUE(change.has_value()) << c.text;
    EXPECT_EQ(change->params,
              (core::api::RuleUpdateParams{"rule-1", c.patch, std::uint64_t{7}, "via kesp-ui"}));
    EXPECT_EQ(change->text, c.text);
  }
  // Each element is wrapped in RowAction because a braced list in a range-for needs a single type.
  // AllowFor is among the refused actions: it has a timed meaning for a notification, but a rule
  // change has no duration.
  for (const RowAction& other :
       {RowAction(RowAction::Properties{}), RowAction(RowAction::Delete{}),
        RowAction(RowAction::AllowFor{TimedDuration::OneHour}), RowAction(RowAction::Edit{})}) {
    EXPECT_EQ(rule_action_change(r, other), std::nullopt) << other.index();
  }
  // No revision in the view: none expected; a name with a line break shows escaped.
  r.revision.reset();
  r.name = "a\nb";
  const auto change = rule_action_change(r, RowAction::Disable{});
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->params.expected_revision, std::nullopt);
  // The doubled backslash stands for a backslash followed by the letter n, so the sentence stays
  // on one line.
  EXPECT_EQ(change->text, "Rule 'a\\nb' disabled.");
}

TEST(DecisionText, DecisionsDurationsAndTexts) {
  using core::model::Decision;
  using core::model::RuleDuration;
  core::api::Notification n;
  n.id = core::uuid::Uuid::parse("6f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9").value();
  n.program_name = "Firefox";
  // Present only to show that it is left out: the parameters compared below have no service.
  n.services = {"A"};
  struct Case {
    RowAction action;
    Decision decision;
    RuleDuration duration;
    std::string text;
  };
  // Covers the untimed choices and each timed one with all three durations, since the decision,
  // the duration and the suffix are set in separate steps. Ignore expects Permanent as its
  // duration and a sentence without a suffix.
  const std::vector<Case> cases = {
      {RowAction::Allow{}, Decision::Allow, RuleDuration::Permanent, "Allowed Firefox."},
      {RowAction::Block{}, Decision::Block, RuleDuration::Permanent, "Blocked Firefox."},
      {RowAction::AllowFor{TimedDuration::FiveMinutes}, Decision::Allow, RuleDuration::FiveMinutes,
       "Allowed Firefox (5 min)."},
      {RowAction::AllowFor{TimedDuration::OneHour}, Decision::Allow, RuleDuration::OneHour,
       "Allowed Firefox (1 hour)."},
      {RowAction::AllowFor{TimedDuration::UntilRestart}, Decision::Allow,
       RuleDuration::UntilRestart, "Allowed Firefox (Until restart)."},
      {RowAction::BlockFor{TimedDuration::FiveMinutes}, Decision::Block, RuleDuration::FiveMinutes,
       "Blocked Firefox (5 min)."},
      {RowAction::BlockFor{TimedDuration::OneHour}, Decision::Block, RuleDuration::OneHour,
       "Blocked Firefox (1 hour)."},
      {RowAction::BlockFor{TimedDuration::UntilRestart}, Decision::Block,
       RuleDuration::UntilRestart, "Blocked Firefox (Until restart)."},
      {RowAction::Ignore{}, Decision::Ignore, RuleDuration::Permanent,
       "Ignoring Firefox for a while."},
  };
  for (const Case& c : cases) {
    const auto d = decision_text(n, c.action);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(d->params,
              (core::api::DecideParams{n.id, c.decision, c.duration, std::nullopt, "via kesp-ui"}));
    EXPECT_EQ(d->text, c.text);
  }
  // These actions carry no decision on the notification, so the builder must return nothing rather
  // than fall back to its initial values, Allow and Permanent.
  for (const RowAction& other :
       {RowAction(RowAction::NeverAsk{"C:\\x.exe"}), RowAction(RowAction::Customize{}),
        RowAction(RowAction::WildcardForFolder{}), RowAction(RowAction::Copy{"x"})}) {
    EXPECT_EQ(decision_text(n, other), std::nullopt) << other.index();
  }
}

TEST(RuleFromBlocked, NameDirectionDurationAndText) {
  using core::model::Action;
  struct Case {
    const char* path;
    Direction direction;
    Action action;
    std::optional<TimedDuration> duration;
    // From here on the fields are expectations; the four before are the arguments. At most one of
    // expires and until_restart is set in a row, and neither is for a rule without an end.
    const char* name;
    std::optional<std::uint64_t> expires;
    bool until_restart;
    const char* text;
  };
  // The row with forward slashes checks two things: the file name is still found as "app.exe", and
  // the program path in the spec keeps the slashes as they were given.
  const Case cases[] = {
      {"C:\\Tools\\app.exe", Direction::Out, Action::Allow, std::nullopt, "allow app.exe",
       std::nullopt, false, "Allowed app.exe (Out)."},
      {"C:\\Tools\\app.exe", Direction::Out, Action::Allow, TimedDuration::OneHour, "allow app.exe",
       3600, false, "Allowed app.exe (Out) for 1 hour."},
      {"C:/Tools/app.exe", Direction::In, Action::Block, TimedDuration::FiveMinutes,
       "block app.exe", 300, false, "Blocked app.exe (In) for 5 minutes."},
      {"C:\\Tools\\app.exe", Direction::Out, Action::Block, TimedDuration::UntilRestart,
       "block app.exe", std::nullopt, true, "Blocked app.exe (Out) until the next restart."},
  };
  for (const Case& c : cases) {
    // Adds the sentence of the row to each failure below, which would otherwise not tell which
    // case was running.
    SCOPED_TRACE(c.text);
    const auto made = rule_from_blocked(c.path, c.direction, c.action, c.duration);
    // The message is evaluated only when the assertion fails, which matters because error() may be
    // called only on a result that holds no value.
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(made->params.spec.name, c.name);
    EXPECT_EQ(made->params.spec.program, std::optional<std::string>(c.path));
    EXPECT_EQ(made->params.spec.direction, c.direction);
    EXPECT_EQ(made->params.spec.action, c.action);
    EXPECT_EQ(made->params.expires_in_secs, c.expires);
    EXPECT_EQ(made->params.until_restart, c.until_restart);
    EXPECT_EQ(made->params.reason, std::optional<std::string>("via kesp-ui"));
    EXPECT_EQ(made->text, c.text);
  }
}

}  // namespace
}  // namespace kesp::ui::logic
