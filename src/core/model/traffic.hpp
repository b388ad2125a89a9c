#pragma once

// Observed traffic on its way to the network monitor: one connection's bytes and connection
// counts since the previous take, and the addresses a DNS answer gave for a name. Traffic sources
// build them directly; their JSON forms serve only the params of dev.traffic.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/json/value_fwd.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::model {

// One connection's traffic over one interval.
struct TrafficSample {
  time::Timestamp time;
  std::uint32_t pid = 0;
  std::optional<std::string> program;  // full image path
  Protocol protocol;
  std::string local_address;
  std::uint16_t local_port = 0;
  std::string remote_address;
  std::uint16_t remote_port = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint32_t opened = 0;    // outgoing connection set-ups
  std::uint32_t accepted = 0;  // accepted connections

  // An object or the array form; anything else is refused as of the wrong type.
  [[nodiscard]] static json::Expected<TrafficSample> read_value(const json::Value& value);
  // Every element of a JSON array, in order; the first element that fails fails the list.
  [[nodiscard]] static json::Expected<std::vector<TrafficSample>> list_from_value(
      const json::Value& value);

  friend bool operator==(const TrafficSample&, const TrafficSample&) = default;
};

// One answered DNS query.
struct DnsAnswer {
  std::string name;  // as queried
  std::vector<std::string> addresses;

  [[nodiscard]] static json::Expected<DnsAnswer> read_value(const json::Value& value);
  [[nodiscard]] static json::Expected<std::vector<DnsAnswer>> list_from_value(
      const json::Value& value);

  friend bool operator==(const DnsAnswer&, const DnsAnswer&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::TrafficSample> {
  using S = model::TrafficSample;
  static constexpr std::string_view name = "TrafficSample";
  static constexpr auto fields = std::tuple{
      required("time", &S::time),
      required("pid", &S::pid),
      optional_field("program", &S::program),
      required("protocol", &S::protocol),
      with_default("local_address", &S::local_address),
      with_default("local_port", &S::local_port),
      required("remote_address", &S::remote_address),
      with_default("remote_port", &S::remote_port),
      with_default("sent", &S::sent),
      with_default("received", &S::received),
      with_default("opened", &S::opened),
      with_default("accepted", &S::accepted),
  };
};

template <>
struct RecordTraits<model::DnsAnswer> {
  static constexpr std::string_view name = "DnsAnswer";
  static constexpr auto fields = std::tuple{
      required("name", &model::DnsAnswer::name),
      required("addresses", &model::DnsAnswer::addresses),
  };
};

}  // namespace kesp::core::json
