/*
 * Describes the status reply twice: as plain structs that compare member by member, and as field
 * tables the JSON record layer walks to read and write them. The reply nests its counts, watcher,
 * block events and monitor as records of their own, so a change to one of those leaves the outer
 * table alone. A new member needs both an initialiser in its struct and an entry in the table
 * below, since nothing ties the two lists together at compile time.
 */
#pragma once

// The reply of `status`: the whole service at a glance, polled by every client.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/blocked.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/monitor_records.hpp"
#include "core/model/profile_state.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::api {

using model::BlockEventsStatus;
using model::MonitorStatus;

struct Counts {
  std::uint64_t managed = 0;
  std::uint64_t wildcards = 0;
  std::uint64_t derived = 0;
  std::uint64_t derived_conflict = 0;

  friend bool operator==(const Counts&, const Counts&) = default;
};

// The folders the program watcher watches, and whether it runs.
struct WatcherStatus {
  std::vector<std::string> roots;
  bool healthy = true;

  friend bool operator==(const WatcherStatus&, const WatcherStatus&) = default;
};

// A default-built reply has switches off, numbers at zero and optionals empty; mcp_enabled and the
// watcher's healthy flag are the exceptions and start true.
struct StatusResult {
  bool enabled = false;
  std::string backend;
  std::string rule_group;
  bool mcp_write_enabled = false;
  bool mcp_enabled = true;  // read as true when absent
  Counts counts;
  std::uint64_t open_alerts = 0;
  std::optional<time::Timestamp> last_reconcile;
  WatcherStatus watcher;
  BlockEventsStatus block_events;
  // Empty is a state of its own here, and the table marks the key Omit::Never, unlike the other
  // optionals of this record.
  std::optional<model::Profile> profile;
  bool profile_applied = false;
  bool profile_conflict = false;
  std::optional<model::ProfileReturn> profile_return;
  bool notifications_enabled = false;
  std::uint64_t open_notifications = 0;
  bool learning = false;
  std::optional<time::Timestamp> learning_until;
  bool guard_enabled = false;
  std::uint64_t guard_pending = 0;
  std::optional<MonitorStatus> monitor;

  friend bool operator==(const StatusResult&, const StatusResult&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

// The counters go through SizeCodec and are required, so a reply lacking one of the four keys does
// not read.
template <>
struct RecordTraits<api::Counts> {
  using C = api::Counts;
  static constexpr std::string_view name = "Counts";
  static constexpr auto fields = std::tuple{
      required<SizeCodec>("managed", &C::managed),
      required<SizeCodec>("wildcards", &C::wildcards),
      required<SizeCodec>("derived", &C::derived),
      required<SizeCodec>("derived_conflict", &C::derived_conflict),
  };
};

template <>
struct RecordTraits<api::WatcherStatus> {
  using W = api::WatcherStatus;
  static constexpr std::string_view name = "WatcherStatus";
  static constexpr auto fields = std::tuple{
      required("roots", &W::roots),
      required("healthy", &W::healthy),
  };
};

template <>
struct RecordTraits<api::StatusResult> {
  using S = api::StatusResult;
  static constexpr std::string_view name = "StatusResult";
  // Records of this kind can also be read from an array, matching values to fields by position, so
  // the order of entries counts as well as the keys. Fields given with_default let a reply without
  // the key still read; turning one into a required field would reject such replies.
  static constexpr auto fields = std::tuple{
      required("enabled", &S::enabled),
      required("backend", &S::backend),
      required("rule_group", &S::rule_group),
      required("mcp_write_enabled", &S::mcp_write_enabled),
      with_default("mcp_enabled", &S::mcp_enabled),
      required("counts", &S::counts),
      required<SizeCodec>("open_alerts", &S::open_alerts),
      optional_field("last_reconcile", &S::last_reconcile),
      required("watcher", &S::watcher),
      required("block_events", &S::block_events),
      optional_field("profile", &S::profile, Omit::Never),
      with_default("profile_applied", &S::profile_applied),
      with_default("profile_conflict", &S::profile_conflict),
      optional_field("profile_return", &S::profile_return),
      with_default("notifications_enabled", &S::notifications_enabled),
      with_default<SizeCodec>("open_notifications", &S::open_notifications),
      with_default("learning", &S::learning),
      optional_field("learning_until", &S::learning_until),
      with_default("guard_enabled", &S::guard_enabled),
      with_default<SizeCodec>("guard_pending", &S::guard_pending),
      optional_field("monitor", &S::monitor),
  };
};

}  // namespace kesp::core::json
