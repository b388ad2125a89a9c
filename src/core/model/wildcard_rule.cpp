#include "core/model/wildcard_rule.hpp"

namespace kesp::core::model {

void WildcardPatch::apply(WildcardSpec& body) const {
  if (name) body.name = *name;
  if (pattern) body.pattern = *pattern;
  if (direction) body.direction = *direction;
  if (action) body.action = *action;
  if (protocol) body.protocol = *protocol;
  if (local_ports) body.local_ports = *local_ports;
  if (remote_ports) body.remote_ports = *remote_ports;
  if (remote_addresses) body.remote_addresses = *remote_addresses;
  if (priority) body.priority = *priority;
  if (enabled) body.enabled = *enabled;
  if (description) body.description = *description;
}

}  // namespace kesp::core::model
