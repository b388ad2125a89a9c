#pragma once

// The bodies a caller chooses for a rule or a wildcard and the patches that change them (the same
// records the state file keeps), and the port-list form every client writes.

#include <string>
#include <string_view>

#include "core/api/error.hpp"
#include "core/model/managed_rule.hpp"
#include "core/model/rule.hpp"
#include "core/model/wildcard_rule.hpp"

namespace kesp::core::api {

using RuleSpec = model::RuleSpec;
using RulePatch = model::RulePatch;
using WildcardSpec = model::WildcardSpec;
using WildcardPatch = model::WildcardPatch;

// Checks a port list of a body and gives the text to store: white space removed, "" for any
// port. `key` is "local_ports" or "remote_ports" and names the field of the error.
Result<std::string> normalize_ports(std::string_view key, std::string_view text,
                                    const model::Protocol& protocol);

// Normalises both port lists of a body in place (local first); the first failure is returned
// and leaves the body unchanged.
Status normalize_ports(RuleSpec& spec);
Status normalize_ports(WildcardSpec& spec);

}  // namespace kesp::core::api
