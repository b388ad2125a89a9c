/*
 * Brings port lists into their stored form through rules::check_ports, with one template serving
 * rule and wildcard bodies alike.
 */
#include "core/api/rule_bodies.hpp"

#include <utility>

#include "core/api/rule_checks.hpp"

namespace kesp::core::api {

Result<std::string> normalize_ports(std::string_view key, std::string_view input,
                                    const model::Protocol& protocol) {
  return rules::check_ports(key, input, protocol);
}

namespace {
template <class Spec>
Status normalize_both(Spec& spec) {
  auto local = normalize_ports("local_ports", spec.local_ports, spec.protocol);
  if (!local) return err(local.error());
  auto remote = normalize_ports("remote_ports", spec.remote_ports, spec.protocol);
  if (!remote) return err(remote.error());
  // Both lists have passed by now. With local " 80 " and remote "0" the function has already
  // returned, and local keeps its spaces.
  spec.local_ports = std::move(*local);
  spec.remote_ports = std::move(*remote);
  return {};
}
}  // namespace

Status normalize_ports(RuleSpec& spec) { return normalize_both(spec); }
Status normalize_ports(WildcardSpec& spec) { return normalize_both(spec); }

}  // namespace kesp::core::api
