#pragma once

// The enumerations of the stored records and the API, with their wire texts in declaration order.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json/codec.hpp"

namespace kesp::core::model {

enum class Action : std::uint8_t { Allow, Block };
enum class Direction : std::uint8_t { In, Out };
enum class Owner : std::uint8_t { Kesp, KespTest, Foreign };
enum class OwnerFilter : std::uint8_t { All, Kesp, Foreign };
enum class Origin : std::uint8_t {
  Manual,
  Wildcard,
  Notification,
  FilterList,
  Hash,
  Profile,
  Learning
};
enum class ClientKind : std::uint8_t { Cli, Mcp, Gui, Test, Service };
enum class Profile : std::uint8_t { High, Medium, Low, Off };
enum class NetworkKind : std::uint8_t { Domain, Private, Public };
enum class Decision : std::uint8_t { Allow, Block, Ignore };
enum class RuleDuration : std::uint8_t { Permanent, FiveMinutes, OneHour, UntilRestart };
enum class GuardDecision : std::uint8_t { Accept, Disable, Enable };
enum class DerivedStatus : std::uint8_t { Active, Conflict };
enum class AlertKind : std::uint8_t {
  DriftAdopted,
  DriftRestored,
  Conflict,
  ApplyFailed,
  BlockEventsUnavailable,
  ForeignRuleAdopted,
  HashMatch,
  UnreviewedRules,
};
enum class AlertState : std::uint8_t { Open, Acknowledged };
enum class AlertFilter : std::uint8_t { Open, All };
enum class ObjectType : std::uint8_t { Rule, Wildcard, Derived, System, Notification, List, Hash };
enum class ListKind : std::uint8_t { Ip, Hash };
enum class ListState : std::uint8_t { Disabled, Waiting, Ok, Error, Paused };
enum class ReviewState : std::uint8_t { Pending, Disabled };

}  // namespace kesp::core::model

namespace kesp::core::json {

#define KESP_WIRE_ENUM(Type, ...)                                                 \
  template <>                                                                     \
  struct EnumTraits<model::Type> {                                                \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

KESP_WIRE_ENUM(Action, "allow", "block");
KESP_WIRE_ENUM(Direction, "in", "out");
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
