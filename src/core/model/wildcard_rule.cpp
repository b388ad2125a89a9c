/*
 * Applies partial updates to a wildcard's spec and gives the wildcard rule its JSON codec. Reading
 * and writing both treat the spec's members as members of the rule's own object.
 */
#include "core/model/wildcard_rule.hpp"

#include "core/json/flat_read.hpp"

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
  // Tests whether the patch holds a value, not the value itself, so a patch with enabled set to
  // false does switch the rule off.
  if (enabled) body.enabled = *enabled;
  if (description) body.description = *description;
}

}  // namespace kesp::core::model

namespace kesp::core::json {

Status Codec<model::WildcardRule>::read(Reader& r, model::WildcardRule& out) {
  return flat::read(r, out, &model::WildcardRule::spec);
}

void Codec<model::WildcardRule>::write(Writer& w, const model::WildcardRule& v) {
  w.begin_object();
  detail::write_fields(w, v);
  w.end_object();
}

}  // namespace kesp::core::json
