// The ids of the service's objects as the command line takes them, read in one place: a text that
// is no such id is answered in the command line's words (what the id is and which command lists
// them) before any call, and the short id of a kesp rule's firewall name is looked up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/commands/lists.hpp"
#include "cli/error.hpp"

namespace kesp::cli::commands {

enum class IdKind : std::uint8_t { Alert, Notification, Review, Rule };

// Usage "'{}' is not {an alert} id (the ids are {forms}, as '{command}' lists them)" unless the
// text is an id of that kind: a UUID, and for a rule also "foreign:…" or "unmanaged:…"; for a
// review the rule guard's "review:<16 hex>".
[[nodiscard]] CliStatus check_id(IdKind kind, std::string_view id);

// A rule id as typed. The 8 hexadecimal digits in the bracket of a kesp rule's firewall name
// ("kesp: web [85c02b81]") become the id of the one kesp rule whose id begins with them, looked up
// in rules.list; none or several such rules are a usage error that says where the full id is.
// Anything else is check_id's.
[[nodiscard]] CliResult<std::string> resolve_rule_id(std::string_view id,
                                                     const lists::Caller& call);

}  // namespace kesp::cli::commands
