#pragma once

// The network monitor's records: an hour's (or a day's) traffic of one program, one day's traffic
// of one program with one remote endpoint, a program's current rates, one second of the live
// series, and whether the monitor runs. Usage rows and connection entries are the content of the
// monitor's day documents and are read back from them; the rest is only ever written.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/json/value_fwd.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::model {

// Byte and connection counts stop at the largest value rather than wrap.
[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The traffic of one program during one hour (or, kept in memory only, one day).
struct UsageRow {
  time::Timestamp hour;  // start of the hour (of the day for a daily row)
  std::string key;
  std::optional<std::string> program;
  std::string label;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t connections = 0;

  [[nodiscard]] std::string to_json() const;
  [[nodiscard]] static json::Expected<UsageRow> from_json(std::string_view text);
  // A day document: a JSON array of rows.
  [[nodiscard]] static json::Expected<std::vector<UsageRow>> list_from_json(std::string_view text);

  friend bool operator==(const UsageRow&, const UsageRow&) = default;
};

// The traffic of one program with one remote endpoint during one UTC day. An overflow entry
// ("*", any, port 0, `other`) collects a program's new endpoints once the day's table is full.
struct ConnectionEntry {
  std::string key;
  std::optional<std::string> program;
  std::string label;
  Protocol protocol;
  std::string remote_address;
  std::uint16_t port = 0;
  std::optional<Direction> direction;
  std::optional<std::string> host;
  time::Timestamp first;
  time::Timestamp last;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t connections = 0;
  bool other = false;

  [[nodiscard]] std::string to_json() const;
  [[nodiscard]] json::Value to_value() const;
  [[nodiscard]] static json::Expected<ConnectionEntry> from_json(std::string_view text);
  [[nodiscard]] static json::Expected<std::vector<ConnectionEntry>> list_from_json(
      std::string_view text);

  friend bool operator==(const ConnectionEntry&, const ConnectionEntry&) = default;
};

// A program's current send and receive rates, in bytes per second.
struct ProgramRate {
  std::string key;
  std::optional<std::string> program;
  std::string label;  // empty when the monitor holds no name for the key
  std::uint64_t sent_per_sec = 0;
  std::uint64_t received_per_sec = 0;

  [[nodiscard]] json::Value to_value() const;

  friend bool operator==(const ProgramRate&, const ProgramRate&) = default;
};

// The traffic of the intakes within one whole second.
struct LivePoint {
  time::Timestamp time;  // truncated to the second
  std::uint64_t sent = 0;
  std::uint64_t received = 0;

  [[nodiscard]] json::Value to_value() const;

  friend bool operator==(const LivePoint&, const LivePoint&) = default;
};

inline constexpr std::string_view kMonitorTurnedOff = "the network monitor is turned off";

// Whether the network monitor is switched on and its traffic source delivers.
struct MonitorStatus {
  bool enabled = false;
  bool available = false;
  std::optional<std::string> reason;

  [[nodiscard]] json::Value to_value() const;

  friend bool operator==(const MonitorStatus&, const MonitorStatus&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::UsageRow> {
  using R = model::UsageRow;
  static constexpr std::string_view name = "UsageRow";
  static constexpr auto fields = std::tuple{
      required("hour", &R::hour),
      required("key", &R::key),
      optional_field("program", &R::program),
      required("label", &R::label),
      required("sent", &R::sent),
      required("received", &R::received),
      required("connections", &R::connections),
  };
};

template <>
struct RecordTraits<model::ConnectionEntry> {
  using E = model::ConnectionEntry;
  static constexpr std::string_view name = "ConnectionEntry";
  static constexpr auto fields = std::tuple{
      required("key", &E::key),
      optional_field("program", &E::program),
      required("label", &E::label),
      required("protocol", &E::protocol),
      required("remote_address", &E::remote_address),
      required("port", &E::port),
      optional_field("direction", &E::direction),
      optional_field("host", &E::host),
      required("first", &E::first),
      required("last", &E::last),
      required("sent", &E::sent),
      required("received", &E::received),
      required("connections", &E::connections),
      with_default("other", &E::other, Omit::Empty),
  };
};

template <>
struct RecordTraits<model::ProgramRate> {
  using P = model::ProgramRate;
  static constexpr std::string_view name = "ProgramRate";
  static constexpr auto fields = std::tuple{
      required("key", &P::key),
      optional_field("program", &P::program),
      required("label", &P::label),
      required("sent_per_sec", &P::sent_per_sec),
      required("received_per_sec", &P::received_per_sec),
  };
};

template <>
struct RecordTraits<model::LivePoint> {
  using P = model::LivePoint;
  static constexpr std::string_view name = "LivePoint";
  static constexpr auto fields = std::tuple{
      required("time", &P::time),
      required("sent", &P::sent),
      required("received", &P::received),
  };
};

template <>
struct RecordTraits<model::MonitorStatus> {
  using S = model::MonitorStatus;
  static constexpr std::string_view name = "MonitorStatus";
  static constexpr auto fields = std::tuple{
      required("enabled", &S::enabled),
      required("available", &S::available),
      optional_field("reason", &S::reason),
  };
};

}  // namespace kesp::core::json
