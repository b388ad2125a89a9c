/*
 * Defines the record for one pending decision and the field table that maps it to and from JSON.
 * The table alone sets the key names, their order and which of them may be missing, so a new
 * member stays out of the JSON until it is listed there.
 */
#pragma once

// A blocked program waiting for the user's decision, as `notifications.list` answers it.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::api {

struct Notification {
  uuid::Uuid id;
  std::string program;
  std::string program_name;
  std::optional<std::string> publisher;
  std::vector<std::string> services;
  std::optional<std::uint32_t> pid;
  // The default serves records built in code; in JSON the key is required, so a missing direction
  // is an error and does not turn into Out.
  model::Direction direction = model::Direction::Out;
  model::Protocol protocol = model::Protocol::any();
  std::string remote_address;
  std::optional<std::uint16_t> remote_port;  // a present 0 is written as 0
  std::optional<std::uint16_t> local_port;
  time::Timestamp first_time;
  time::Timestamp last_time;
  std::uint32_t attempts = 0;

  friend bool operator==(const Notification&, const Notification&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

// Keys are written in the order of this tuple. The specialization has to be visible wherever a
// Notification, or a result holding one, is converted.
template <>
struct RecordTraits<api::Notification> {
  using N = api::Notification;
  static constexpr std::string_view name = "Notification";
  static constexpr auto fields = std::tuple{
      required("id", &N::id),
      required("program", &N::program),
      required("program_name", &N::program_name),
      optional_field("publisher", &N::publisher),
      with_default("services", &N::services),
      optional_field("pid", &N::pid),
      required("direction", &N::direction),
      required("protocol", &N::protocol),
      with_default("remote_address", &N::remote_address),
      optional_field("remote_port", &N::remote_port),
      optional_field("local_port", &N::local_port),
      required("first_time", &N::first_time),
      required("last_time", &N::last_time),
      required("attempts", &N::attempts),
  };
};

}  // namespace kesp::core::json
