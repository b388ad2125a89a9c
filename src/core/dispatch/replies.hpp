/*
 * Defines small reply records and the JSON keys they are written under. An operation's plain
 * result is put into one of these structs, and its RecordTraits specialisation lists the members
 * that go into the reply. All fields are required, so a reply has the same keys whatever the
 * values are.
 */
#pragma once

// The small reply records the dispatcher builds itself from plain results of the operations.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/record.hpp"

namespace kesp::core::dispatch {

inline constexpr std::uint32_t kProtocolVersion = 1;
// A view of a literal; HelloResult copies it into its own string.
inline constexpr std::string_view kServerVersion = "0.2.0";

// The two version fields fill themselves from the constants. The others start out false or empty
// and must be set from the running engine.
struct HelloResult {
  std::uint32_t protocol_version = kProtocolVersion;
  std::string server_version = std::string(kServerVersion);
  // From here down the fields are also part of the `status` reply, and the two replies must agree
  // on them.
  bool enabled = false;
  bool mcp_enabled = false;
  bool mcp_write_enabled = false;
  std::string rule_group;
  std::string backend;
};

struct QueuedResult {
  bool queued = false;
};

// The answer to service.set_enabled: just the switch as it now stands, for example
// `{"enabled":false}`.
struct EnabledResult {
  bool enabled = false;
};

struct AckResult {
  // A count, not a flag: acknowledging one open alert by id answers 1.
  std::uint64_t acknowledged = 0;
};

struct HashAllowResult {
  std::uint64_t removed_matches = 0;
};

}  // namespace kesp::core::dispatch

namespace kesp::core::json {

// These keys are what clients see, so renaming a member is harmless but changing a string here
// changes the protocol.
template <>
struct RecordTraits<dispatch::HelloResult> {
  using R = dispatch::HelloResult;
  static constexpr std::string_view name = "HelloResult";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &R::protocol_version),
      required("server_version", &R::server_version),
      required("enabled", &R::enabled),
      required("mcp_enabled", &R::mcp_enabled),
      required("mcp_write_enabled", &R::mcp_write_enabled),
      required("rule_group", &R::rule_group),
      required("backend", &R::backend),
  };
};

template <>
struct RecordTraits<dispatch::QueuedResult> {
  static constexpr std::string_view name = "QueuedResult";
  static constexpr auto fields = std::tuple{required("queued", &dispatch::QueuedResult::queued)};
};

template <>
struct RecordTraits<dispatch::EnabledResult> {
  static constexpr std::string_view name = "EnabledResult";
  static constexpr auto fields = std::tuple{required("enabled", &dispatch::EnabledResult::enabled)};
};

template <>
struct RecordTraits<dispatch::AckResult> {
  static constexpr std::string_view name = "AckResult";
  static constexpr auto fields =
      std::tuple{required("acknowledged", &dispatch::AckResult::acknowledged)};
};

template <>
struct RecordTraits<dispatch::HashAllowResult> {
  static constexpr std::string_view name = "HashAllowResult";
  static constexpr auto fields =
      std::tuple{required("removed_matches", &dispatch::HashAllowResult::removed_matches)};
};

}  // namespace kesp::core::json
