#pragma once

// Test support: a firewall that calls itself "windows" and passes every call to another one, for
// the operations that only the memory backend allows.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/backend/firewall_backend.hpp"

namespace kesp::core::backend::testing {

class RenamedFirewall final : public FirewallBackend {
 public:
  explicit RenamedFirewall(std::unique_ptr<FirewallBackend> inner) : inner_(std::move(inner)) {}
  std::string_view name() const override { return "windows"; }
  Result<std::vector<model::FwRule>> list_rules() override { return inner_->list_rules(); }
  Status add_rule(const model::FwRule& r) override { return inner_->add_rule(r); }
  Status remove_rule(std::string_view n) override { return inner_->remove_rule(n); }
  Status remove_foreign_rule(std::string_view n) override { return inner_->remove_foreign_rule(n); }
  Result<std::size_t> set_enabled_matching(const model::FwRule& r, bool on) override {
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
};

}  // namespace kesp::core::backend::testing
