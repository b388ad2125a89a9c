#pragma once

// A firewall held in memory, so the service and the whole engine run without the system
// firewall. The state is shared: the host may keep a second handle on it, and every operation
// works on it under its lock and hands out copies.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/backend/firewall_backend.hpp"

namespace kesp::core::memory {

struct MemoryFirewallState {
  std::vector<model::FwRule> rules() const;
  std::vector<model::NetworkPolicy> policies() const;

  // The rules in the order added, for changes made around the firewall's calls (tests, the
  // host). Every call counts as a change that no edit tells, so readers that keep a listing
  // read it again.
  std::vector<model::FwRule>& held_rules() {
    edits.clear();
    edits_from = version.fetch_add(1, std::memory_order_relaxed) + 1;
    return held;
  }
  const std::vector<model::FwRule>& held_rules() const { return held; }

  // Under the lock: one change of the rules by the firewall's own calls, made to `held`.
  void edited(backend::RuleEdit edit);
  // Under the lock.
  [[nodiscard]] std::optional<backend::RuleEdits> edits_since(std::uint64_t from) const;

  mutable std::mutex mutex;
  std::vector<model::FwRule> held;
  std::vector<model::NetworkPolicy> held_policies;
  std::atomic<std::uint64_t> version{0};  // raised by every change of the rules
  // The latest edits; the first leads from version `edits_from`, the last to `version`.
  std::deque<backend::RuleEdit> edits;
  std::uint64_t edits_from = 0;
};

class MemoryFirewall final : public backend::FirewallBackend {
 public:
  // No rules; domain, private and public policies with the firewall on, inbound blocked and
  // outbound allowed.
  MemoryFirewall();
  explicit MemoryFirewall(std::shared_ptr<MemoryFirewallState> state);

  // A new firewall holding three rules of other programs.
  static std::unique_ptr<MemoryFirewall> seeded();

  const std::shared_ptr<MemoryFirewallState>& state() const { return state_; }

  std::string_view name() const override;
  Result<std::vector<model::FwRule>> list_rules() override;
  std::optional<std::uint64_t> rules_version() const override;
  std::optional<backend::RuleEdits> rule_edits_since(std::uint64_t version) const override;
  Status add_rule(const model::FwRule& rule) override;
  // Kesp's rules of exactly that name (case matters).
  Status remove_rule(std::string_view name) override;
  // The other rules of exactly that name.
  Status remove_foreign_rule(std::string_view name) override;
  Result<std::size_t> set_enabled_matching(const model::FwRule& rule, bool enabled) override;
  // Checks the new rule before removing anything, then swaps under one lock.
  Status replace_rule(std::string_view name, const model::FwRule& rule) override;
  Result<std::vector<model::NetworkPolicy>> read_policies() override;
  Status write_policies(const model::NetworkPolicy& policy) override;

 private:
  std::shared_ptr<MemoryFirewallState> state_;
};

// The three rules of other programs a seeded firewall starts with, in their order.
std::vector<model::FwRule> seed_rules();

}  // namespace kesp::core::memory
