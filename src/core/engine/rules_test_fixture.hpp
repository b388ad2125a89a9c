/*
 * Builds a started engine for one test and keeps handles to the parts the engine takes over, so
 * the test can steer and inspect them afterwards. The constructor does the wiring in a fixed
 * order: boot time, optional saved state, dependencies from the harness, replacement of the
 * backend and system info, then the start. The fault plan and the boot time are held jointly with
 * those replacements, so a change made through the fixture reaches them while the engine runs. The
 * remaining helpers make callers and specs to pass in, or read back rules, audit entries and
 * alerts.
 */
#pragma once

// Test support for the rule and wildcard tests: an engine on the in-memory firewall behind a
// fault-injecting wrapper, with the manual clock, sequential ids and a boot time the test moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/rule_params.hpp"
#include "core/audit/audit_log.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/backend/system_info.hpp"
#include "core/backend/testing/faulty_firewall.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"

namespace kesp::core::engine::testing {

// Reads the boot time through the shared pointer at each call, so assigning to the fixture's
// `boot` changes the answer even after the engine owns this object. Signer and service lookups
// come back empty whatever is asked.
class MovableBootSystem final : public backend::SystemInfo {
 public:
  explicit MovableBootSystem(std::shared_ptr<time::Timestamp> boot) : boot_(std::move(boot)) {}
  std::optional<std::string> signer(std::string_view) override { return std::nullopt; }
  std::vector<std::string> services(std::uint32_t) override { return {}; }
  time::Timestamp boot_time() override { return *boot_; }

 private:
  std::shared_ptr<time::Timestamp> boot_;
};

// Listing params set up by `set`, the rest left at their defaults.
template <class F>
api::RulesListParams with(F set) {
  api::RulesListParams p;
  set(p);
  return p;
}

// The harness is declared first and the engine last, so the engine is destroyed while the harness
// its dependencies came from still exists.
struct RulesFixture {
  EngineHarness h;
  std::shared_ptr<backend::testing::FaultPlan> plan =
      std::make_shared<backend::testing::FaultPlan>();
  std::shared_ptr<memory::MemoryFirewallState> fw;
  std::shared_ptr<time::Timestamp> boot;
  std::optional<Engine> engine;

  // `seeded` keeps the three rules of other programs the memory firewall starts with.
  explicit RulesFixture(std::string_view group = "kesp", bool seeded = false,
                        std::optional<model::State> state = std::nullopt) {
    boot = std::make_shared<time::Timestamp>(h.clock.wall().plus_seconds(-3600));
    if (state) {
      EXPECT_TRUE(h.store.save_state(*state).has_value());
    }
    EngineDeps d = h.deps();
    // Must come before the wrapping below: here `d.backend` is still the harness's own backend,
    // not the fault-injecting one.
    fw = EngineHarness::firewall_state(d);
    if (!seeded) fw->held_rules().clear();
    d.backend = std::make_unique<backend::testing::FaultyFirewall>(std::move(d.backend), plan);
    d.system = std::make_unique<MovableBootSystem>(boot);
    auto started = Engine::start(group, std::move(d));
    EXPECT_TRUE(started.has_value());
    // EXPECT_TRUE does not stop the constructor, so a failed start leaves `engine` empty and `e()`
    // must not be called.
    if (started) engine.emplace(std::move(*started));
  }

  Engine& e() { return *engine; }

  static Caller cli(std::string name = "kesp") {
    return Caller{model::ClientRef{model::ClientKind::Cli, std::move(name), 42}, "test"};
  }

  // Audit entries, oldest first, optionally of one action.
  std::vector<audit::AuditEntry> audits(std::string_view action = {}) {
    audit::AuditQuery q;
    q.limit = 100000;
    if (!action.empty()) q.action = std::string(action);
    auto got = h.audit_log.query(q);
    EXPECT_TRUE(got.has_value());
    std::vector<audit::AuditEntry> out = got ? *got : std::vector<audit::AuditEntry>{};
    // The query's order is turned round to give oldest first.
    std::reverse(out.begin(), out.end());
    return out;
  }

  std::vector<model::FwRule> rules() const { return fw->rules(); }

  std::optional<model::FwRule> rule_named(std::string_view name) const {
    for (auto& r : fw->rules())
      if (r.name == name) return r;
    return std::nullopt;
  }

  // A firewall rule of another program.
  void add_foreign(std::string name, std::optional<std::string> app = std::nullopt,
                   std::string grouping = "Tools") {
    model::FwRule r;
    r.name = std::move(name);
    r.grouping = std::move(grouping);
    r.application = std::move(app);
    // Goes straight into the held rules, past the engine and the fault wrapper, so no planned
    // fault can hit it.
    fw->held_rules().push_back(std::move(r));
  }

  static model::RuleSpec spec(std::string name, std::optional<std::string> program = std::nullopt,
                              model::Direction direction = model::Direction::Out) {
    model::RuleSpec s;
    s.name = std::move(name);
    s.program = std::move(program);
    s.direction = direction;
    return s;
  }

  static model::WildcardSpec wspec(std::string name, std::string pattern,
                                   model::Direction direction = model::Direction::Out,
                                   std::int32_t priority = 0) {
    model::WildcardSpec s;
    s.name = std::move(name);
    s.pattern = std::move(pattern);
    s.direction = direction;
    s.priority = priority;
    return s;
  }

  // Counts acknowledged alerts as well as open ones.
  std::size_t alerts_of(model::AlertKind kind) const {
    return static_cast<std::size_t>(
        std::count_if(engine->alerts.begin(), engine->alerts.end(),
                      [&](const model::Alert& a) { return a.kind == kind; }));
  }
};

}  // namespace kesp::core::engine::testing
