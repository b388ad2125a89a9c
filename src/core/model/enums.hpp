/*
 * Defines one-byte value types whose enumerators count up from 0, since none has an explicit
 * value. That number picks the wire name. Inserting or moving an enumerator without the same
 * change to its name list therefore shifts the names after it.
 */
#pragma once

// The enumerations of the stored records and the API; their wire texts are in enum_names.hpp.

#include <cstdint>

namespace kesp::core::model {

enum class Action : std::uint8_t { Allow, Block };
enum class Direction : std::uint8_t { In, Out };
enum class Owner : std::uint8_t { Kesp, KespTest, Foreign };
// Not interchangeable with Owner by number: Kesp is 1 here and 0 there, because All comes first.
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
// Value 1 is All here but Acknowledged in AlertState, so a cast between the two would change the
// meaning.
enum class AlertFilter : std::uint8_t { Open, All };
enum class ObjectType : std::uint8_t { Rule, Wildcard, Derived, System, Notification, List, Hash };
enum class ListKind : std::uint8_t { Ip, Hash };
enum class ListState : std::uint8_t { Disabled, Waiting, Ok, Error, Paused };
enum class ReviewState : std::uint8_t { Pending, Disabled };

}  // namespace kesp::core::model
