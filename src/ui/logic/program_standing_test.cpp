/*
 * Runs rule sets built by hand through the standing and allow-plan functions and compares the
 * results with the exact sentences the user reads. In the main table one rule list goes through
 * standing_of, standing_text, allow_plan and allow_button, so the row's line, the plan and the
 * button are checked against each other for the same rules. The smaller tests cover the sentence
 * for a plan that changed before it was confirmed, and the one about an allow rule that a new
 * block leaves behind. All of them share one program path and one rule builder.
 */
#include "ui/logic/program_standing.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {
namespace {

namespace api = core::api;
using core::model::Action;
using core::model::Direction;
using core::model::Origin;
using core::model::Owner;
using core::time::Timestamp;
using Kind = Standing::Kind;
using Plan = AllowPlan::Kind;

// A fixed "now" keeps expiries reproducible; in UTC it is Thursday 2025-10-09 08:53:20.
const Timestamp kStandingNow = Timestamp::from_unix(1'760'000'000);
constexpr const char* kStandingApp = "C:\\Tools\\app.exe";

// Fields not set here keep the defaults of RuleView, and the cases count on those meaning enabled,
// outbound and all traffic. The name is "rule " plus the id, so an expected sentence quotes "rule
// b" where a remove list holds "b".
api::RuleView rule(const std::string& id, Action action, Origin origin = Origin::Manual,
                   Owner owner = Owner::Kesp) {
  api::RuleView r;
  r.id = id;
  r.name = "rule " + id;
  r.program = kStandingApp;
  r.action = action;
  r.origin = origin;
  r.owner = owner;
  return r;
}

TEST(ProgramStanding, TheWinningRuleDecidesAndAllowMakesTheProgramAllowedForGood) {
  // Expires at the same offset from kStandingNow that the loop uses for the clock text put in
  // place of "*"; the two must change together.
  const auto timed = [] {
    api::RuleView r = rule("t", Action::Allow);
    r.expires_at = kStandingNow.plus_seconds(3600);
    return r;
  };
  // Takes the rule by value and returns the changed copy, so a case can alter a field inside its
  // initializer list.
  const auto with = [](api::RuleView r, auto change) {
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    std::vector<api::RuleView> rules;
    Direction direction;
    Kind kind;
    std::string text;  // the row's line; "*" stands for the clock text of kStandingNow + 1 h
    Plan plan;
    // Ids the plan removes after its create. Empty for a wildcard's block rule although the plan
    // is Replace, and for a Lift that updates the rule in place.
    std::vector<std::string> remove;
    std::string said;  // done_text, or the refusal of Nothing
  };
  const std::string allowed_out = "Allowed C:\\Tools\\app.exe (outbound).";
  // Rule order matters in some cases: the foreign block stands second and the permanent allow
  // stands after the timed one, so taking the first match would fail. The path "c:/TOOLS/App.exe"
  // has to match kStandingApp, which needs a comparison that ignores case and the kind of slash.
  const std::vector<Case> cases = {
      {"no rule", {}, Direction::Out, Kind::Undecided, "", Plan::Create, {}, allowed_out},
      {"only rules of other programs, the other direction, or switched off",
       {with(rule("o", Action::Block), [](auto& r) { r.program = "C:\\Tools\\other.exe"; }),
        with(rule("i", Action::Block), [](auto& r) { r.direction = Direction::In; }),
        with(rule("d", Action::Block), [](auto& r) { r.enabled = false; })},
       Direction::Out,
       Kind::Undecided,
       "",
       Plan::Create,
       {},
       allowed_out},
      {"an allow for some ports only",
       {with(rule("p", Action::Allow),
             [](auto& r) {
               // An allow limited to a protocol and port leaves other traffic undecided, so the
               // program does not count as allowed and the plan still creates a full rule.
               r.protocol = core::model::Protocol::tcp();
               r.remote_ports = "443";
             })},
       Direction::Out,
       Kind::Undecided,
       "",
       Plan::Create,
       {},
       allowed_out},
      {"kesp's block rule, its path written otherwise",
       {with(rule("b", Action::Block, Origin::Notification),
             [](auto& r) { r.program = "c:/TOOLS/App.exe"; }),
        rule("a", Action::Allow)},
       Direction::Out,
       Kind::Blocked,
       "blocked by rule \"rule b\"",
       Plan::Replace,
       {"b"},
       "Allowed C:\\Tools\\app.exe (outbound): the rule \"rule b\" that blocked it is replaced."},
      {"a wildcard's block rule goes by itself once the program has its own",
       {rule("w", Action::Block, Origin::Wildcard)},
       Direction::Out,
       Kind::Blocked,
       "blocked by wildcard rule \"rule w\"",
       Plan::Replace,
       {},
       "Allowed C:\\Tools\\app.exe (outbound): the rule \"rule w\" that blocked it is replaced."},
      {"a foreign block rule wins over kesp's",
       {rule("b", Action::Block), rule("f", Action::Block, Origin::Manual, Owner::Foreign)},
       Direction::Out,
       Kind::BlockedLocked,
       "blocked by rule \"rule f\"",
       Plan::Nothing,
       {},
       "C:\\Tools\\app.exe stays blocked by the rule \"rule f\", which is not kesp's: change it "
       "in Windows Defender Firewall."},
      {"a filter list's block rule",
       {rule("l", Action::Block, Origin::FilterList)},
       Direction::Out,
       Kind::BlockedLocked,
       "blocked by rule \"rule l\"",
       Plan::Nothing,
       {},
       "C:\\Tools\\app.exe stays blocked by the rule \"rule l\", which belongs to a filter list "
       "or a malware hash match."},
      {"allowed for an hour",
       {timed()},
       Direction::Out,
       Kind::Allowed,
       "allowed by rule \"rule t\" until *",
       Plan::Lift,
       {"t"},
       "Allowed C:\\Tools\\app.exe (outbound) for good: the rule \"rule t\" no longer expires."},
      {"allowed until restart",
       {with(rule("r", Action::Allow), [](auto& r) { r.until_restart = true; })},
       Direction::Out,
       Kind::Allowed,
       "allowed by rule \"rule r\" until restart",
       Plan::Lift,
       {"r"},
       "Allowed C:\\Tools\\app.exe (outbound) for good: the rule \"rule r\" no longer expires."},
      {"a permanent allow beside a timed one",
       {timed(), rule("a", Action::Allow)},
       Direction::Out,
       Kind::Allowed,
       "allowed by rule \"rule a\"",
       Plan::Nothing,
       {},
       "C:\\Tools\\app.exe is allowed already, by the rule \"rule a\"."},
      {"allowed by a wildcard",
       {rule("w", Action::Allow, Origin::Wildcard)},
       Direction::Out,
       Kind::Allowed,
       "allowed by wildcard rule \"rule w\"",
       Plan::Nothing,
       {},
       "C:\\Tools\\app.exe is allowed already, by a wildcard."},
      {"its allow rule switched off",
       {with(rule("d", Action::Allow), [](auto& r) { r.enabled = false; })},
       Direction::Out,
       Kind::Undecided,
       "",
       Plan::Lift,
       {},
       "Allowed C:\\Tools\\app.exe (outbound): the rule \"rule d\" is switched on again."},
      {"inbound",
       {with(rule("b", Action::Block), [](auto& r) { r.direction = Direction::In; })},
       Direction::In,
       Kind::Blocked,
       "blocked by rule \"rule b\"",
       Plan::Replace,
       {"b"},
       "Allowed C:\\Tools\\app.exe (inbound): the rule \"rule b\" that blocked it is replaced."},
  };
  for (const Case& c : cases) {
    // The cases share the same expectation lines, so a failure can be told apart only by this
    // label.
    SCOPED_TRACE(c.what);
    const Standing s = standing_of(kStandingApp, c.direction, c.rules);
    EXPECT_EQ(s.kind, c.kind);
    std::string text = c.text;
    // The clock text depends on the machine's time zone, so it is computed rather than written
    // out. In UTC it is "09:53"; nine hours behind UTC the hour crosses midnight and it is "Thu
    // 00:53".
    if (const auto star = text.find('*'); star != std::string::npos)
      text.replace(star, 1, clock_text(kStandingNow.plus_seconds(3600), kStandingNow));
    EXPECT_EQ(standing_text(s, kStandingNow), text);

    const AllowPlan plan = allow_plan(kStandingApp, c.direction, c.rules);
    EXPECT_EQ(plan.kind, c.plan);
    EXPECT_EQ(plan.remove, c.remove);
    // Nothing has no finished step to report, so its text is in refusal. Replace fills refusal
    // too, which the next test checks through changed_plan_text.
    EXPECT_EQ(plan.kind == Plan::Nothing ? plan.refusal : plan.done_text, c.said);
    // Every rule it makes is permanent and for the program in that direction; a lifted one keeps
    // its name.
    if (plan.create) {
      EXPECT_FALSE(plan.create->expires_in_secs.has_value());
      EXPECT_FALSE(plan.create->until_restart);
      EXPECT_EQ(plan.create->spec.action, Action::Allow);
      EXPECT_EQ(plan.create->spec.direction, c.direction);
      // A Lift that creates a rule takes over the old rule's name, found through the id it
      // removes. front() needs a non-empty list: the one Lift case without removals goes through
      // update and has no create.
      EXPECT_EQ(plan.create->spec.name,
                c.plan == Plan::Lift ? "rule " + c.remove.front() : std::string("allow app.exe"));
    }
    // A Lift takes one of two ways: a timed rule is created anew and the old one removed, while a
    // switched off rule is updated and nothing is removed.
    EXPECT_EQ(plan.update.has_value(), c.plan == Plan::Lift && c.remove.empty());
    const AllowButton button = allow_button(plan, c.direction);
    // Nothing covers two situations. Allowed already hides the button; blocked by a locked rule
    // keeps it visible but disabled, so that its tooltip can say why.
    EXPECT_EQ(button.shown, c.plan != Plan::Nothing || c.kind == Kind::BlockedLocked);
    EXPECT_EQ(button.possible, c.plan != Plan::Nothing);
  }
}

TEST(ProgramStanding, AnAllowConfirmedForAnotherPlanSaysWhatStandsInTheWay) {
  const std::vector<api::RuleView> blocked = {rule("b", Action::Block)};
  // The refusal of a Replace plan is only half a sentence; the caller's hint completes it after
  // the colon.
  EXPECT_EQ(
      changed_plan_text(kStandingApp, allow_plan(kStandingApp, Direction::Out, blocked), "Again."),
      "C:\\Tools\\app.exe is blocked by the rule \"rule b\", which would win over an allow "
      "rule: Again.");
  // Without rules the fresh plan is Create, so there is no blocking rule to name and the hint is
  // left out.
  EXPECT_EQ(changed_plan_text(kStandingApp, allow_plan(kStandingApp, Direction::Out, {}), "Again."),
            "The rules of C:\\Tools\\app.exe changed meanwhile: nothing was changed.");
  // Rule names are the service's text: shown made safe.
  api::RuleView hostile = rule("h", Action::Block, Origin::Manual, Owner::Foreign);
  // U+202E reverses the display of what follows it, so this name would read "xjpg.exe" on screen.
  hostile.name = "x\u202Eexe.gpj";
  // The foreign owner makes the plan Nothing, whose refusal quotes the rule's name; that is how
  // the character could reach the text.
  const std::vector<api::RuleView> rules = {hostile};
  EXPECT_EQ(allow_plan(kStandingApp, Direction::Out, rules).refusal.find("\u202E"),
            std::string::npos);
}

TEST(ProgramStanding, ABlockSaysWhatBecomesOfTheAllowRule) {
  api::RuleView derived = rule("d", Action::Allow, Origin::Wildcard);
  api::RuleView inbound = rule("i", Action::Allow);
  inbound.direction = Direction::In;
  api::RuleView off = rule("o", Action::Allow);
  off.enabled = false;
  struct Case {
    const char* what;
    std::vector<api::RuleView> rules;
    bool timed;
    std::string said;
  };
  // The sentence is expected only where the allow was really in force. With a block rule already
  // present the allow decided nothing, so the text is empty, as it is for an inbound or switched
  // off rule.
  const std::vector<Case> cases = {
      {"an allow rule",
       {rule("a", Action::Allow)},
       false,
       "the rule \"rule a\" that allowed it stays, but the block rule wins over it"},
      {"for a while",
       {rule("a", Action::Allow)},
       true,
       "the rule \"rule a\" that allowed it stays and allows it again afterwards"},
      {"a wildcard's",
       {derived},
       false,
       "the wildcard rule \"rule d\" that allowed it stays, but the block rule wins over it"},
      {"blocked already", {rule("a", Action::Allow), rule("b", Action::Block)}, false, ""},
      {"the other direction", {inbound}, false, ""},
      {"switched off", {off}, false, ""},
      {"none", {}, true, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(allow_left_text(kStandingApp, Direction::Out, c.rules, c.timed), c.said) << c.what;
}

}  // namespace
}  // namespace kesp::ui::logic
