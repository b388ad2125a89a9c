#pragma once

// Test support for notifications and learning: an engine under the profile "medium" on the
// in-memory firewall behind a fault-injecting wrapper, with the manual clock and a development
// system table each test fills with signers and services.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/audit/audit_log.hpp"
#include "core/backend/testing/faulty_firewall.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/memory/dev_system_info.hpp"
#include "core/model/wildcard_rule.hpp"

namespace kesp::core::engine::testing {

struct NotifyWorld {
  EngineHarness h;
  std::shared_ptr<backend::testing::FaultPlan> plan =
      std::make_shared<backend::testing::FaultPlan>();
  memory::DevSystemInfo* system = nullptr;  // owned by the engine
  std::optional<Engine> engine;

  NotifyWorld() {
    EngineDeps d = h.deps();
    d.backend = std::make_unique<backend::testing::FaultyFirewall>(std::move(d.backend), plan);
    auto dev = std::make_unique<memory::DevSystemInfo>(h.clock.wall().plus_seconds(-3600));
    system = dev.get();
    d.system = std::move(dev);
    auto started = Engine::start("kesp", std::move(d));
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    if (started) engine.emplace(std::move(*started));
    engine->state.settings.profile = model::Profile::Medium;
  }

  Engine& e() { return *engine; }
  model::Settings& settings() { return engine->state.settings; }
  const std::deque<api::Notification>& pending() const { return engine->notifications.pending; }

  static Caller cli() {
    return Caller{model::ClientRef{model::ClientKind::Cli, "kesp", 42}, "test"};
  }

  model::BlockedConnection event(std::string program = "C:\\Apps\\a.exe",
                                 model::Direction direction = model::Direction::Out) const {
    model::BlockedConnection e;
    e.time = h.clock.wall();
    e.program = std::move(program);
    e.direction = direction;
    e.protocol = model::Protocol::tcp();
    e.local_address = "192.168.1.2";
    e.local_port = 50000;
    e.remote_address = "203.0.113.5";
    e.remote_port = 443;
    e.count = 1;
    return e;
  }

  // One intake of these events.
  Result<std::size_t> take(std::vector<model::BlockedConnection> events) {
    for (auto& ev : events) engine->injected_events.push_back(std::move(ev));
    return engine->handle_blocked_events();
  }
  // One intake of one outbound attempt of the program, which must succeed.
  void attempt(std::string program, std::optional<std::uint32_t> pid = std::nullopt) {
    auto ev = event(std::move(program));
    ev.pid = pid;
    auto taken = take({std::move(ev)});
    ASSERT_TRUE(taken) << taken.error().message;
  }

  uuid::Uuid add_wildcard(std::string pattern, model::Direction direction = model::Direction::Out) {
    model::WildcardSpec s;
    s.name = "w" + std::to_string(engine->state.wildcards.size());
    s.pattern = std::move(pattern);
    s.direction = direction;
    auto made = engine->create_wildcard(std::move(s), true, cli());
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? made->id : uuid::Uuid{};
  }

  // Audit entries, oldest first, of one action.
  std::vector<audit::AuditEntry> audits(std::string_view action) {
    audit::AuditQuery q;
    q.limit = 100000;
    q.action = std::string(action);
    auto got = h.audit_log.query(q);
    EXPECT_TRUE(got.has_value());
    std::vector<audit::AuditEntry> out = got ? *got : std::vector<audit::AuditEntry>{};
    // The log answers newest first, entries of one time in the order written.
    std::stable_sort(
        out.begin(), out.end(),
        [](const audit::AuditEntry& a, const audit::AuditEntry& b) { return a.time < b.time; });
    return out;
  }
};

}  // namespace kesp::core::engine::testing
