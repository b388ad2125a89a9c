/*
 * Lays partial updates over rule bodies and converts managed rules to and from JSON. The body's
 * keys sit beside the rule's own in one object, so the flat reader is told which member takes
 * them.
 */
#include "core/model/managed_rule.hpp"

#include "core/json/flat_read.hpp"

namespace kesp::core::model {

void RulePatch::apply(RuleSpec& body) const {
  if (name) body.name = *name;
  // A present but empty text resets the optional, so "" turns a limit to C:\a.exe into no limit,
  // while an absent one changes nothing.
  if (program) {
    if (program->empty()) {
      body.program.reset();
    } else {
      body.program = *program;
    }
  }
  if (service) {
    if (service->empty()) {
      body.service.reset();
    } else {
      body.service = *service;
    }
  }
  if (direction) body.direction = *direction;
  if (action) body.action = *action;
  if (protocol) body.protocol = *protocol;
  if (local_ports) body.local_ports = *local_ports;
  if (remote_ports) body.remote_ports = *remote_ports;
  if (remote_addresses) body.remote_addresses = *remote_addresses;
  if (enabled) body.enabled = *enabled;
  if (description) body.description = *description;
}

}  // namespace kesp::core::model

namespace kesp::core::json {

Status Codec<model::ManagedRule>::read(Reader& r, model::ManagedRule& out) {
  return flat::read(r, out, &model::ManagedRule::spec);
}

void Codec<model::ManagedRule>::write(Writer& w, const model::ManagedRule& v) {
  w.begin_object();
  detail::write_fields(w, v);
  w.end_object();
}

}  // namespace kesp::core::json
