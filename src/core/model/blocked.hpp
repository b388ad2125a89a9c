#pragma once

// Blocked connections as the engine's ring, the history files and the API hold them, and the
// block-event source's status as the API reports it.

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
#include "core/model/enum_names.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::model {

// Whether blocked-connection events reach the service and, when set, the source's explanation.
struct BlockEventsStatus {
  bool available = false;
  std::optional<std::string> reason;

  [[nodiscard]] json::Value to_value() const;

  friend bool operator==(const BlockEventsStatus&, const BlockEventsStatus&) = default;
};

// One blocked connection, or several attempts of one connection merged into one record.
struct BlockedConnection {
  time::Timestamp time;  // the latest attempt
  std::optional<time::Timestamp> first_time;
  std::uint32_t count = 1;  // attempts; read as 1 when absent
  std::optional<std::string> program;
  std::optional<std::uint32_t> pid;
  Direction direction = Direction::In;
  Protocol protocol;
  std::string local_address;
  std::optional<std::uint16_t> local_port;
  std::string remote_address;
  std::optional<std::uint16_t> remote_port;
  std::optional<uuid::Uuid> matched_wildcard_id;
  std::vector<std::string> lists;      // ids of the filter lists that hold the remote address
  std::optional<std::string> learned;  // signer name when learning allowed the program
  std::optional<std::string> host;

  friend bool operator==(const BlockedConnection&, const BlockedConnection&) = default;
};

// The attempts a record stands for: never fewer than one (a stored count of 0 reads as 1).
[[nodiscard]] inline std::uint32_t attempts_of(const BlockedConnection& r) {
  return r.count == 0 ? 1 : r.count;
}

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::BlockEventsStatus> {
  using S = model::BlockEventsStatus;
  static constexpr std::string_view name = "BlockEventsStatus";
  static constexpr auto fields = std::tuple{
      required("available", &S::available),
      optional_field("reason", &S::reason),
  };
};

// A history line, the items of blocked.list and the event of dev.inject_blocked all share this
// form; the addresses are written even when empty.
template <>
struct RecordTraits<model::BlockedConnection> {
  using B = model::BlockedConnection;
  static constexpr std::string_view name = "BlockedConnection";
  static constexpr auto fields = std::tuple{
      required("time", &B::time),
      optional_field("first_time", &B::first_time),
      with_default("count", &B::count),
      optional_field("program", &B::program),
      optional_field("pid", &B::pid),
      required("direction", &B::direction),
      required("protocol", &B::protocol),
      with_default("local_address", &B::local_address),
      optional_field("local_port", &B::local_port),
      with_default("remote_address", &B::remote_address),
      optional_field("remote_port", &B::remote_port),
      optional_field("matched_wildcard_id", &B::matched_wildcard_id),
      with_default("lists", &B::lists, Omit::Empty),
      optional_field("learned", &B::learned),
      optional_field("host", &B::host),
  };
};

// Instantiated once, in blocked.cpp: the history reads it line by line and every API record that
// holds one writes it.
template <>
struct Codec<model::BlockedConnection> {
  static Status read(Reader& r, model::BlockedConnection& out);
  static void write(Writer& w, const model::BlockedConnection& v);
};

}  // namespace kesp::core::json
