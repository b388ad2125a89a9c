// The ids of the service's objects as the command line takes them, read in one place: a text that
// is no such id is answered in the command line's words (what the id is and which command lists
// them) before any call, and a short id (core/api/short_id) is looked up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/commands/lists.hpp"
#include "cli/error.hpp"

namespace kesp::cli::commands {

enum class IdKind : std::uint8_t { Alert, Notification, Review, Rule, Wildcard };

// Usage "'{}' is not {an alert} id (the ids are {forms}, as '{command}' lists them)" unless the
// text is an id of that kind: a UUID or its first 8 hex digits, and for a rule also "foreign:…"
// or "unmanaged:…"; for a review the rule guard's "review:<16 hex>". A wildcard is also known by
// its name, so any text is taken for one.
[[nodiscard]] CliStatus check_id(IdKind kind, std::string_view id);

// An id as typed, as the service takes it: a short id becomes the one full id it stands for,
// looked up in the kind's listing (for a rule also the bracket its firewall name ends in, for a
// wildcard also its name); none is the not-found error of a full id, several are a usage error
// naming them. Anything else is check_id's.
[[nodiscard]] CliResult<std::string> resolve_id(IdKind kind, std::string_view id,
                                                const lists::Caller& call);

}  // namespace kesp::cli::commands
