#pragma once

// Test support: a FirewallBackend that passes every call to another one, except the calls a test
// asks to fail. A failed call reaches nothing and gives E_BACKEND with an hresult, as a refusal of
// the system firewall would. The plan is shared, so a test can change it after handing the
// firewall to the engine.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/backend/firewall_backend.hpp"
#include "core/json/value.hpp"
#include "core/text/format.hpp"

namespace kesp::core::backend::testing {

enum class FwOp : std::uint8_t {
  ListRules,
  AddRule,
  RemoveRule,
  SetEnabledMatching,
  ReplaceRule,
  ReadPolicies,
  WritePolicies,
};
inline constexpr std::size_t kFwOpCount = 7;

inline std::string_view fw_op_name(FwOp op) {
  static constexpr std::array<std::string_view, kFwOpCount> kNames = {
      "list_rules",   "add_rule",      "remove_rule",   "set_enabled_matching",
      "replace_rule", "read_policies", "write_policies"};
  return kNames[static_cast<std::size_t>(op)];
}

inline constexpr std::uint32_t kDefaultFaultHresult = 0x80004005;  // E_FAIL

class FaultPlan {
 public:
  // Fails only the n-th call (1-based) of `op` counted from now.
  void fail_nth(FwOp op, std::uint64_t n, std::uint32_t hresult = kDefaultFaultHresult) {
    std::lock_guard lock(mutex_);
    auto& e = entry(op);
    e = Entry{};
    e.nth = n;
    e.hresult = hresult;
  }
  // Fails every call of `op` until cleared.
  void fail_every(FwOp op, std::uint32_t hresult = kDefaultFaultHresult) {
    std::lock_guard lock(mutex_);
    auto& e = entry(op);
    e = Entry{};
    e.every = true;
    e.hresult = hresult;
  }
  void clear(FwOp op) {
    std::lock_guard lock(mutex_);
    entry(op) = Entry{};
  }
  void clear_all() {
    std::lock_guard lock(mutex_);
    entries_ = {};
  }
  // Calls of `op` seen so far, failed ones included (reset by fail_nth, fail_every and clear).
  std::uint64_t calls(FwOp op) const {
    std::lock_guard lock(mutex_);
    return entries_[static_cast<std::size_t>(op)].calls;
  }
  // Calls of `op` that were made to fail.
  std::uint64_t failures(FwOp op) const {
    std::lock_guard lock(mutex_);
    return entries_[static_cast<std::size_t>(op)].failures;
  }

  // Leaves the rules of this exact name out of every listing, reported as skipped, as a firewall
  // does with a rule it cannot read.
  void hide(std::string name) {
    std::lock_guard lock(mutex_);
    hidden_.push_back(std::move(name));
  }
  bool hidden(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return std::find(hidden_.begin(), hidden_.end(), name) != hidden_.end();
  }

  // Counts the call and tells whether it must fail, with which hresult.
  std::optional<std::uint32_t> next(FwOp op) {
    std::lock_guard lock(mutex_);
    auto& e = entry(op);
    ++e.calls;
    if (e.every || (e.nth != 0 && e.calls == e.nth)) {
      ++e.failures;
      return e.hresult;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    bool every = false;
    std::uint64_t nth = 0;  // 0: none
    std::uint32_t hresult = kDefaultFaultHresult;
    std::uint64_t calls = 0;
    std::uint64_t failures = 0;
  };
  Entry& entry(FwOp op) { return entries_[static_cast<std::size_t>(op)]; }

  mutable std::mutex mutex_;
  std::array<Entry, kFwOpCount> entries_{};
  std::vector<std::string> hidden_;
};

// The error of an injected fault: "<operation>: injected fault", details {"hresult": "0x..."}.
inline api::KespError injected_fault(FwOp op, std::uint32_t hresult) {
  return api::KespError(api::ErrorCode::Backend, text::format("{}: injected fault", fw_op_name(op)),
                        json::Value{{"hresult", text::format("0x{:08X}", hresult)}});
}

class FaultyFirewall final : public FirewallBackend {
 public:
  explicit FaultyFirewall(std::unique_ptr<FirewallBackend> inner,
                          std::shared_ptr<FaultPlan> plan = std::make_shared<FaultPlan>())
      : inner_(std::move(inner)), plan_(std::move(plan)) {}

  const std::shared_ptr<FaultPlan>& plan() const { return plan_; }
  FirewallBackend& inner() { return *inner_; }

  std::string_view name() const override { return inner_->name(); }

  Result<std::vector<model::FwRule>> list_rules() override {
    if (auto h = plan_->next(FwOp::ListRules)) return err(injected_fault(FwOp::ListRules, *h));
    auto rules = inner_->list_rules();
    if (!rules) return rules;
    skipped_ = static_cast<std::size_t>(
        std::erase_if(*rules, [&](const model::FwRule& r) { return plan_->hidden(r.name); }));
    return rules;
  }
  std::size_t skipped_in_last_listing() const override { return skipped_; }
  Status add_rule(const model::FwRule& rule) override {
    if (auto h = plan_->next(FwOp::AddRule)) return err(injected_fault(FwOp::AddRule, *h));
    return inner_->add_rule(rule);
  }
  Status remove_rule(std::string_view rule_name) override {
    if (auto h = plan_->next(FwOp::RemoveRule)) return err(injected_fault(FwOp::RemoveRule, *h));
    return inner_->remove_rule(rule_name);
  }
  // remove_rules keeps the default, so faults of remove_rule apply per name.
  Status remove_foreign_rule(std::string_view rule_name) override {
    return inner_->remove_foreign_rule(rule_name);
  }
  Result<std::size_t> set_enabled_matching(const model::FwRule& rule, bool enabled) override {
    if (auto h = plan_->next(FwOp::SetEnabledMatching)) {
      return err(injected_fault(FwOp::SetEnabledMatching, *h));
    }
    return inner_->set_enabled_matching(rule, enabled);
  }
  // A fault here refuses the whole call; otherwise the default form runs over this wrapper, so
  // faults of list_rules, remove_rule and add_rule reach it too.
  Status replace_rule(std::string_view rule_name, const model::FwRule& rule) override {
    if (auto h = plan_->next(FwOp::ReplaceRule)) return err(injected_fault(FwOp::ReplaceRule, *h));
    return FirewallBackend::replace_rule(rule_name, rule);
  }
  Result<std::vector<model::NetworkPolicy>> read_policies() override {
    if (auto h = plan_->next(FwOp::ReadPolicies)) {
      return err(injected_fault(FwOp::ReadPolicies, *h));
    }
    return inner_->read_policies();
  }
  Status write_policies(const model::NetworkPolicy& policy) override {
    if (auto h = plan_->next(FwOp::WritePolicies)) {
      return err(injected_fault(FwOp::WritePolicies, *h));
    }
    return inner_->write_policies(policy);
  }

 private:
  std::unique_ptr<FirewallBackend> inner_;
  std::shared_ptr<FaultPlan> plan_;
  std::size_t skipped_ = 0;
};

}  // namespace kesp::core::backend::testing
