/*
 * Gives each listed enumeration a compile-time table of its JSON names, attached to the type by
 * specializing EnumTraits. A name belongs to the enumerator whose numeric value is its index, so
 * the two lists must keep the same order and length. For example, Direction::Out has the value 1
 * and takes the name at index 1, `out`.
 */
#pragma once

// The wire texts of the model's enumerations in declaration order, for the units that read,
// write or show them.

#include <array>
#include <string_view>

#include "core/json/enum_traits.hpp"
#include "core/model/enums.hpp"

namespace kesp::core::json {

// std::to_array takes the array size from the arguments, so a forgotten name gives a shorter
// table, not an empty last entry.
#define KESP_WIRE_ENUM(Type, ...)                                                 \
  template <>                                                                     \
  struct EnumTraits<model::Type> {                                                \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

KESP_WIRE_ENUM(Action, "allow", "block");
KESP_WIRE_ENUM(Direction, "in", "out");
// The hyphen in `kesp-test` is part of the wire text; `kesp_test` is refused when read.
KESP_WIRE_ENUM(Owner, "kesp", "kesp-test", "foreign");
KESP_WIRE_ENUM(OwnerFilter, "all", "kesp", "foreign");
KESP_WIRE_ENUM(Origin, "manual", "wildcard", "notification", "filter_list", "hash", "profile",
               "learning");
KESP_WIRE_ENUM(ClientKind, "cli", "mcp", "gui", "test", "service");
KESP_WIRE_ENUM(Profile, "high", "medium", "low", "off");
KESP_WIRE_ENUM(NetworkKind, "domain", "private", "public");
KESP_WIRE_ENUM(Decision, "allow", "block", "ignore");
KESP_WIRE_ENUM(RuleDuration, "permanent", "5m", "1h", "until_restart");
KESP_WIRE_ENUM(GuardDecision, "accept", "disable", "enable");
KESP_WIRE_ENUM(DerivedStatus, "active", "conflict");
KESP_WIRE_ENUM(AlertKind, "drift_adopted", "drift_restored", "conflict", "apply_failed",
               "block_events_unavailable", "foreign_rule_adopted", "hash_match",
               "unreviewed_rules");
KESP_WIRE_ENUM(AlertState, "open", "acknowledged");
KESP_WIRE_ENUM(AlertFilter, "open", "all");
KESP_WIRE_ENUM(ObjectType, "rule", "wildcard", "derived", "system", "notification", "list", "hash");
KESP_WIRE_ENUM(ListKind, "ip", "hash");
KESP_WIRE_ENUM(ListState, "disabled", "waiting", "ok", "error", "paused");
KESP_WIRE_ENUM(ReviewState, "pending", "disabled");

#undef KESP_WIRE_ENUM

}  // namespace kesp::core::json
