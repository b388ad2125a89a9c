#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rules_test_fixture.hpp"

namespace kesp::core::engine {
namespace {

using api::ErrorCode;
using backend::testing::FwOp;
using model::FwRule;
using testing::RulesFixture;
using testing::sequential_id;
using testing::with;

FwRule kesp_rule(std::string name, std::string description, std::string group = "kesp") {
  FwRule r;
  r.name = std::move(name);
  r.grouping = std::move(group);
  r.description = std::move(description);
  return r;
}

TEST(RuleView, ProgramExistsAndProtocol) {
  RulesFixture f;
  f.h.files->add_file("C:\\Tools\\tool.exe");
  struct Case {
    std::optional<std::string> app;
    std::int32_t protocol;
    std::optional<bool> exists;
    model::Protocol shown;
  };
  const std::vector<Case> cases = {
      {"C:\\Tools\\tool.exe", 256, true, model::Protocol::any()},
      {"C:\\Tools\\none.exe", 6, false, model::Protocol::tcp()},
      {"%KESP_NO_SUCH_VARIABLE%\\tool.exe", 47, false, model::Protocol::from_ip_number(47)},
      {std::nullopt, -1, std::nullopt, model::Protocol::any()},
  };
  for (const auto& c : cases) {
    FwRule r;
    r.name = "x";
    r.application = c.app;
    r.protocol = c.protocol;
    const auto v = f.e().rule_view(r);
    EXPECT_EQ(v.program_exists, c.exists) << c.app.value_or("none");
    EXPECT_EQ(v.protocol, c.shown);
    EXPECT_EQ(v.owner, model::Owner::Foreign);
    EXPECT_EQ(v.id, backend::foreign_fingerprint(r));
  }
}

TEST(RuleView, KespRulesFromTheirTags) {
  RulesFixture f;
  const auto id = sequential_id(77);
  const std::string tag = backend::description(id, backend::RuleSource::manual(), "");
  auto v = f.e().rule_view(kesp_rule("kesp: a [x]", tag + " :: first :: second"));
  EXPECT_EQ(v.description, "first :: second");
  EXPECT_EQ(v.id, id.to_string());
  EXPECT_EQ(v.origin, model::Origin::Manual);
  EXPECT_FALSE(v.revision.has_value());
  EXPECT_EQ(f.e().rule_view(kesp_rule("kesp: a [x]", tag)).description, "");

  auto unmanaged = f.e().rule_view(kesp_rule("kesp: lost", "no tag here"));
  EXPECT_TRUE(unmanaged.id.starts_with("unmanaged:"));
  EXPECT_EQ(unmanaged.id.size(), std::string("unmanaged:").size() + 16);
  EXPECT_FALSE(unmanaged.revision.has_value());
  EXPECT_FALSE(unmanaged.origin.has_value());

  const auto wid = sequential_id(5);
  auto derived = f.e().rule_view(kesp_rule(
      "kesp: d", backend::description(sequential_id(6), backend::RuleSource::wildcard(wid), "")));
  EXPECT_EQ(derived.origin, model::Origin::Wildcard);
  EXPECT_EQ(derived.wildcard_id, wid);
  EXPECT_EQ(derived.name, "kesp: d");

  auto updater = f.e().rule_view(kesp_rule(
      "kesp: u",
      backend::description(backend::kListUpdaterId, backend::RuleSource::list_updater(), ""),
      "KESP-TEST"));
  EXPECT_EQ(updater.origin, model::Origin::FilterList);
  EXPECT_EQ(updater.owner, model::Owner::KespTest);
}

TEST(RuleView, AKnownManagedRuleShowsItsRecord) {
  RulesFixture f;
  auto created = f.e().create_rule_checked(RulesFixture::spec("Mine"), std::nullopt, true,
                                           RulesFixture::cli());
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, "Mine");
  EXPECT_NE(created->firewall_name, "Mine");
  EXPECT_TRUE(created->until_restart);
  auto timed = f.e().create_rule_checked(RulesFixture::spec("T"), 60, false, RulesFixture::cli());
  EXPECT_EQ(timed->expires_at, f.h.clock.wall().plus_seconds(60));
  EXPECT_FALSE(timed->until_restart);
}

TEST(RuleView, GuardReviewFollowsTheGuardSwitch) {
  RulesFixture f;
  FwRule r;
  r.name = "Other";
  f.e().state.guard.pending.push_back({r.fingerprint(), r, 1, f.h.clock.wall()});
  f.e().state.guard.disabled.push_back({r.fingerprint(), r, 1, f.h.clock.wall()});
  f.e().state.guard.enabled = true;
  auto on = f.e().rule_view(r);
  ASSERT_TRUE(on.review);
  EXPECT_EQ(on.review->state, model::ReviewState::Pending);
  EXPECT_EQ(on.review->id, "review:" + r.fingerprint());
  f.e().state.guard.enabled = false;
  EXPECT_EQ(f.e().rule_view(r).review->state, model::ReviewState::Disabled);
  f.e().state.guard.disabled.clear();
  EXPECT_FALSE(f.e().rule_view(r).review.has_value());
}

TEST(ListRules, FiltersSortAndPaging) {
  RulesFixture f;
  f.add_foreign("b-other", "C:\\Apps\\B.exe");
  f.add_foreign("A-other");
  FwRule svc;
  svc.name = "svc rule";
  svc.service = "dnscache";
  f.fw->held_rules.push_back(svc);
  f.fw->held_rules.push_back(kesp_rule(
      "kesp: Zed", backend::description(sequential_id(1), backend::RuleSource::manual(), "")));
  f.fw->held_rules.push_back(kesp_rule("KESP: case", "x"));  // not kesp's: prefix is exact
  f.fw->held_rules.push_back(kesp_rule("kesp: test", "x", "kesp-test"));
  f.fw->held_rules.push_back(kesp_rule("kesp: Zed", "second with the same name"));

  auto all = f.e().list_rules({});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, 7U);
  std::vector<std::string> names;
  for (const auto& v : all->items) names.push_back(v.firewall_name + "|" + v.description);
  EXPECT_EQ(names, (std::vector<std::string>{"kesp: test|", "kesp: Zed|", "kesp: Zed|", "A-other|",
                                             "b-other|", "KESP: case|x", "svc rule|"}));
  EXPECT_EQ(all->items[1].id, sequential_id(1).to_string());  // the backend's order kept

  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.owner = model::OwnerFilter::Kesp; }))->total, 3U);
  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.owner = model::OwnerFilter::Foreign; }))->total,
            4U);
  auto by_text = f.e().list_rules(with([](auto& p) { p.text = "DNSCACHE"; }));
  ASSERT_EQ(by_text->total, 1U);
  EXPECT_EQ(by_text->items[0].firewall_name, "svc rule");
  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.program = "c:/apps"; }))->total, 1U);
  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.origin = model::Origin::Manual; }))->total, 1U);

  EXPECT_EQ(f.e()
                .list_rules(with([](auto& p) {
                  p.limit = 10;
                  p.offset = 5;
                }))
                ->items.size(),
            2U);
  auto past = f.e().list_rules(with([](auto& p) { p.offset = 9; }));
  EXPECT_EQ(past->total, 7U);
  EXPECT_TRUE(past->items.empty());
  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.limit = 0; }))->items.size(), 1U);
}

TEST(ListRules, BackendFailureIsReturned) {
  RulesFixture f;
  f.plan->fail_every(FwOp::ListRules);
  EXPECT_EQ(f.e().list_rules({}).error().code, ErrorCode::Backend);
  EXPECT_EQ(f.e().get_rule("x").error().code, ErrorCode::Backend);
}

TEST(GetRule, FindsByIdInAnyCaseAmongAllRules) {
  RulesFixture f;
  for (int i = 0; i < 5001; ++i) f.add_foreign("rule " + std::to_string(10000 + i));
  f.add_foreign("zzz last");
  const auto last = f.e().rule_view(f.fw->held_rules.back());
  // The listing's first 5000 do not hold it; the lookup still finds it.
  auto got = f.e().get_rule(last.id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->firewall_name, "zzz last");
  std::string upper = last.id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(f.e().get_rule(upper)->firewall_name, "zzz last");
  auto missing = f.e().get_rule("foreign:0000000000000000");
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().details["kind"], "rule");
}

}  // namespace
}  // namespace kesp::core::engine
