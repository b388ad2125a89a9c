/*
 * Checks how derived rules follow the wildcards: who wins a program, what re-derivation creates,
 * replaces and removes, and what is left when the firewall refuses. Some tests put wildcards
 * straight into the engine, so nothing is derived until they ask for it; others go through
 * `create_wildcard`, which derives by itself. The fixture supplies a clock that the tests move, a
 * set of files and a plan of firewall faults that also counts calls. Most checks compare the
 * engine's derived list with the firewall's rules and the audit records, as the three must agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rules_test_fixture.hpp"
#include "core/json/value.hpp"
#include "core/path/path.hpp"

namespace kesp::core::engine {
namespace {

using backend::testing::FwOp;
using model::Direction;
using testing::RulesFixture;
using testing::sequential_id;

constexpr std::string_view kDerivedApp = "C:\\Program Files\\Apps\\app.exe";
// Matches `kDerivedApp`, so a wildcard with this pattern is a candidate for it.
constexpr std::string_view kAppsPattern = "C:\\Program Files\\Apps\\*.exe";

// Stores a wildcard straight into the engine, as start would find it.
uuid::Uuid put_wildcard(Engine& e, std::uint64_t n, std::int32_t priority, time::Timestamp created,
                        Direction direction = Direction::Out,
                        const std::string& pattern = std::string(kAppsPattern)) {
  model::WildcardRule w;
  w.id = sequential_id(n);
  w.spec = RulesFixture::wspec("w" + std::to_string(n), pattern, direction, priority);
  w.created_at = created;
  w.updated_at = created;
  // The pattern has to be compiled and stored by hand, because a wildcard without one can never
  // win.
  auto compiled = Engine::compile_wildcard(*e.deps.program_files, pattern, std::nullopt);
  EXPECT_TRUE(compiled.has_value());
  e.wildcard_patterns.insert_or_assign(w.id, *compiled);
  e.state.wildcards.push_back(w);
  return w.id;
}

// `winning_wildcard` takes a program key and not a path.
const std::string kKey = path::program_key(kDerivedApp);

// The three steps of the order, each shown by a wildcard that would lose on the step after it: the
// higher priority number wins, then the earlier creation, then the smaller id.
TEST(WinningWildcard, PriorityThenCreationThenId) {
  RulesFixture f;
  auto& e = f.e();
  const auto t0 = f.h.clock.wall();
  put_wildcard(e, 30, 0, t0.plus_seconds(5));
  put_wildcard(e, 20, 0, t0);
  put_wildcard(e, 10, 0, t0);
  // The oldest of the four, but its priority of -5 keeps it from winning. Were creation compared
  // first, 40 would be the answer below.
  put_wildcard(e, 40, -5, t0.plus_seconds(-100));
  EXPECT_EQ(e.winning_wildcard(kKey, Direction::Out), sequential_id(10));  // equal time: id
  // Index 2 is wildcard 10, the third one stored. It is now ten seconds younger than 20, so the
  // smaller id no longer helps it.
  e.state.wildcards[2].created_at = t0.plus_seconds(10);
  EXPECT_EQ(e.winning_wildcard(kKey, Direction::Out), sequential_id(20));  // earlier
  // The youngest of all, created 99 seconds after the start, and still first by its priority of 1.
  put_wildcard(e, 50, 1, t0.plus_seconds(99));
  EXPECT_EQ(e.winning_wildcard(kKey, Direction::Out), sequential_id(50));  // priority
  EXPECT_EQ(e.winning_wildcard(kKey, Direction::In), std::nullopt);
  // A wildcard without a compiled pattern is no candidate.
  e.wildcard_patterns.erase(sequential_id(50));
  EXPECT_EQ(e.winning_wildcard(kKey, Direction::Out), sequential_id(20));
}

// Holds `rederive` to `winning_wildcard`: the two find the winner by different code, and each
// program must end up with exactly the owner that the plain scan names.
TEST(Rederive, AgreesWithTheWinnerForEveryProgram) {
  RulesFixture f;
  auto& e = f.e();
  const auto t0 = f.h.clock.wall();
  put_wildcard(e, 10, 0, t0, Direction::Out, "C:\\Program Files\\Apps\\**");
  put_wildcard(e, 11, 3, t0, Direction::Out, "C:\\Program Files\\Apps\\b*.exe");
  put_wildcard(e, 12, 3, t0, Direction::In, "C:\\Program Files\\Apps\\**\\*.exe");
  // The first program comes again at the end, so a pass that did not share its slots would make
  // its rules twice. The one under Elsewhere matches no pattern and must end without an owner.
  std::vector<std::string> programs = {"C:\\Program Files\\Apps\\a.exe",
                                       "C:\\Program Files\\Apps\\b.exe",
                                       "C:\\Program Files\\Apps\\sub\\b.exe",
                                       "C:\\Elsewhere\\b.exe", "C:\\Program Files\\Apps\\a.exe"};
  auto created = e.rederive(programs, RulesFixture::cli());
  ASSERT_TRUE(created.has_value());
  // The list was empty before, so every derived rule must come from this pass and be counted once.
  EXPECT_EQ(*created, e.state.derived.size());
  EXPECT_GE(*created, 4U);
  for (const auto& p : programs) {
    const auto key = path::program_key(p);
    for (auto d : {Direction::In, Direction::Out}) {
      std::size_t n = 0;
      std::optional<uuid::Uuid> owner;
      for (const auto& r : e.state.derived)
        if (r.program_key == key && r.direction == d) {
          ++n;
          owner = r.wildcard_id;
        }
      EXPECT_EQ(owner, e.winning_wildcard(key, d)) << p;
      EXPECT_LE(n, 1U);
    }
  }
  EXPECT_EQ(f.rules().size(), e.state.derived.size());
  // The fallback of 99 makes an error fail here too, where it could otherwise pass for a count of
  // 0.
  EXPECT_EQ(e.rederive(programs, RulesFixture::cli()).value_or(99), 0U);  // nothing to do
}

// A managed rule takes the program from the wildcard in its own direction, and disabling it gives
// the program back.
TEST(Rederive, ManagedRuleShadowsTheWildcardInItsDirectionOnly) {
  RulesFixture f;
  auto& e = f.e();
  f.h.files->add_file(std::string(kDerivedApp));
  put_wildcard(e, 10, 0, f.h.clock.wall(), Direction::Out);
  put_wildcard(e, 11, 0, f.h.clock.wall(), Direction::In);
  // One rule per direction, inbound stored first.
  ASSERT_TRUE(e.rederive({std::string(kDerivedApp)}, RulesFixture::cli()));
  ASSERT_EQ(e.state.derived.size(), 2U);

  auto managed =
      e.create_rule_checked(RulesFixture::spec("mine", std::string(kDerivedApp), Direction::Out),
                            std::nullopt, false, RulesFixture::cli());
  ASSERT_TRUE(managed);
  ASSERT_EQ(e.state.derived.size(), 1U);
  // Only the outbound rule went, so the inbound one is still at position 0.
  EXPECT_EQ(e.state.derived[0].direction, Direction::In);
  const auto deleted = f.audits("derived.delete");
  ASSERT_EQ(deleted.size(), 1U);
  EXPECT_EQ(deleted[0].details["why"], "no longer matched");

  // The managed rule is switched off and not deleted; only enabled ones shadow a wildcard.
  model::RulePatch off;
  off.enabled = false;
  ASSERT_TRUE(e.update_rule(managed->id, off, std::nullopt, RulesFixture::cli()));
  ASSERT_EQ(e.state.derived.size(), 2U);  // the wildcard has it again
  // The outbound rule is a new one, appended behind the inbound rule that stayed.
  EXPECT_EQ(e.state.derived[1].direction, Direction::Out);
}

// The second wildcard is the younger one, so creation time alone would leave the first as owner.
// Its priority of 5 has to decide.
TEST(Rederive, HigherPriorityLaterWildcardSupersedes) {
  RulesFixture f;
  auto& e = f.e();
  f.h.files->add_file(std::string(kDerivedApp));
  ASSERT_TRUE(e.create_wildcard(RulesFixture::wspec("Low", std::string(kAppsPattern)), false,
                                RulesFixture::cli()));
  ASSERT_EQ(e.state.derived.size(), 1U);
  f.h.clock.advance(std::chrono::seconds(1));
  auto high =
      e.create_wildcard(RulesFixture::wspec("High", std::string(kAppsPattern), Direction::Out, 5),
                        false, RulesFixture::cli());
  ASSERT_TRUE(high);
  ASSERT_EQ(e.state.derived.size(), 1U);
  EXPECT_EQ(e.state.derived[0].wildcard_id, high->id);
  EXPECT_EQ(f.audits("derived.delete").at(0).details["why"], "superseded");
  // One firewall rule, under the new name, shows that the old one was removed and not merely
  // dropped from the state.
  ASSERT_EQ(f.rules().size(), 1U);
  EXPECT_EQ(f.rules()[0].name, e.state.derived[0].firewall_name);
}

// The second pass has nothing to do but clear the mark, and must do so without touching the
// firewall.
TEST(Rederive, ClearsTheMissingMarkOfAReturnedProgramWithoutTheFirewall) {
  RulesFixture f;
  auto& e = f.e();
  f.h.files->add_file(std::string(kDerivedApp));
  put_wildcard(e, 10, 0, f.h.clock.wall());
  ASSERT_TRUE(e.rederive({std::string(kDerivedApp)}, RulesFixture::cli()));
  // Set by hand although the file exists, as if the program had been away and come back.
  e.state.derived[0].missing_since = f.h.clock.wall();
  // Counted after the first pass, whose own add must not disturb the comparison below.
  const auto adds = f.plan->calls(FwOp::AddRule);
  const auto removes = f.plan->calls(FwOp::RemoveRule);
  ASSERT_TRUE(e.rederive({std::string(kDerivedApp)}, RulesFixture::cli()));
  EXPECT_FALSE(e.state.derived[0].missing_since.has_value());
  EXPECT_EQ(f.plan->calls(FwOp::AddRule), adds);
  EXPECT_EQ(f.plan->calls(FwOp::RemoveRule), removes);
}

// A refused add is not an error of the pass: the count is 0, nothing is stored and each direction
// raises its own alert. Since the places stay empty, the next pass makes both rules.
TEST(Rederive, ARefusedAddIsAnAlertAndIsRetriedNextTime) {
  RulesFixture f;
  auto& e = f.e();
  put_wildcard(e, 10, 0, f.h.clock.wall(), Direction::Out);
  put_wildcard(e, 11, 0, f.h.clock.wall(), Direction::In);
  // Stays in force for both directions until it is cleared below.
  f.plan->fail_every(FwOp::AddRule);
  auto got = e.rederive({std::string(kDerivedApp)}, RulesFixture::cli());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 0U);
  EXPECT_TRUE(e.state.derived.empty());
  ASSERT_EQ(f.alerts_of(model::AlertKind::ApplyFailed), 2U);
  EXPECT_EQ(e.alerts[0].message, std::string("cannot create rule for ") + std::string(kDerivedApp) +
                                     ": add_rule: injected fault");
  EXPECT_EQ(e.alerts[0].object.type, model::ObjectType::Wildcard);
  f.plan->clear(FwOp::AddRule);
  EXPECT_EQ(e.rederive({std::string(kDerivedApp)}, RulesFixture::cli()).value_or(0), 2U);
}

// The program is not among the files here, so `create_wildcard` derives nothing and the rule at
// position 0 is the one made directly.
TEST(DerivedRule, FirewallFormAndAudit) {
  RulesFixture f;
  auto& e = f.e();
  auto w = e.create_wildcard(RulesFixture::wspec("Browsers", std::string(kAppsPattern)), false,
                             RulesFixture::cli());
  ASSERT_TRUE(w);
  ASSERT_TRUE(e.create_derived_rule(w->id, kDerivedApp, Direction::Out, RulesFixture::cli()));
  const auto& d = e.state.derived.at(0);
  // The name ends with the first eight characters of the rule's id.
  EXPECT_EQ(d.firewall_name, "kesp: app.exe (Browsers) [" + d.id.to_string().substr(0, 8) + "]");
  auto fw = f.rule_named(d.firewall_name);
  ASSERT_TRUE(fw);
  EXPECT_EQ(fw->description, "Managed by kesp. kesp-id=" + d.id.to_string() +
                                 "; source=wildcard:" + w->id.to_string());
  EXPECT_EQ(fw->application, std::string(kDerivedApp));
  EXPECT_TRUE(fw->enabled);
  const auto created = f.audits("derived.create");
  ASSERT_EQ(created.size(), 1U);
  EXPECT_EQ(created[0].details["direction"], "out");
  EXPECT_EQ(created[0].details["wildcard_id"], w->id.to_string());
  // For an id that no wildcard has, the answer is false.
  EXPECT_FALSE(
      e.create_derived_rule(sequential_id(999), kDerivedApp, Direction::Out, RulesFixture::cli()));
}

// One refused removal in a batch must keep that rule and its restore attempts, while the other
// four leave the state, the firewall and the attempts.
TEST(DeleteDerivedRulesOf, OneFailureAmongFive) {
  RulesFixture f;
  auto& e = f.e();
  const auto id = put_wildcard(e, 10, 0, f.h.clock.wall());
  std::vector<std::string> programs;
  programs.reserve(5);
  for (int i = 0; i < 5; ++i)
    programs.push_back("C:\\Program Files\\Apps\\p" + std::to_string(i) + ".exe");
  ASSERT_EQ(e.rederive(programs, RulesFixture::cli()).value_or(0), 5U);
  // Gives each rule an attempt, so the one left at the end shows that only removed rules lose
  // theirs.
  for (const auto& d : e.state.derived) e.state.restore_attempts[d.id] = {f.h.clock.wall()};
  // Position 2 is the third removal, the one set to fail. Its id is kept now because the rule
  // moves to position 0 once the others are gone.
  const auto kept = e.state.derived[2].id;
  f.plan->fail_nth(FwOp::RemoveRule, 3);
  auto got = e.delete_derived_rules_of(id, RulesFixture::cli(), "wildcard deleted");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "remove_rule: injected fault");
  ASSERT_EQ(e.state.derived.size(), 1U);
  EXPECT_EQ(e.state.derived[0].id, kept);
  EXPECT_EQ(e.state.restore_attempts.size(), 1U);
  EXPECT_EQ(f.audits("derived.delete").size(), 4U);
  EXPECT_EQ(f.rules().size(), 1U);
}

// The program that exists gets no mark. The absent one is marked at the first call, and the second
// call five seconds later must not move that time.
TEST(RefreshMissingPrograms, MarksOnceAndClears) {
  RulesFixture f;
  auto& e = f.e();
  put_wildcard(e, 10, 0, f.h.clock.wall());
  f.h.files->add_file(std::string(kDerivedApp));
  ASSERT_TRUE(e.rederive({std::string(kDerivedApp), "C:\\Program Files\\Apps\\gone.exe"},
                         RulesFixture::cli()));
  const auto t0 = f.h.clock.wall();
  e.refresh_missing_programs();
  f.h.clock.advance(std::chrono::seconds(5));
  e.refresh_missing_programs();
  EXPECT_FALSE(e.state.derived[0].missing_since.has_value());
  // A mark renewed by the second call would read five seconds later than `t0`.
  EXPECT_EQ(e.state.derived[1].missing_since, t0);
}

}  // namespace
}  // namespace kesp::core::engine
