#pragma once

// The plan that brings the firewall to a profile: the per-network policies to write and the
// profile rules to add and remove. Used by the switch, and by drift checks and re-applies.

#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"
#include "core/model/enums.hpp"
#include "core/model/profile_state.hpp"
#include "core/model/rule.hpp"

namespace kesp::core::backend {
class FirewallBackend;
}  // namespace kesp::core::backend

namespace kesp::core::engine::profile {

struct ProfilePlan {
  std::vector<model::NetworkPolicy> policies;  // in the order read from the firewall
  std::vector<model::FwRule> add;              // in the order of the desired rules
  std::vector<std::string> remove;             // in the order read from the firewall

  friend bool operator==(const ProfilePlan&, const ProfilePlan&) = default;
};

// Reads only its arguments.
[[nodiscard]] ProfilePlan plan(model::Profile profile,
                               const std::vector<model::NetworkPolicy>& policies,
                               const std::vector<model::FwRule>& rules, std::string_view group);

// Reads the firewall, plans, then writes the policies, removes and adds, in plan order. The first
// failure stops the run; what was done before it stays done.
[[nodiscard]] Status apply(backend::FirewallBackend& backend, model::Profile profile,
                           std::string_view group);

}  // namespace kesp::core::engine::profile
