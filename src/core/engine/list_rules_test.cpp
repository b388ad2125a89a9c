// The list-rule pass: the plan of the filter lists' rules, apply and drift mode, the restore limit
// and the handling of failed firewall calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/backend/testing/faulty_firewall.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/json/value.hpp"
#include "core/lists/sources.hpp"
#include "core/memory/memory_firewall.hpp"

namespace kesp::core::engine {
namespace {

using backend::testing::FaultPlan;
using backend::testing::FwOp;
using model::AlertKind;
using model::FwRule;
using std::chrono::seconds;

// Logs every change it passes on, so a test can see their order.
class Recording final : public backend::FirewallBackend {
 public:
  // The log is shared: the test keeps its own handle and reads or clears it while the engine owns
  // this backend.
  Recording(std::unique_ptr<FirewallBackend> inner, std::shared_ptr<std::vector<std::string>> log)
      : inner_(std::move(inner)), log_(std::move(log)) {}
  std::string_view name() const override { return inner_->name(); }
  Result<std::vector<FwRule>> list_rules() override { return inner_->list_rules(); }
  std::size_t skipped_in_last_listing() const override { return inner_->skipped_in_last_listing(); }
  Status add_rule(const FwRule& r) override {
    // Logged before the inner call, so an attempt that then fails still leaves its entry. The
    // three logging methods share this order.
    log_->push_back("add " + r.name);
    return inner_->add_rule(r);
  }
  Status remove_rule(std::string_view n) override {
    log_->push_back("remove " + std::string(n));
    return inner_->remove_rule(n);
  }
  Status replace_rule(std::string_view n, const FwRule& r) override {
    log_->push_back("replace " + std::string(n));
    return inner_->replace_rule(n, r);
  }
  Result<std::size_t> set_enabled_matching(const FwRule& r, bool on) override {
    // Passed on without a log entry, as are the policy calls and the listing. An empty log
    // therefore proves that no rule was added, removed or replaced, and no more than that.
    return inner_->set_enabled_matching(r, on);
  }
  Result<std::vector<model::NetworkPolicy>> read_policies() override {
    return inner_->read_policies();
  }
  Status write_policies(const model::NetworkPolicy& p) override {
    return inner_->write_policies(p);
  }

 private:
  std::unique_ptr<FirewallBackend> inner_;
  std::shared_ptr<std::vector<std::string>> log_;
};

std::vector<ipset::AddressRange> v4_hosts(std::size_t n, std::uint64_t base = 0x0B000000U) {
  std::vector<ipset::AddressRange> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = ipset::Uint128::from_u64(base + 2 * i);
    out.push_back({v, v, ipset::Family::V4});
  }
  return out;
}

constexpr const char* kUpdater = "C:\\Program Files\\kesp\\kesp-service.exe";

// An engine over a firewall held in memory, wrapped twice. Engine calls pass the recorder, then
// the fault plan, then the memory backend. `fw` reaches the same rules past both wrappers, so a
// test can look at them or change them behind the engine's back.
struct Rig {
  testing::EngineHarness h;
  std::shared_ptr<FaultPlan> plan = std::make_shared<FaultPlan>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<memory::MemoryFirewallState> fw;
  std::optional<Engine> e;

  Rig() {
    auto d = h.deps();
    // Taken while `d` still holds the plain memory backend; the next statement moves that backend
    // into the wrappers.
    fw = testing::EngineHarness::firewall_state(d);
    // The recorder sits outside the faulty firewall, so calls that the fault plan makes fail are
    // logged too.
    d.backend = std::make_unique<Recording>(
        std::make_unique<backend::testing::FaultyFirewall>(std::move(d.backend), plan), log);
    auto started = Engine::start("kesp", std::move(d));
    EXPECT_TRUE(started);
    e.emplace(std::move(*started));
    Engine::install_list_jobs(e->jobs);
    e->set_updater_program(kUpdater);
  }

  model::ListSource& source(std::string_view id) {
    // The result of find_list is used unchecked, so the id must be that of a list present in the
    // state.
    return e->state.lists.sources[*e->find_list(id)];
  }

  // Enables a built-in list whose cache holds `n` addresses.
  void enable(std::string_view id, std::size_t n, std::uint64_t base = 0x0B000000U) {
    source(id).enabled = true;
    // Writes the engine's range cache directly, past apply_list_update: no plausibility check
    // runs, and status.entries and the audit log stay as they were.
    e->list_ranges.insert_or_assign(std::string(id), RangeSet{v4_hosts(n, base), {}});
    // The plan is built from the enabled lists and their ranges, so a plan kept from before would
    // not know this list.
    e->list_rule_plan.reset();
  }

  // Picks rules by the source in their description and leaves manual ones out. The updater rule
  // and hash rules count as well, so one enabled list of up to 1000 addresses gives three: in, out
  // and updater. It reads `fw` directly, so a rule hidden from listings still shows up.
  std::vector<FwRule> list_rules() const {
    std::vector<FwRule> out;
    for (auto& r : fw->rules())
      if (backend::parse_source(r.description) &&
          backend::parse_source(r.description)->kind() != backend::RuleSource::Kind::Manual)
        out.push_back(r);
    return out;
  }

  // One drift pass, as the rule engine's drift reconciliation runs it.
  bool drift() {
    // The listing goes through the wrapped backend, so hidden rules are missing from it. The tests
    // expect true when the pass met an outside change, whether it restored the rule or gave up,
    // and false for an apply, a retry of one or nothing to do.
    auto listed = e->deps.backend->list_rules();
    return e->reconcile_lists_drift(*listed, true);
  }

  // Another program takes one of the list's rules away.
  void outside_removal() {
    const auto rules = list_rules();
    ASSERT_FALSE(rules.empty());
    // Removed through a second firewall object over the same state, so neither the recorder nor
    // the fault plan sees the call.
    ASSERT_TRUE(memory::MemoryFirewall(fw).remove_rule(rules.front().name));
  }

  std::vector<audit::AuditEntry> audits(std::string_view action) {
    audit::AuditQuery q;
    // Set far above what a test writes, so that the limit cannot cut the counts the tests compare.
    q.limit = 10000;
    q.action = std::string(action);
    return h.audit_log.query(q).value();
  }

  std::size_t alerts(AlertKind kind) const {
    return static_cast<std::size_t>(std::count_if(e->alerts.begin(), e->alerts.end(),
                                                  [&](const auto& a) { return a.kind == kind; }));
  }
};

TEST(ListRulePlan, RulesOfEnabledListsTheUpdaterAndHashMatches) {
  Rig r;
  EXPECT_TRUE(r.e->build_list_rule_plan().empty()) << "no list enabled: no updater rule either";
  r.enable("feodo", 2345);
  model::HashMatch m;
  m.path = "C:\\Users\\a\\evil.exe";
  m.sha256 = std::string(64, 'a');
  r.e->state.lists.hash_matches.push_back(m);

  const auto plan = r.e->build_list_rule_plan();
  // A rule holds at most 1000 addresses, so 2345 need three chunks, each with an inbound and an
  // outbound rule: 6. The single updater rule follows, then the in and out rules of the one hash
  // match.
  ASSERT_EQ(plan.size(), 6U + 1U + 2U);
  EXPECT_TRUE(plan[0].name.starts_with("kesp: list abuse.ch Feodo Tracker in 1/3 ["));
  EXPECT_TRUE(plan[5].name.starts_with("kesp: list abuse.ch Feodo Tracker out 3/3 ["));
  EXPECT_EQ(plan[6], backend::list_updater_rule("kesp", kUpdater));
  EXPECT_EQ(plan[6].name, "kesp: list updates (kesp-service) [00000000]");
  EXPECT_TRUE(plan[7].name.starts_with("kesp: malware evil.exe in ["));
  EXPECT_EQ(plan[7].application, m.path);
  // The id is derived from the path in lower case with forward slashes, plus the direction. The
  // same file therefore gets the same id on the next run, and its two rules get different ones.
  EXPECT_EQ(plan[7].description,
            backend::description(lists::sha256_uuid("hash:c:/users/a/evil.exe:in"),
                                 backend::RuleSource::hash(m.sha256), {}));
  EXPECT_EQ(r.e->build_list_rule_plan(), plan) << "the same names and ids on every run";

  // Protected and excepted ranges are never blocked.
  r.e->list_ranges["feodo"] = RangeSet{{ipset::parse_range("10.0.0.0/8").value()}, {}};
  // The whole range is protected, so what is left is an empty set and not a missing value. A
  // missing value stands for a list without a cache entry, as the last check of this test shows.
  EXPECT_EQ(r.e->effective_list_ranges("feodo"), RangeSet{});
  r.e->list_ranges["feodo"] = RangeSet{{ipset::parse_range("11.0.0.0/30").value()}, {}};
  r.e->state.lists.exceptions = {"11.0.0.1"};
  // The exceptions are kept in the state as text; this call turns them into the ranges that are
  // subtracted.
  r.e->load_list_exceptions();
  const auto eff = r.e->effective_list_ranges("feodo");
  ASSERT_TRUE(eff);
  EXPECT_EQ(eff->ipv4.size(), 2U);
  EXPECT_FALSE(r.e->effective_list_ranges("spamhaus-drop-v4")) << "no cache entry";
}

TEST(ListRulePlan, CurrentListRulesAreThoseOfTheGroupTaggedForLists) {
  const uuid::Uuid id = lists::sha256_uuid("x");
  auto rule = [&](const std::string& group, std::string name, const backend::RuleSource& src) {
    FwRule f = backend::block_all_rule(group, id, "x", src, model::Direction::In);
    f.name = std::move(name);
    return f;
  };
  // The rules share one id and differ in group, name and source. "d" and "e" drop out by source,
  // "f" by group and "g" by its name. Rule "a" stays with the group "KESP", so the group is
  // compared without regard to case while the name prefix is not.
  const std::vector<FwRule> listed = {
      rule("KESP", "kesp: a", backend::RuleSource::list("feodo")),
      rule("kesp", "kesp: b", backend::RuleSource::hash(std::string(64, 'a'))),
      rule("kesp", "kesp: c", backend::RuleSource::list_updater()),
      rule("kesp", "kesp: d", backend::RuleSource::manual()),
      rule("kesp", "kesp: e", backend::RuleSource::profile()),
      rule("other", "kesp: f", backend::RuleSource::list("feodo")),
      rule("kesp", "Kesp: g", backend::RuleSource::list("feodo")),
  };
  const auto got = Engine::current_list_rules(listed, "kesp");
  std::vector<std::string> names;
  names.reserve(got.size());
  for (const auto& [n, r] : got) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"kesp: a", "kesp: b", "kesp: c"}));
}

TEST(ListRulePass, FirstPassAppliesThenDriftRestoresUnderTheLimit) {
  Rig r;
  r.enable("feodo", 10);
  // A manual kesp rule in the same group is never the pass's.
  FwRule manual = backend::block_all_rule("kesp", lists::sha256_uuid("m"), "mine",
                                          backend::RuleSource::manual(), model::Direction::Out);
  ASSERT_TRUE(memory::MemoryFirewall(r.fw).add_rule(manual));

  EXPECT_FALSE(r.drift()) << "the first pass after start is an apply";
  // Ten addresses fit one chunk: an inbound rule, an outbound rule and the updater rule.
  EXPECT_EQ(r.list_rules().size(), 3U);
  ASSERT_EQ(r.audits("lists.apply").size(), 1U);
  EXPECT_EQ(json::dump(r.audits("lists.apply")[0].details),
            R"({"added":3,"replaced":0,"removed":0,"failed":0})");
  EXPECT_EQ(r.alerts(AlertKind::DriftRestored), 0U);
  EXPECT_TRUE(r.e->state.lists.restore_attempts.empty());
  EXPECT_FALSE(r.drift()) << "nothing to do";

  // Changes at 0 s and 100 s are restored.
  for (int i = 0; i < 2; ++i) {
    // The clock moves on after each round, so the restores fall at 0 s and 100 s and the next
    // removal at 200 s.
    r.outside_removal();
    EXPECT_TRUE(r.drift());
    EXPECT_EQ(r.list_rules().size(), 3U);
    r.h.clock.advance(seconds(100));
  }
  EXPECT_EQ(r.audits("lists.restore").size(), 2U);
  EXPECT_EQ(r.alerts(AlertKind::DriftRestored), 1U) << "renewed, not repeated";

  // The third within ten minutes stops the restoring and leaves the firewall alone.
  r.outside_removal();
  // The snapshot is taken after the removal, so being equal to it later means that the missing
  // rule was left missing.
  const auto before = r.fw->rules();
  r.log->clear();
  EXPECT_TRUE(r.drift());
  EXPECT_EQ(r.fw->rules(), before);
  EXPECT_TRUE(r.log->empty());
  EXPECT_TRUE(r.e->state.lists.conflict);
  ASSERT_EQ(r.audits("lists.conflict").size(), 1U);
  // The change is described but was not tried, so unlike an apply or a restore this entry has no
  // "failed" count.
  EXPECT_EQ(json::dump(r.audits("lists.conflict")[0].details),
            R"({"added":1,"replaced":0,"removed":0})");
  ASSERT_EQ(r.alerts(AlertKind::Conflict), 1U);
  EXPECT_EQ(r.e->alerts.back().message,
            "the rules of filter lists were changed outside kesp 3 times within 10 minutes; "
            "another program keeps changing them. kesp stopped restoring them; update or "
            "re-enable a list to retry");
  EXPECT_FALSE(r.drift()) << "in conflict a drift pass does nothing";

  // New content ends the conflict (kept attempts); at 700 s the 0 s and 100 s times are old.
  r.h.clock.advance(seconds(500));
  // The clock stands at 700 s. enable() left status.entries alone, so two addresses are not judged
  // as a shrink from ten. The content differs from the cache, and apply_list_update clears the
  // conflict for changed content.
  r.e->apply_list_update(*r.e->find_list("feodo"), "11.0.0.1\n11.0.0.3\n", std::nullopt,
                         std::nullopt);
  EXPECT_EQ(r.list_rules().size(), 3U);
  r.outside_removal();
  EXPECT_TRUE(r.drift());
  EXPECT_EQ(r.list_rules().size(), 3U);
  EXPECT_FALSE(r.e->state.lists.conflict);
  // At 700 s the attempt of 100 s is exactly ten minutes old and no longer counts. The one of 200
  // s was recorded although that pass restored nothing. With the new one that makes two, below the
  // three that start a conflict.
  EXPECT_EQ(r.e->state.lists.restore_attempts.size(), 2U) << "200 s and 700 s";

  const auto rules = r.fw->rules();
  EXPECT_NE(std::find(rules.begin(), rules.end(), manual), rules.end());
}

TEST(ListRulePass, AnIncompleteListingRestoresNoRuleAsDeleted) {
  Rig r;
  r.enable("feodo", 10);
  EXPECT_FALSE(r.drift());
  const std::string hidden = r.list_rules().front().name;
  // The rule stays in the firewall but is left out of the listing. A pass that took it for deleted
  // would add a second copy and use up a restore attempt.
  r.plan->hide(hidden);
  r.log->clear();
  EXPECT_FALSE(r.drift());
  EXPECT_TRUE(r.log->empty());
  EXPECT_TRUE(r.e->state.lists.restore_attempts.empty());
  EXPECT_EQ(r.list_rules().size(), 3U);
}

TEST(ListRulePass, ChunkCountChangeAddsFirstAndRemovesLast) {
  Rig r;
  // 1000 addresses just fit one chunk and 1001 need two. The chunk count is part of the name, so
  // "in 1/1" does not turn into "in 1/2": the old rules go and new ones come.
  r.enable("feodo", 1000);
  r.e->refresh_list_rules();
  r.log->clear();
  r.e->list_ranges["feodo"] = RangeSet{v4_hosts(1001), {}};
  r.e->refresh_list_rules();
  // Four adds come before the two removes, so the listed addresses stay blocked during the change.
  // The updater rule is the same in both plans and causes no call.
  ASSERT_EQ(r.log->size(), 4U + 2U);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE((*r.log)[i].starts_with("add ")) << (*r.log)[i];
  EXPECT_TRUE((*r.log)[4].starts_with("remove kesp: list abuse.ch Feodo Tracker in 1/1"));
  EXPECT_TRUE((*r.log)[5].starts_with("remove kesp: list abuse.ch Feodo Tracker out 1/1"));
  EXPECT_EQ(r.list_rules().size(), 5U);  // four list rules and the updater rule
}

TEST(ListRulePass, ANameHeldTwiceIsReplacedByOne) {
  Rig r;
  r.enable("feodo", 5);
  r.e->refresh_list_rules();
  const FwRule first = r.list_rules().front();
  // The copy goes in behind the engine's back, so the firewall now holds four rules, two of them
  // with one name.
  ASSERT_TRUE(memory::MemoryFirewall(r.fw).add_rule(first));
  r.log->clear();
  r.e->refresh_list_rules();
  // One replace by name settles both copies; a remove followed by an add would leave a moment
  // without the rule.
  EXPECT_EQ(*r.log, std::vector<std::string>{"replace " + first.name});
  EXPECT_EQ(r.list_rules().size(), 3U);
}

TEST(ListRulePass, FailedCallsAreCountedAlertedOnceAndNeverCountAsOutsideChanges) {
  Rig r;
  r.enable("feodo", 5);
  r.plan->fail_every(FwOp::AddRule);
  EXPECT_FALSE(r.drift());
  // While this is false the next pass counts as an apply again. That is why the rules still
  // missing are not taken for an outside change.
  EXPECT_FALSE(r.e->list_rules_applied);
  const auto applied = r.audits("lists.apply");
  ASSERT_EQ(applied.size(), 1U);
  // "added" counts the adds that were tried and "failed" how many of them went wrong, so both are
  // 3 here.
  EXPECT_EQ(json::dump(applied[0].details), R"({"added":3,"replaced":0,"removed":0,"failed":3})");
  // Three failed calls raise one alert, whose text begins with the first rule that failed.
  ASSERT_EQ(r.alerts(AlertKind::ApplyFailed), 1U);
  EXPECT_TRUE(r.e->alerts.back().message.starts_with(
      "cannot apply the rules of filter lists: kesp: list abuse.ch Feodo Tracker in 1/1 ["));

  EXPECT_FALSE(r.drift()) << "kesp's own failure is tried again as an apply, not a restore";
  EXPECT_EQ(r.alerts(AlertKind::ApplyFailed), 1U) << "same failure, no new alert";
  EXPECT_TRUE(r.e->state.lists.restore_attempts.empty());
  EXPECT_EQ(r.alerts(AlertKind::DriftRestored), 0U);

  r.plan->clear_all();
  EXPECT_FALSE(r.drift());
  EXPECT_TRUE(r.e->list_rules_applied);
  // A pass without failures also drops the remembered error.
  EXPECT_FALSE(r.e->last_list_rule_error);
  EXPECT_EQ(r.list_rules().size(), 3U);

  // A restore that fails raises no drift_restored alert.
  r.outside_removal();
  r.plan->fail_every(FwOp::AddRule);
  EXPECT_TRUE(r.drift());
  EXPECT_EQ(r.alerts(AlertKind::DriftRestored), 0U);
  EXPECT_EQ(json::dump(r.audits("lists.restore")[0].details),
            R"({"added":1,"replaced":0,"removed":0,"failed":1})");

  r.plan->fail_every(FwOp::ListRules);
  // This path reads the rules itself. drift() would not do here, as it uses its own listing
  // unchecked and that call now fails.
  r.e->refresh_list_rules();
  EXPECT_EQ(r.e->alerts.back().message,
            "cannot apply the rules of filter lists: cannot read the rules: "
            "list_rules: injected fault");
}

TEST(ListRulePass, DisablingTheLastListRemovesTheUpdaterRuleAndDisabledKespDoesNothing) {
  Rig r;
  r.enable("feodo", 5);
  r.e->refresh_list_rules();
  EXPECT_EQ(r.list_rules().size(), 3U);
  r.source("feodo").enabled = false;
  r.e->list_ranges.erase("feodo");
  r.e->refresh_list_rules();
  // With no list enabled the plan is empty, so the updater rule goes along with the list's two
  // rules.
  EXPECT_TRUE(r.list_rules().empty());

  r.enable("feodo", 5);
  // Three rules are missing at this point, yet with kesp switched off the pass must not call the
  // firewall to add them.
  r.e->state.settings.enabled = false;
  r.log->clear();
  r.e->refresh_list_rules();
  EXPECT_TRUE(r.log->empty());
}

TEST(ListRulePass, ProfilesAndReorderedAddressesAreNotRestored) {
  Rig r;
  r.enable("feodo", 5);
  r.e->refresh_list_rules();
  {
    // held_rules() gives direct access to the stored rules, so the state's mutex is held while
    // they are edited.
    std::lock_guard lock(r.fw->mutex);
    for (auto& rule : r.fw->held_rules()) {
      if (!rule.name.starts_with("kesp: list abuse.ch Feodo Tracker in")) continue;
      rule.profiles = 1;
      std::string& a = rule.remote_addresses;
      const auto comma = a.find(',');
      // Moves the first address to the end: "a,b,c" becomes "b,c,a". The set of addresses is the
      // same, and a comparison of the plain text would report a change.
      a = a.substr(comma + 1) + "," + a.substr(0, comma);
    }
  }
  r.log->clear();
  EXPECT_FALSE(r.drift());
  EXPECT_TRUE(r.log->empty());
}

}  // namespace
}  // namespace kesp::core::engine
