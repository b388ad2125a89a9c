/*
 * Builds one policy per network kind by aggregate initialization, so the values must follow the
 * member order of NetworkPolicy.
 */
#include "core/model/profile_state.hpp"

namespace kesp::core::model {

std::vector<NetworkPolicy> initial_network_policies() {
  std::vector<NetworkPolicy> out;
  for (auto network : {NetworkKind::Domain, NetworkKind::Private, NetworkKind::Public})
    out.push_back(NetworkPolicy{network, true, Action::Block, Action::Allow});
  return out;
}

}  // namespace kesp::core::model
