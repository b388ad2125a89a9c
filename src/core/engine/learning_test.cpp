// Learning mode: its switch, and which signed programs it allows by itself.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api/method_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/engine/testing/notify_world.hpp"
#include "core/json/writer.hpp"
#include "core/path/path.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::engine {
namespace {

using model::Direction;
using testing::NotifyWorld;

// Tests learning mode in a NotifyWorld, which holds an engine with a settable clock, settable
// signers and switchable save failures. The SetLearning tests go through set_learning and look at
// the settings, the audit log and the save counter. The AutoAllow tests call auto_allow_signed
// directly or send blocked connections through the intake, then look at the rules, the
// notifications and the quiet time. Paths are written in different spellings on purpose, since the
// engine compares programs by key.
constexpr std::string_view kLearnedApp = "C:\\Apps\\a.exe";
constexpr std::string_view kSigner = "Example Signer";

// Leaving out enabled or hours gives nullopt, which is not the same as false or 0: without enabled
// the request leaves the switch alone, while hours of 0 is refused.
api::LearningParams learning(std::optional<bool> enabled, std::optional<std::uint32_t> hours = {},
                             std::vector<std::string> include = {}) {
  api::LearningParams p;
  p.enabled = enabled;
  p.hours = hours;
  p.include = std::move(include);
  return p;
}

// Finds the first rule that names the program, in any spelling and either direction, or returns
// null. The pointer goes into the engine's rule list, so it must not be kept across a call that
// changes that list.
const model::ManagedRule* rule_of(const Engine& e, std::string_view program) {
  const std::string key = path::program_key(program);
  for (const auto& r : e.state.rules)
    if (r.spec.program && path::program_key(*r.spec.program) == key) return &r;
  return nullptr;
}

TEST(SetLearning, Refusals) {
  struct Case {
    api::LearningParams params;
    const char* field;
    const char* message;
  };
  // The hours 0 and 721 lie just outside the range 1 to 720. The rows with hours 5 are in range,
  // so what refuses them is the missing or false switch.
  const std::vector<Case> cases = {
      {learning(true, 0), "hours", "must be 1 to 720"},
      {learning(true, 721), "hours", "must be 1 to 720"},
      {learning(false, 5), "hours", "only together with enabled: true"},
      {learning(std::nullopt, 5), "hours", "only together with enabled: true"},
      {learning(true, std::nullopt, {"C:\\Nowhere\\n.exe"}), "include",
       "'C:\\Nowhere\\n.exe' is not excluded from learning"},
      // The good entry stays excluded: every entry is checked before any leaves the list.
      {learning(true, std::nullopt, {"C:\\Apps\\x.exe", "C:\\Nowhere\\n.exe"}), "include",
       "'C:\\Nowhere\\n.exe' is not excluded from learning"},
      // One entry takes one program off the list; the same program again is no longer on it.
      {learning(true, std::nullopt, {"C:\\Apps\\x.exe", "c:/apps/X.EXE"}), "include",
       "'c:/apps/X.EXE' is not excluded from learning"},
  };
  for (const auto& c : cases) {
    // A new world for each case, so that nothing from one refusal can hide a change made by the
    // next.
    NotifyWorld w;
    w.settings().learning_excluded = {"C:\\Apps\\x.exe"};
    // Read after the setup, so the comparison below counts just the saves made by the call under
    // test.
    const std::size_t saves = w.h.faults->state_saves;
    auto set = w.e().set_learning(c.params, w.cli());
    ASSERT_FALSE(set) << c.message;
    EXPECT_EQ(set.error().message, c.message);
    EXPECT_EQ(set.error().details["field"], c.field);
    EXPECT_FALSE(w.settings().learning) << c.message;
    EXPECT_EQ(w.settings().learning_excluded, (std::vector<std::string>{"C:\\Apps\\x.exe"}));
    EXPECT_EQ(w.h.faults->state_saves, saves);
    EXPECT_TRUE(w.audits("settings.learning").empty());
  }
}

TEST(SetLearning, SwitchingSetsAndClearsTheEnd) {
  NotifyWorld w;
  // One reading serves the whole test, because the clock is not advanced in it: the ends set later
  // are also counted from this time.
  const time::Timestamp now = w.h.clock.wall();
  ASSERT_TRUE(w.e().set_learning(learning(true, 24), w.cli()));
  EXPECT_TRUE(w.settings().learning);
  EXPECT_EQ(w.settings().learning_until, now.plus_seconds(std::int64_t{24} * 3600));
  EXPECT_EQ(json::dump(w.audits("settings.learning").back().details),
            R"({"enabled":true,"until":")" + now.plus_seconds(std::int64_t{24} * 3600).to_string() +
                R"(","included":[]})");

  ASSERT_TRUE(w.e().set_learning(learning(true), w.cli()));
  EXPECT_FALSE(w.settings().learning_until) << "on without hours has no end";
  ASSERT_TRUE(w.e().set_learning(learning(true, 1), w.cli()));
  ASSERT_TRUE(w.e().set_learning(learning(false), w.cli()));
  EXPECT_FALSE(w.settings().learning);
  EXPECT_FALSE(w.settings().learning_until);

  // `include` alone leaves the switch alone, and goes by program key.
  ASSERT_TRUE(w.e().set_learning(learning(true, 2), w.cli()));
  // Written straight into the settings because set_learning can take programs off this list but
  // has no way to put them on.
  w.settings().learning_excluded = {"C:\\Apps\\x.exe", "C:\\Apps\\y.exe"};
  const std::size_t saves = w.h.faults->state_saves;
  ASSERT_TRUE(w.e().set_learning(learning(std::nullopt, std::nullopt, {"c:/APPS/x.exe"}), w.cli()));
  EXPECT_TRUE(w.settings().learning);
  // The end set by the earlier 2-hour request must survive, as a request without enabled does not
  // touch it.
  EXPECT_EQ(w.settings().learning_until, now.plus_seconds(std::int64_t{2} * 3600));
  EXPECT_EQ(w.settings().learning_excluded, (std::vector<std::string>{"C:\\Apps\\y.exe"}));
  EXPECT_EQ(w.audits("settings.learning").back().details["included"],
            json::Value::array({"c:/APPS/x.exe"}));
  EXPECT_GT(w.h.faults->state_saves, saves);

  // A request that asks for nothing is still audited and saved.
  const std::size_t audits = w.audits("settings.learning").size();
  // The saves are compared by growth and not by an exact number, so the test does not depend on
  // how many saves one request makes; the audit entries must grow by exactly one.
  const std::size_t before = w.h.faults->state_saves;
  ASSERT_TRUE(w.e().set_learning(learning(std::nullopt), w.cli()));
  EXPECT_EQ(w.audits("settings.learning").size(), audits + 1);
  EXPECT_GT(w.h.faults->state_saves, before);
}

TEST(SetLearning, SwitchingOnAllowsThePendingSignedPrograms) {
  NotifyWorld w;
  w.system->set_signer(kLearnedApp, std::string(kSigner));
  // Learning is still off here, so both programs raise a notification although one of them is
  // signed.
  w.attempt(std::string(kLearnedApp));
  w.attempt("C:\\Apps\\unsigned.exe");
  ASSERT_EQ(w.pending().size(), 2U);

  ASSERT_TRUE(w.e().set_learning(learning(true, 1), w.cli()));
  ASSERT_EQ(w.pending().size(), 1U);
  EXPECT_EQ(w.pending().front().program, "C:\\Apps\\unsigned.exe");
  const model::ManagedRule* rule = rule_of(w.e(), kLearnedApp);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->origin, model::Origin::Learning);
  EXPECT_EQ(rule->spec.name, "a.exe");
  EXPECT_EQ(rule->spec.action, model::Action::Allow);
  EXPECT_EQ(rule->spec.direction, Direction::Out);
  EXPECT_EQ(rule->spec.description, "allowed automatically: signed by Example Signer");
  // The end of learning mode is not handed on to the rule: a program learned during the hour stays
  // allowed after it.
  EXPECT_FALSE(rule->expires_at);
  const auto created = w.audits("rule.create").back();
  EXPECT_EQ(created.client.kind, model::ClientKind::Service);
  EXPECT_EQ(created.reason, "learning: signed by Example Signer");

  // Switching on again while on tries nothing.
  w.system->set_signer("C:\\Apps\\unsigned.exe", "Late Signer");
  // The notification now belongs to a program with a signer, but the mode was already on, so
  // set_learning does not go through the waiting notifications.
  ASSERT_TRUE(w.e().set_learning(learning(true), w.cli()));
  EXPECT_EQ(w.pending().size(), 1U) << "the unsigned program's notification stays";
}

TEST(AutoAllow, WhatSpeaksAgainstAProgram) {
  struct Case {
    const char* what;
    std::function<void(NotifyWorld&)> setup;
    std::vector<std::string> services;
    std::optional<std::string> signer;
    bool allowed;
  };
  const auto none = [](NotifyWorld&) {};
  // Builds a setup step that adds one rule for the learned program. The path differs from
  // kLearnedApp in letter case, so a case passes only if the rule is matched by program key.
  const auto add_rule = [](model::Action action, bool enabled, Direction direction) {
    return [=](NotifyWorld& w) {
      model::RuleSpec s;
      s.name = "r";
      s.program = "c:\\apps\\A.EXE";
      s.direction = direction;
      s.action = action;
      s.enabled = enabled;
      // A failed ASSERT inside this lambda ends the lambda and not the test; the failure is still
      // recorded.
      ASSERT_TRUE(
          w.e().create_rule(s, model::Origin::Manual, std::nullopt, false, NotifyWorld::cli()));
    };
  };
  const std::vector<Case> cases = {
      {"a signed program", none, {}, std::string(kSigner), true},
      {"a signed program hosting one service", none, {"Svc"}, std::string(kSigner), true},
      {"two services", none, {"A", "B"}, std::string(kSigner), false},
      {"no signer", none, {}, std::nullopt, false},
      {"a blank signer", none, {}, " \t ", false},
      {"learning off",
       [](NotifyWorld& w) { w.settings().learning = false; },
       {},
       std::string(kSigner),
       false},
      {"a disabled outbound block rule",
       add_rule(model::Action::Block, false, Direction::Out),
       {},
       std::string(kSigner),
       false},
      {"an outbound allow rule",
       add_rule(model::Action::Allow, true, Direction::Out),
       {},
       std::string(kSigner),
       false},
      {"an inbound rule",
       add_rule(model::Action::Block, true, Direction::In),
       {},
       std::string(kSigner),
       true},
      {"excluded from learning",
       [](NotifyWorld& w) { w.settings().learning_excluded = {"C:/apps/a.exe"}; },
       {},
       std::string(kSigner),
       false},
      {"on a hash list",
       [](NotifyWorld& w) {
         // The 64 characters have the length of a SHA-256 in hexadecimal. auto_allow_signed looks
         // only at the path of a match, so the digest itself plays no part.
         w.e().state.lists.hash_matches.push_back(
             model::HashMatch{"C:\\Apps\\a.exe", std::string(64, 'b'), {"list-h"}, {}});
       },
       {},
       std::string(kSigner),
       false},
  };
  for (const auto& c : cases) {
    NotifyWorld w;
    w.settings().learning = true;
    c.setup(w);
    // Counted after the setup, which may have added a rule of its own; an allowed program must
    // then add exactly one more.
    const std::size_t rules = w.e().state.rules.size();
    const auto learned = w.e().auto_allow_signed(kLearnedApp, c.services, c.signer);
    EXPECT_EQ(learned.has_value(), c.allowed) << c.what;
    EXPECT_EQ(w.e().state.rules.size(), rules + (c.allowed ? 1 : 0)) << c.what;
    if (!c.allowed) continue;
    EXPECT_EQ(learned, kSigner) << c.what;
    const model::ManagedRule& r = w.e().state.rules.back();
    EXPECT_EQ(r.spec.name, c.services.empty() ? "a.exe" : "a.exe (Svc)") << c.what;
    EXPECT_EQ(r.spec.service,
              c.services.empty() ? std::nullopt : std::optional<std::string>(c.services.front()));
    // Both sides of the 30-second quiet time: 29 seconds after the rule is inside it, 30 seconds
    // is already outside. The clock stands still, so wall() is still the time the rule was made.
    EXPECT_TRUE(w.e().is_quiet(path::program_key(kLearnedApp), w.h.clock.wall().plus_seconds(29)));
    EXPECT_FALSE(w.e().is_quiet(path::program_key(kLearnedApp), w.h.clock.wall().plus_seconds(30)));
  }
}

TEST(AutoAllow, TheIntakeLearnsSignedProgramsWhileNotificationsAreOff) {
  NotifyWorld w;
  w.settings().notifications_enabled = false;
  w.settings().learning = true;
  // The blanks around the name check that the trimmed form is what ends up in the record's
  // `learned`.
  w.system->set_signer(kLearnedApp, "  Example Signer  ");
  auto taken = w.take({w.event(std::string(kLearnedApp)), w.event("C:\\Apps\\unsigned.exe")});
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ(*taken, 1U);
  EXPECT_TRUE(w.pending().empty()) << "no notification for either";
  // Both connections are recorded although neither raises a notification. The first one carries
  // the signer it was learned by, the second has none.
  ASSERT_EQ(w.e().blocked.size(), 2U);
  EXPECT_EQ(w.e().blocked.front().record.learned, kSigner);
  EXPECT_FALSE(w.e().blocked.back().record.learned);
  ASSERT_NE(rule_of(w.e(), kLearnedApp), nullptr);
  EXPECT_EQ(rule_of(w.e(), "C:\\Apps\\unsigned.exe"), nullptr);

  // With notifications on, the unsigned program asks.
  w.settings().notifications_enabled = true;
  w.h.clock.advance(std::chrono::seconds(60));
  w.attempt("C:\\Apps\\unsigned.exe");
  EXPECT_EQ(w.pending().size(), 1U);
}

TEST(AutoAllow, ARuleWhoseSaveFailedIsStillAllowed) {
  NotifyWorld w;
  w.settings().learning = true;
  // The failure is switched on before the call, so create_rule returns an error but leaves its
  // rule in the list. auto_allow_signed sees that the list has grown and still returns the signer.
  w.h.faults->save_state = true;
  EXPECT_EQ(w.e().auto_allow_signed(kLearnedApp, {}, std::string(kSigner)), kSigner);
  EXPECT_NE(rule_of(w.e(), kLearnedApp), nullptr);
  EXPECT_TRUE(w.e().state_unsaved()) << "the tick saves it again";
}

TEST(AutoAllow, NamesMadeFromALongProgramNameAreCut) {
  NotifyWorld w;
  w.settings().learning = true;
  // With the 4 characters of ".exe" and the 11 of " (Dnscache)" the rule name would have 165
  // characters. The cut at 100 falls within the 150 x's, so neither the extension nor the service
  // is left in it.
  const std::string file(150, 'x');
  const std::string program = "C:\\Apps\\" + file + ".exe";
  ASSERT_TRUE(w.e().auto_allow_signed(program, {"Dnscache"}, std::string(kSigner)));
  const model::ManagedRule* rule = rule_of(w.e(), program);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->spec.name, std::string(100, 'x'));
}

}  // namespace
}  // namespace kesp::core::engine
