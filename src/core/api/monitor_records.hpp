/*
 * Defines what the monitor's methods accept and return, along with the limits that apply to the
 * requests. The request records keep an absent value empty, so the operation can tell it from a
 * chosen one and then apply the default or the nearest bound. The three result records each start
 * with the monitor's status and add their own rows, built from the smaller records here or from
 * the model. The RecordTraits entries fix the wire keys and their order, so a struct and its entry
 * have to change together.
 */
#pragma once

// Params and results of the network monitor's methods: traffic.stats, traffic.live,
// connections.list and dev.traffic (monitor.clear answers a QueuedResult, settings.set_monitor
// reads SetFlagParams and answers the Settings).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/monitor_records.hpp"
#include "core/model/traffic.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::api {

using model::ConnectionEntry;
using model::DnsAnswer;
using model::LivePoint;
using model::MonitorStatus;
using model::ProgramRate;
using model::TrafficSample;

// The bounds of traffic.stats: `hours` 1 to 720 (absent 24), `top` 1 to 200 (absent 50); outside,
// the nearest bound.
inline constexpr std::uint32_t kTrafficStatsDefaultHours = 24;
// 720 hours are 30 days: a request for 1000 counts as 720 and one for 0 as 1.
inline constexpr std::uint32_t kTrafficStatsMaxHours = 720;
inline constexpr std::size_t kTrafficStatsDefaultTop = 50;
// A `top` of 500 counts as 200, while a missing one gives 50.
inline constexpr std::size_t kTrafficStatsMaxTop = 200;

// The operations apply the defaults and bounds of every optional field.
struct TrafficStatsParams {
  // Left empty when the client sends nothing, so the default of 24 is not visible in the record
  // itself.
  std::optional<std::uint32_t> hours;
  std::optional<std::size_t> top;

  friend bool operator==(const TrafficStatsParams&, const TrafficStatsParams&) = default;
};

struct TrafficLiveParams {
  std::optional<std::size_t> seconds;

  friend bool operator==(const TrafficLiveParams&, const TrafficLiveParams&) = default;
};

// The bounds of connections.list: `since` reaches back at most 7 days (an earlier one counts as
// that), `limit` is 1 to 5000 (absent 500, outside the nearest bound).
inline constexpr std::int64_t kConnectionsMaxWindowSecs = 604'800;
// A limit of 9000 counts as 5000 and one of 0 as 1; only a missing limit gives 500.
inline constexpr std::size_t kConnectionsDefaultLimit = 500;
inline constexpr std::size_t kConnectionsMaxLimit = 5000;

struct ConnectionsListParams {
  // The furthest start is 7 x 24 x 3600 = 604,800 seconds back. An empty value is passed on as it
  // is.
  std::optional<time::Timestamp> since;
  std::optional<std::string> program;
  std::optional<std::string> text;
  // Not optional like the fields around it: a missing key reads as false, and a null is an error.
  bool internet_only = false;
  std::optional<std::size_t> limit;

  friend bool operator==(const ConnectionsListParams&, const ConnectionsListParams&) = default;
};

// Both lists may be missing, so a request can bring samples alone, DNS answers alone or nothing.
struct DevTrafficParams {
  std::vector<TrafficSample> samples;
  std::vector<DnsAnswer> dns;
};

// Holds its start but no length, so a reader cannot take the width of a bucket from one record
// alone.
struct TrafficBucket {
  time::Timestamp start;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;

  friend bool operator==(const TrafficBucket&, const TrafficBucket&) = default;
};

struct ProgramTraffic {
  std::string key;
  // May be empty, so `key` and `label`, which are required, are what a client can rely on to tell
  // rows apart and name them.
  std::optional<std::string> program;
  std::string label;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t connections = 0;
  std::optional<time::Timestamp> first_seen;
  // `new` is a C++ keyword, so the member needs another name than its wire key.
  bool is_new = false;  // "new"

  friend bool operator==(const ProgramTraffic&, const ProgramTraffic&) = default;
};

struct TrafficStats {
  MonitorStatus monitor;
  time::Timestamp since;
  // A plain number here, unlike in the params: the reply has to state the period even if the
  // request left it out.
  std::uint32_t hours = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::vector<TrafficBucket> buckets;  // oldest first
  std::vector<ProgramTraffic> programs;

  // Compares the buckets and programs in order too, so the same rows sorted differently are
  // unequal.
  friend bool operator==(const TrafficStats&, const TrafficStats&) = default;
};

struct TrafficLive {
  MonitorStatus monitor;
  std::vector<LivePoint> points;  // oldest first
  std::vector<ProgramRate> programs;

  friend bool operator==(const TrafficLive&, const TrafficLive&) = default;
};

struct ConnectionsListResult {
  MonitorStatus monitor;
  // Can exceed the size of `items`: with 1200 matches and a limit of 500, this is 1200 while 500
  // entries are sent.
  std::uint64_t total = 0;  // matches before the limit
  std::vector<ConnectionEntry> items;

  friend bool operator==(const ConnectionsListResult&, const ConnectionsListResult&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

template <>
struct RecordTraits<api::TrafficStatsParams> {
  using P = api::TrafficStatsParams;
  static constexpr std::string_view name = "TrafficStatsParams";
  // Both fields are optional, so `{}`, `[]` and missing params all read as a request with nothing
  // chosen.
  static constexpr auto fields = std::tuple{
      optional_field("hours", &P::hours),
      optional_field<SizeCodec>("top", &P::top),
  };
};

template <>
struct RecordTraits<api::TrafficLiveParams> {
  static constexpr std::string_view name = "TrafficLiveParams";
  static constexpr auto fields =
      std::tuple{optional_field<SizeCodec>("seconds", &api::TrafficLiveParams::seconds)};
};

template <>
struct RecordTraits<api::ConnectionsListParams> {
  using P = api::ConnectionsListParams;
  static constexpr std::string_view name = "ConnectionsListParams";
  // The order counts for params sent as an array: the limit is the fifth element, so setting it
  // that way means filling the four before it.
  static constexpr auto fields = std::tuple{
      optional_field("since", &P::since),
      optional_field("program", &P::program),
      optional_field("text", &P::text),
      with_default("internet_only", &P::internet_only),
      optional_field<SizeCodec>("limit", &P::limit),
  };
};

template <>
struct RecordTraits<api::DevTrafficParams> {
  using P = api::DevTrafficParams;
  static constexpr std::string_view name = "DevTrafficParams";
  // with_default turns a missing list into an empty one but refuses null.
  static constexpr auto fields = std::tuple{
      with_default("samples", &P::samples),
      with_default("dns", &P::dns),
  };
};

template <>
struct RecordTraits<api::TrafficBucket> {
  using B = api::TrafficBucket;
  static constexpr std::string_view name = "TrafficBucket";
  static constexpr auto fields = std::tuple{
      required("start", &B::start),
      required("sent", &B::sent),
      required("received", &B::received),
  };
};

template <>
struct RecordTraits<api::ProgramTraffic> {
  using P = api::ProgramTraffic;
  static constexpr std::string_view name = "ProgramTraffic";
  // `new` falls back to false if the key is missing, while the counters have no fallback and must
  // be present.
  static constexpr auto fields = std::tuple{
      required("key", &P::key),
      optional_field("program", &P::program),
      required("label", &P::label),
      required("sent", &P::sent),
      required("received", &P::received),
      required("connections", &P::connections),
      optional_field("first_seen", &P::first_seen),
      with_default("new", &P::is_new),
  };
};

template <>
struct RecordTraits<api::TrafficStats> {
  using S = api::TrafficStats;
  static constexpr std::string_view name = "TrafficStats";
  // The entries stand in two columns but count left to right, from monitor and since to buckets
  // and programs.
  static constexpr auto fields = std::tuple{
      required("monitor", &S::monitor),   required("since", &S::since),
      required("hours", &S::hours),       required("sent", &S::sent),
      required("received", &S::received), required("buckets", &S::buckets),
      required("programs", &S::programs),
  };
};

template <>
struct RecordTraits<api::TrafficLive> {
  using L = api::TrafficLive;
  static constexpr std::string_view name = "TrafficLive";
  static constexpr auto fields = std::tuple{
      required("monitor", &L::monitor),
      required("points", &L::points),
      required("programs", &L::programs),
  };
};

template <>
struct RecordTraits<api::ConnectionsListResult> {
  using C = api::ConnectionsListResult;
  static constexpr std::string_view name = "ConnectionsListResult";
  // `total` is sent apart from `items`, so a client can see that the limit cut the list short.
  static constexpr auto fields = std::tuple{
      required("monitor", &C::monitor),
      required<SizeCodec>("total", &C::total),
      required("items", &C::items),
  };
};

}  // namespace kesp::core::json
