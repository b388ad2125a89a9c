// The notification rule of the intake, decisions on notifications and the notification
// exceptions.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/api/method_params.hpp"
#include "core/api/notification_results.hpp"
#include "core/api/rule_results.hpp"
#include "core/engine/testing/notify_world.hpp"
#include "core/path/path.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::engine {
namespace {

using backend::testing::FwOp;
using model::Direction;
using testing::NotifyWorld;

// Runs the engine inside a NotifyWorld, a test world with its own clock, firewall and files.
// Blocked connections go in through take or attempt, and decisions and exceptions through the
// engine's own calls. The outcome is then read from the pending notifications, the engine state,
// the ring of blocked connections and the audit records. Time moves only when a test advances the
// clock, so times are compared exactly. Tests of failures tell w.plan which firewall operation to
// refuse.
constexpr std::string_view kNotifiedApp = "C:\\Apps\\a.exe";

model::RuleSpec out_rule(std::string program, model::Action action, bool enabled = true) {
  model::RuleSpec s;
  s.name = "r";
  s.program = std::move(program);
  s.direction = Direction::Out;
  s.action = action;
  s.enabled = enabled;
  return s;
}

// ---- the notification rule

TEST(NotificationRule, EachCheckThatFailsRaisesNothing) {
  // setup prepares the engine before the event is made, change edits the finished event, and
  // raises says whether a notification is expected.
  struct Case {
    const char* what;
    std::function<void(NotifyWorld&)> setup;
    std::function<void(model::BlockedConnection&)> change;
    bool raises;
  };
  // The parameter is auto& so that this one lambda fits both std::function types of Case, the one
  // taking a world and the one taking an event.
  const auto none = [](auto&) {};
  // The engine looks programs up by this key and not by the path as spelled, so rows that write to
  // its tables directly have to use the key too.
  const auto key = path::program_key(kNotifiedApp);
  // The first row is the control: the plain event raises a notification. A row that expects
  // nothing therefore owes it to the one thing it changes.
  const std::vector<Case> cases = {
      {"nothing in the way", none, none, true},
      {"the profile high", [](NotifyWorld& w) { w.settings().profile = model::Profile::High; },
       none, false},
      {"the profile low", [](NotifyWorld& w) { w.settings().profile = model::Profile::Low; }, none,
       false},
      {"the profile off", [](NotifyWorld& w) { w.settings().profile = model::Profile::Off; }, none,
       false},
      {"no managed profile", [](NotifyWorld& w) { w.settings().profile.reset(); }, none, false},
      {"notifications and learning off",
       [](NotifyWorld& w) { w.settings().notifications_enabled = false; }, none, false},
      {"an inbound attempt", none, [](auto& e) { e.direction = Direction::In; }, false},
      {"an exception",
       [](NotifyWorld& w) { ASSERT_TRUE(w.e().set_notify_exceptions({"C:\\Apps\\*"}, w.cli())); },
       none, false},
      {"an inbound wildcard matches",
       [](NotifyWorld& w) { w.add_wildcard("C:\\Apps\\*.exe", Direction::In); }, none, false},
      {"a block rule in the firewall", [&](NotifyWorld& w) { w.e().firewall_programs.insert(key); },
       none, false},
      {"an enabled outbound block rule",
       [](NotifyWorld& w) {
         // ASSERT_TRUE needs a function that returns void, which is the lambda here. A failure
         // leaves only the lambda, and the loop goes on with the case.
         ASSERT_TRUE(w.e().create_rule(out_rule(std::string(kNotifiedApp), model::Action::Block),
                                       model::Origin::Manual, std::nullopt, false, w.cli()));
       },
       none, false},
      {"a disabled outbound block rule",
       [](NotifyWorld& w) {
         // The same rule as in the row above but with enabled false: it does not count as a block,
         // so the program still asks.
         ASSERT_TRUE(
             w.e().create_rule(out_rule(std::string(kNotifiedApp), model::Action::Block, false),
                               model::Origin::Manual, std::nullopt, false, w.cli()));
       },
       none, true},
      {"a quiet program",
       [&](NotifyWorld& w) { w.e().quiet_program(key, w.h.clock.wall().plus_seconds(1)); }, none,
       false},
      {"a hash list names the file",
       [](NotifyWorld& w) {
         // The path is spelled in other letter case than the event's, so the row also shows that
         // the match does not depend on case.
         w.e().state.lists.hash_matches.push_back(
             model::HashMatch{"c:\\apps\\A.EXE", std::string(64, 'a'), {"list-x"}, {}});
       },
       none, false},
      {"kesp disabled", [](NotifyWorld& w) { w.settings().enabled = false; }, none, false},
  };
  // Each case gets a new world, because a setting, rule or quiet time left by one row would
  // silence the next.
  for (const auto& c : cases) {
    NotifyWorld w;
    c.setup(w);
    auto ev = w.event(std::string(kNotifiedApp));
    c.change(ev);
    auto taken = w.take({ev});
    ASSERT_TRUE(taken) << c.what << ": " << taken.error().message;
    // take returns how many derived rules it made. It is 0 in each row, also under the inbound
    // wildcard, which derives nothing for an outbound attempt.
    EXPECT_EQ(*taken, 0U) << c.what;
    EXPECT_EQ(w.pending().size(), c.raises ? 1U : 0U) << c.what;
    // The attempt enters the ring of blocked connections whether or not it raises a notification,
    // so back() is valid in each row.
    EXPECT_FALSE(w.e().blocked.back().record.learned) << c.what;
  }
}

// The first event comes through a link and the second by the real path in other letter case. Both
// must end in one notification, which shows that repeats are matched on the canonical program and
// not on the text of the path.
TEST(NotificationRule, ANotificationCarriesTheAttemptAndARepeatCountsOnIt) {
  NotifyWorld w;
  w.system->set_services(4711, {"Dnscache"});
  w.system->set_signer(kNotifiedApp, "Signer");
  // Link and file must exist before the event is taken in, since the intake resolves C:\Link\a.exe
  // to C:\Apps\a.exe through them.
  w.h.files->add_link("C:\\Link", "C:\\Apps");
  w.h.files->add_file(kNotifiedApp);
  auto first = w.event("C:\\Link\\a.exe");
  first.count = 0;
  first.pid = 4711;
  ASSERT_TRUE(w.take({first}));
  ASSERT_EQ(w.pending().size(), 1U);
  const api::Notification& n = w.pending().front();
  EXPECT_EQ(n.program, kNotifiedApp) << "the canonical path";
  EXPECT_EQ(n.program_name, "a.exe");
  EXPECT_EQ(n.publisher, "Signer");
  EXPECT_EQ(n.services, (std::vector<std::string>{"Dnscache"}));
  EXPECT_EQ(n.pid, 4711U);
  EXPECT_EQ(n.direction, Direction::Out);
  EXPECT_EQ(n.protocol, model::Protocol::tcp());
  EXPECT_EQ(n.remote_address, "203.0.113.5");
  EXPECT_EQ(n.remote_port, 443);
  EXPECT_EQ(n.local_port, 50000);
  EXPECT_EQ(n.first_time, w.h.clock.wall());
  EXPECT_EQ(n.last_time, w.h.clock.wall());
  EXPECT_EQ(n.attempts, 1U) << "a count of 0 counts as one";

  // Moves the clock so that the repeat has a time of its own: last_time must follow it by 90
  // seconds.
  w.h.clock.advance(std::chrono::seconds(90));
  auto repeat = w.event("c:\\apps\\A.exe");
  repeat.count = 3;
  ASSERT_TRUE(w.take({repeat}));
  ASSERT_EQ(w.pending().size(), 1U);
  // The first event counted as 1 although its count was 0, and the repeat adds its 3, which makes
  // 4.
  EXPECT_EQ(w.pending().front().attempts, 4U);
  EXPECT_EQ(w.pending().front().last_time, w.h.clock.wall());
  EXPECT_EQ(w.pending().front().first_time, n.first_time);

  const auto listed = w.e().list_notifications();
  EXPECT_TRUE(listed.enabled);
  EXPECT_TRUE(listed.available);
  ASSERT_EQ(listed.items.size(), 1U);
  EXPECT_EQ(listed.items.front().id, w.pending().front().id);
}

TEST(NotificationRule, AnAttemptUnderAnEnabledWildcardDerivesItsRuleAndRaisesNothing) {
  NotifyWorld w;
  const uuid::Uuid wildcard = w.add_wildcard("C:\\Apps\\*.exe");
  // Read after the wildcard is added, so that only saves made by the intake can raise the number.
  const std::size_t saves = w.h.faults->state_saves;
  auto taken = w.take({w.event(std::string(kNotifiedApp))});
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, 1U);
  EXPECT_GT(w.h.faults->state_saves, saves);
  EXPECT_TRUE(w.pending().empty());
  ASSERT_EQ(w.e().state.derived.size(), 1U);
  EXPECT_EQ(w.e().state.derived.front().program, kNotifiedApp);
  // The record of the event names the wildcard it matched, which ties the blocked connection to
  // the rule derived from it.
  EXPECT_EQ(w.e().blocked.back().record.matched_wildcard_id, wildcard);
  EXPECT_EQ(w.audits("derived.create").back().reason, "blocked connection of matching program");

  // The derived rule is there now: nothing more to derive.
  auto again = w.take({w.event(std::string(kNotifiedApp))});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0U);
  EXPECT_EQ(w.e().state.derived.size(), 1U);
}

// The first event lies under the wildcard and starts a derivation, which fails on the stale rule.
// The second lies outside it and must still raise its notification, although take as a whole
// returns the error.
TEST(NotificationRule, AFailingRederivationEndsNothingInTheIntake) {
  NotifyWorld w;
  w.add_wildcard("C:\\Tools\\*.exe");
  // An inbound derived rule of a wildcard that is gone: re-derivation must remove it, and the
  // firewall refuses.
  model::DerivedRule stale;
  stale.id = *uuid::Uuid::parse("11111111-2222-4333-8444-555555555555");
  stale.wildcard_id = *uuid::Uuid::parse("66666666-7777-4888-8999-aaaaaaaaaaaa");
  stale.direction = Direction::In;
  stale.program = "C:\\Tools\\t.exe";
  stale.program_key = path::program_key(stale.program);
  stale.firewall_name = "kesp: stale [11111111]";
  // Put straight into the state, because the engine call that adds a wildcard would not leave a
  // derived rule without its wildcard.
  w.e().state.derived.push_back(stale);
  // Set after the wildcard is added, so that the preparation runs against a working firewall and
  // the refusal meets only the intake.
  w.plan->fail_every(FwOp::RemoveRule);
  const std::size_t saves = w.h.faults->state_saves;

  auto taken = w.take({w.event("C:\\Tools\\t.exe"), w.event(std::string(kNotifiedApp))});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, api::ErrorCode::Backend);
  EXPECT_EQ(w.e().blocked.size(), 2U) << "both events are in the ring";
  ASSERT_EQ(w.pending().size(), 1U) << "the event after the failure was handled";
  EXPECT_EQ(w.pending().front().program, kNotifiedApp);
  EXPECT_GT(w.h.faults->state_saves, saves) << "what the failed pass changed is saved";
}

// ---- decisions

struct Decisions : ::testing::Test {
  // A pending notification of the program, with these services.
  uuid::Uuid notify(const std::string& program = std::string(kNotifiedApp),
                    std::vector<std::string> services = {}) {
    // Stays empty for a program without services, so the event then carries no process to look
    // services up for.
    std::optional<std::uint32_t> pid;
    if (!services.empty()) {
      // Each process gets a new id, so the services set for one notification cannot show up in a
      // later one.
      pid = next_pid++;
      w.system->set_services(*pid, std::move(services));
    }
    w.attempt(program, pid);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // next line therefore guards back() against an empty list itself.
    EXPECT_FALSE(w.pending().empty());
    return w.pending().empty() ? uuid::Uuid{} : w.pending().back().id;
  }
  // Without a service the engine has to settle it from the process: a single hosted service is
  // taken, several are refused until one is named.
  static api::DecideParams decide(uuid::Uuid id, model::Decision d,
                                  model::RuleDuration duration = model::RuleDuration::Permanent,
                                  std::optional<std::string> service = std::nullopt) {
    api::DecideParams p;
    p.id = id;
    p.decision = d;
    p.duration = duration;
    p.service = std::move(service);
    return p;
  }

  // New for each test but shared by the rows within one. The loops below therefore number their
  // programs, since a decided program is quiet and would not ask again under the same name.
  NotifyWorld w;
  std::uint32_t next_pid = 100;
};

TEST_F(Decisions, EachDurationMakesItsRule) {
  struct Case {
    model::Decision decision;
    model::RuleDuration duration;
    const char* description;
    std::optional<std::int64_t> expires_in;
    bool until_restart;
  };
  // Permanent and until restart both leave the expiry empty; only until_restart tells them apart.
  // The timed rows expire 300 and 3600 seconds after the decision.
  const std::vector<Case> cases = {
      {model::Decision::Allow, model::RuleDuration::Permanent,
       "allow from a notification (permanent)", std::nullopt, false},
      {model::Decision::Block, model::RuleDuration::FiveMinutes,
       "block from a notification (5 min)", 300, false},
      {model::Decision::Allow, model::RuleDuration::OneHour, "allow from a notification (1 hour)",
       3600, false},
      {model::Decision::Allow, model::RuleDuration::UntilRestart,
       "allow from a notification (until restart)", std::nullopt, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string program = "C:\\Apps\\p" + std::to_string(i++) + ".exe";
    const uuid::Uuid id = notify(program);
    auto made = w.e().decide_notification(decide(id, c.decision, c.duration), w.cli());
    ASSERT_TRUE(made) << c.description << ": " << made.error().message;
    ASSERT_TRUE(made->rule) << c.description;
    const api::RuleView& r = *made->rule;
    EXPECT_EQ(r.origin, model::Origin::Notification);
    EXPECT_EQ(r.name, path::file_name(program));
    EXPECT_EQ(r.program, program);
    EXPECT_EQ(r.direction, Direction::Out);
    EXPECT_EQ(r.action,
              c.decision == model::Decision::Allow ? model::Action::Allow : model::Action::Block);
    EXPECT_EQ(r.description, c.description);
    // The clock stands still in this test, so the expiry must equal the present time plus the
    // duration to the second.
    EXPECT_EQ(r.expires_at, c.expires_in
                                ? std::optional(w.h.clock.wall().plus_seconds(*c.expires_in))
                                : std::nullopt)
        << c.description;
    EXPECT_EQ(r.until_restart, c.until_restart) << c.description;
    EXPECT_TRUE(w.pending().empty()) << c.description;
    // Making a rule also starts a quiet time, so attempts already on their way do not ask again at
    // once.
    EXPECT_TRUE(w.e().is_quiet(path::program_key(program), w.h.clock.wall()));

    const auto audit = w.audits("notification.decide").back();
    // The audit record is filed under the notification, which is no longer pending by now; rule_id
    // in its details leads on to the rule.
    EXPECT_EQ(audit.object.type, model::ObjectType::Notification);
    EXPECT_EQ(audit.object.id, id.to_string());
    EXPECT_EQ(audit.details["duration"], std::string(json::enum_text(c.duration)));
    EXPECT_EQ(audit.details["program"], program);
    EXPECT_EQ(audit.details["rule_id"], r.id);
  }
  EXPECT_EQ(w.e().state.rules.size(), cases.size());
}

// A refused row must leave its notification pending, so that the user can answer again with a
// proper service.
TEST_F(Decisions, TheServiceOfTheProcess) {
  struct Case {
    std::vector<std::string> services;
    std::optional<std::string> given;
    std::optional<std::string> error;  // else the rule's service
    std::optional<std::string> service;
  };
  // One hosted service is taken without asking, and two need a choice. A given service is compared
  // without regard to case but kept as typed, so bETA finds Beta and the rule says bETA. A name
  // that is not hosted is refused, also when the process has no services at all.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt, std::nullopt},
      {{"Dnscache"}, std::nullopt, std::nullopt, "Dnscache"},
      {{"Alpha", "Beta"},
       std::nullopt,
       "the process hosts several services (Alpha, Beta); choose one",
       std::nullopt},
      {{"Alpha", "Beta"}, "bETA", std::nullopt, "bETA"},
      {{"Alpha", "Beta"}, "x", "service 'x' does not run in this process", std::nullopt},
      {{}, "x", "service 'x' does not run in this process", std::nullopt},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string program = "C:\\Apps\\s" + std::to_string(i++) + ".exe";
    const uuid::Uuid id = notify(program, c.services);
    auto made = w.e().decide_notification(
        decide(id, model::Decision::Block, model::RuleDuration::Permanent, c.given), w.cli());
    if (c.error) {
      ASSERT_FALSE(made) << *c.error;
      EXPECT_EQ(made.error().message, *c.error);
      EXPECT_EQ(made.error().details["field"], "service");
      EXPECT_EQ(w.pending().size(), 1U) << "still pending";
      // The refused notification would otherwise stay, and the next refused row would count two
      // pending instead of one.
      w.e().clear_notifications(0);
      continue;
    }
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->rule->service, c.service);
    // The service is added to the file name in brackets: row 1 gives "s1.exe (Dnscache)", while
    // row 0, without a service, gives plain "s0.exe".
    EXPECT_EQ(made->rule->name, c.service ? path::file_name(program) + " (" + *c.service + ")"
                                          : path::file_name(program));
  }
}

// The first decision takes the notification away, so two clients that answer the same one cannot
// make two rules.
TEST_F(Decisions, ASecondDecisionFindsNothing) {
  const uuid::Uuid id = notify();
  ASSERT_TRUE(w.e().decide_notification(decide(id, model::Decision::Allow), w.cli()));
  auto again = w.e().decide_notification(decide(id, model::Decision::Allow), w.cli());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, api::ErrorCode::NotFound);
  EXPECT_EQ(again.error().message, "notification '" + id.to_string() + "' not found");
  EXPECT_EQ(w.e().state.rules.size(), 1U);
}

TEST_F(Decisions, QuietTimes) {
  struct Case {
    model::Decision decision;
    std::int64_t quiet_secs;
  };
  // Governs only the ignore. The quiet time after an allow or a block is 30 seconds whatever this
  // says.
  w.settings().ignore_secs = 120;
  const std::vector<Case> cases = {
      {model::Decision::Ignore, 120}, {model::Decision::Allow, 30}, {model::Decision::Block, 30}};
  int i = 0;
  for (const auto& c : cases) {
    const std::string program = "C:\\Apps\\q" + std::to_string(i++) + ".exe";
    const uuid::Uuid id = notify(program);
    // Read after the notification is raised, so that the comparison below covers the decision
    // alone.
    const std::size_t saves = w.h.faults->state_saves;
    auto made = w.e().decide_notification(decide(id, c.decision), w.cli());
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(made->rule.has_value(), c.decision != model::Decision::Ignore);
    // This row has to stay first: the check for no rules holds only while no allow or block row
    // has added one to the shared world.
    if (c.decision == model::Decision::Ignore) {
      EXPECT_EQ(w.h.faults->state_saves, saves) << "an ignore is not saved";
      EXPECT_TRUE(w.e().state.rules.empty());
      EXPECT_EQ(w.audits("notification.ignore").back().details["secs"], 120);
    }
    EXPECT_TRUE(w.pending().empty());

    // Probes both sides of the end. After an ignore the program is still quiet at 119 seconds and
    // may ask again at exactly 120; for the other two the steps are 29 and 30.
    w.h.clock.advance(std::chrono::seconds(c.quiet_secs - 1));
    w.attempt(program);
    EXPECT_TRUE(w.pending().empty()) << "quiet for " << c.quiet_secs << " s";
    w.h.clock.advance(std::chrono::seconds(1));
    w.attempt(program);
    // A block rule keeps it from asking again after the quiet time too.
    EXPECT_EQ(w.pending().size(), c.decision == model::Decision::Block ? 0U : 1U);
    // Removes the notification that the last attempt may have raised, so that the next row again
    // expects an empty list after its decision.
    w.e().clear_notifications(0);
  }
}

// The largest unsigned value does not fit a signed number of seconds, and adding it to the present
// time would overflow. The quiet time has to end at the latest time there is, not wrap round into
// the past.
TEST_F(Decisions, AnIgnoreTimeBeyondTheRangeOfTimesSaturates) {
  w.settings().ignore_secs = std::numeric_limits<std::uint64_t>::max();
  const uuid::Uuid id = notify();
  ASSERT_TRUE(w.e().decide_notification(decide(id, model::Decision::Ignore), w.cli()));
  EXPECT_EQ(w.e().notifications.quiet_until.at(path::program_key(kNotifiedApp)),
            time::Timestamp::max());
}

// The rule has to be in the firewall before the notification goes and the quiet time begins. With
// the order reversed, a refused rule would leave the program blocked with no question left to
// answer.
TEST_F(Decisions, ARefusedRuleLeavesTheNotificationPending) {
  const uuid::Uuid id = notify();
  w.plan->fail_every(FwOp::AddRule);
  auto made = w.e().decide_notification(decide(id, model::Decision::Allow), w.cli());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, api::ErrorCode::Backend);
  EXPECT_EQ(w.pending().size(), 1U);
  EXPECT_FALSE(w.e().is_quiet(path::program_key(kNotifiedApp), w.h.clock.wall()));
}

TEST_F(Decisions, NamesMadeFromALongProgramNameAreCut) {
  // Two-byte characters, so a cut by bytes would split one.
  std::string file;
  for (int i = 0; i < 120; ++i) file += "\xC3\xA9";
  const std::string program = "C:\\Apps\\" + file + ".exe";
  const uuid::Uuid id = notify(program, {"Service"});
  auto made = w.e().decide_notification(decide(id, model::Decision::Allow), w.cli());
  ASSERT_TRUE(made) << made.error().message;
  // Uncut, the name has 120 characters from the file, 4 from the extension and 10 from "
  // (Service)", 134 in all. The cut at 100 falls inside the file name, so the extension and the
  // service are both lost.
  EXPECT_EQ(text::char_count(made->rule->name), 100U);
  EXPECT_EQ(made->rule->name, text::truncate_chars(file, 100));
}

// ---- exceptions

TEST(NotifyExceptions, EntriesAreKeptOnceAndMatchingNotificationsLeave) {
  NotifyWorld w;
  w.attempt(std::string(kNotifiedApp));
  w.attempt("C:\\Other\\b.exe");
  ASSERT_EQ(w.pending().size(), 2U);
  // Three entries become one: the first loses its outer spaces, the second equals it but for case
  // and is dropped, and the blank third is dropped too. The spelling that came first is kept.
  auto set = w.e().set_notify_exceptions({" C:\\Apps\\*.exe ", "c:\\apps\\*.EXE", "   "}, w.cli());
  ASSERT_TRUE(set) << set.error().message;
  EXPECT_EQ(set->notify_exceptions, (std::vector<std::string>{"C:\\Apps\\*.exe"}));
  ASSERT_EQ(w.pending().size(), 1U);
  EXPECT_EQ(w.pending().front().program, "C:\\Other\\b.exe");
  w.attempt(std::string(kNotifiedApp));
  EXPECT_EQ(w.pending().size(), 1U) << "the exception keeps new attempts quiet too";

  // The new list replaces the old one. C:\APPS\*.exe equals the stored C:\Apps\*.exe but for case,
  // so the audit lists it neither as added nor as removed, although it counts in the 2.
  ASSERT_TRUE(w.e().set_notify_exceptions({"C:\\Other\\*", "C:\\APPS\\*.exe"}, w.cli()));
  const auto audits = w.audits("settings.notify_exceptions");
  ASSERT_EQ(audits.size(), 2U);
  EXPECT_EQ(json::dump(audits.back().details),
            R"({"added":["C:\\Other\\*"],"removed":[],"count":2})");
  EXPECT_TRUE(w.pending().empty());
  // An empty list clears the exceptions. The removed entries show C:\APPS\*.exe, so the second
  // call had stored its own spelling.
  ASSERT_TRUE(w.e().set_notify_exceptions({}, w.cli()));
  EXPECT_EQ(json::dump(w.audits("settings.notify_exceptions").back().details),
            R"({"added":[],"removed":["C:\\Other\\*","C:\\APPS\\*.exe"],"count":0})");
}

TEST(NotifyExceptions, ARefusedListChangesNothing) {
  NotifyWorld w;
  ASSERT_TRUE(w.e().set_notify_exceptions({"C:\\Apps\\*"}, w.cli()));
  std::vector<std::string> many;
  many.reserve(101);
  for (int i = 0; i < 101; ++i) many.push_back("C:\\Apps\\p" + std::to_string(i) + ".exe");
  // The first list has a good entry ahead of a malformed one, the second is too long with 101
  // entries. Neither may be taken in part: the good entry must not appear in the settings.
  for (const auto& entries : {std::vector<std::string>{"C:\\Good\\*", "C:\\[x]\\*"}, many}) {
    auto set = w.e().set_notify_exceptions(entries, w.cli());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().details["field"], "exceptions");
    EXPECT_EQ(w.settings().notify_exceptions, (std::vector<std::string>{"C:\\Apps\\*"}));
    // The engine holds compiled patterns beside the stored texts. Both must stay as they were, or
    // matching would no longer follow the settings.
    EXPECT_EQ(w.e().notify_exception_patterns.size(), 1U);
  }
}

// The event is matched by its canonical path, C:\Real\a.exe, so a pattern written through the link
// matches only if its folder is resolved as well.
TEST(NotifyExceptions, AnExceptionThroughALinkMatchesTheCanonicalProgram) {
  NotifyWorld w;
  w.h.files->add_file("C:\\Real\\a.exe");
  w.h.files->add_link("C:\\Link", "C:\\Real");
  ASSERT_TRUE(w.e().set_notify_exceptions({"C:\\Link\\*.exe"}, w.cli()));
  w.attempt("C:\\Link\\a.exe");
  EXPECT_TRUE(w.pending().empty());
  // The engine started below is built on the same dependencies, so it finds the exceptions that
  // were stored here.
  ASSERT_TRUE(w.e().save_state());

  // A restart compiles the stored exceptions the same way.
  auto restarted = Engine::start("kesp", w.h.deps());
  ASSERT_TRUE(restarted);
  ASSERT_EQ(restarted->notify_exception_patterns.size(), 1U);
  EXPECT_TRUE(restarted->notify_exception_patterns.front().matches_key(
      path::program_key("C:\\Real\\a.exe")));
}

}  // namespace
}  // namespace kesp::core::engine
