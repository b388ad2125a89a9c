/*
 * Carries blocked-connection queries and their answers between JSON and C++. Each struct holds
 * plain data, and the RecordTraits specialization further down lists its members with their wire
 * keys and says which keys may be missing. Params use optional members, so the operation can tell
 * an absent value from a given one and apply the default itself. A new member needs an entry in
 * its traits as well, or it stays out of the JSON.
 */
#pragma once

// Params and results of the blocked-connection methods: blocked.list, blocked.stats and
// dev.inject_blocked (whose reply is the QueuedResult of the small replies).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/blocked.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::api {

using model::BlockedConnection;

// The bounds of blocked.list and blocked.stats: an absent value takes the default, one outside the
// bounds the nearest bound. The list reaches back as far as the history keeps records.
inline constexpr std::size_t kBlockedListDefaultLimit = 100;
inline constexpr std::size_t kBlockedListMaxLimit = 1000;
// Seven days are 7 * 24 * 3600 = 604,800 seconds, the same span as the 168 hours of
// kBlockedStatsMaxHours. The two are separate constants, so changing the one means looking at the
// other.
inline constexpr std::int64_t kBlockedKeptSecs = 604'800;  // 7 days
// Equal to the maximum, so a request without `hours` asks for the widest window.
inline constexpr std::uint32_t kBlockedStatsDefaultHours = 168;
inline constexpr std::uint32_t kBlockedStatsMaxHours = 168;
inline constexpr std::size_t kBlockedStatsDefaultTop = 10;
// With these bounds an absent `top` means 10, and a `top` of 80 becomes 50.
inline constexpr std::size_t kBlockedStatsMaxTop = 50;

// Params of blocked.list; the operation gives the empty fields their defaults and bounds.
struct BlockedListParams {
  std::optional<std::size_t> limit;
  std::optional<std::string> program;
  std::optional<time::Timestamp> since;

  friend bool operator==(const BlockedListParams&, const BlockedListParams&) = default;
};

// Params of blocked.stats.
struct BlockedStatsParams {
  // Held as received: the bounds are not applied here, so a value such as 500 can still stand in
  // this field after reading.
  std::optional<std::uint32_t> hours;
  std::optional<std::size_t> top;

  friend bool operator==(const BlockedStatsParams&, const BlockedStatsParams&) = default;
};

// Params of dev.inject_blocked.
struct InjectBlockedParams {
  BlockedConnection event;
};

struct BlockedListResult {
  // False until the producer sets it, so a default-constructed result reads as unavailable. An
  // empty `items` alone does not tell the two cases apart.
  bool available = false;
  std::vector<BlockedConnection> items;

  friend bool operator==(const BlockedListResult&, const BlockedListResult&) = default;
};

struct HourBucket {
  time::Timestamp start;
  std::uint64_t attempts = 0;

  friend bool operator==(const HourBucket&, const HourBucket&) = default;
};

struct ProgramStat {
  // Optional because a record may name no program; such attempts still need a row of their own.
  std::optional<std::string> program;  // as the first record counted spells it
  std::uint64_t attempts = 0;
  time::Timestamp last_time;

  friend bool operator==(const ProgramStat&, const ProgramStat&) = default;
};

struct RemoteStat {
  std::string address;
  // Counts tries, not programs: one program that tried the address five times gives attempts 5 and
  // programs 1.
  std::uint64_t attempts = 0;
  std::uint64_t programs = 0;  // distinct programs that tried it

  friend bool operator==(const RemoteStat&, const RemoteStat&) = default;
};

struct BlockedStats {
  time::Timestamp since;
  time::Timestamp until;
  bool available = false;
  std::uint64_t total_attempts = 0;
  std::uint64_t entries = 0;
  // A number of its own, not the length of top_programs, which `top` can cut short.
  std::uint64_t programs = 0;
  std::vector<HourBucket> hourly;  // oldest first
  std::vector<ProgramStat> top_programs;
  std::vector<RemoteStat> top_remotes;

  friend bool operator==(const BlockedStats&, const BlockedStats&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

template <>
struct RecordTraits<api::BlockedListParams> {
  using P = api::BlockedListParams;
  static constexpr std::string_view name = "BlockedListParams";
  // The members are optional, so an empty BlockedListParams is written without these keys and `{}`
  // reads back as one. `limit` names SizeCodec because it is a std::size_t; the other two use the
  // codec of their own type.
  static constexpr auto fields = std::tuple{
      optional_field<SizeCodec>("limit", &P::limit),
      optional_field("program", &P::program),
      optional_field("since", &P::since),
  };
};

template <>
struct RecordTraits<api::BlockedStatsParams> {
  using P = api::BlockedStatsParams;
  static constexpr std::string_view name = "BlockedStatsParams";
  static constexpr auto fields = std::tuple{
      optional_field("hours", &P::hours),
      optional_field<SizeCodec>("top", &P::top),
  };
};

template <>
struct RecordTraits<api::InjectBlockedParams> {
  static constexpr std::string_view name = "InjectBlockedParams";
  // The only params record here with a required key: a message without `event` is refused instead
  // of injecting an empty record.
  static constexpr auto fields = std::tuple{required("event", &api::InjectBlockedParams::event)};
};

template <>
struct RecordTraits<api::BlockedListResult> {
  using R = api::BlockedListResult;
  static constexpr std::string_view name = "BlockedListResult";
  static constexpr auto fields = std::tuple{
      required("available", &R::available),
      required("items", &R::items),
  };
};

template <>
struct RecordTraits<api::HourBucket> {
  using B = api::HourBucket;
  static constexpr std::string_view name = "HourBucket";
  static constexpr auto fields = std::tuple{
      required("start", &B::start),
      required("attempts", &B::attempts),
  };
};

template <>
struct RecordTraits<api::ProgramStat> {
  using S = api::ProgramStat;
  static constexpr std::string_view name = "ProgramStat";
  // `program` is left out when empty, while the count and the time have to be present.
  static constexpr auto fields = std::tuple{
      optional_field("program", &S::program),
      required("attempts", &S::attempts),
      required("last_time", &S::last_time),
  };
};

template <>
struct RecordTraits<api::RemoteStat> {
  using S = api::RemoteStat;
  static constexpr std::string_view name = "RemoteStat";
  // `attempts` takes the default codec of std::uint64_t and `programs` names SizeCodec, although
  // both members have the same type. The codec is chosen per field, not per type.
  static constexpr auto fields = std::tuple{
      required("address", &S::address),
      required("attempts", &S::attempts),
      required<SizeCodec>("programs", &S::programs),
  };
};

template <>
struct RecordTraits<api::BlockedStats> {
  using S = api::BlockedStats;
  static constexpr std::string_view name = "BlockedStats";
  // Every key is required, so even an unavailable answer carries its window, zero counts and empty
  // arrays.
  static constexpr auto fields = std::tuple{
      required("since", &S::since),
      required("until", &S::until),
      required("available", &S::available),
      required("total_attempts", &S::total_attempts),
      required<SizeCodec>("entries", &S::entries),
      required<SizeCodec>("programs", &S::programs),
      required("hourly", &S::hourly),
      required("top_programs", &S::top_programs),
      required("top_remotes", &S::top_remotes),
  };
};

}  // namespace kesp::core::json
