#pragma once

// A firewall rule that kesp owns: the body a caller asked for and what kesp keeps about it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/model/alert.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::model {

// The body of a rule as a caller chooses it; an empty port or address list means any.
struct RuleSpec {
  std::string name;
  std::optional<std::string> program;
  std::optional<std::string> service;
  Direction direction = Direction::Out;
  Action action = Action::Allow;
  Protocol protocol;
  std::string local_ports;
  std::string remote_ports;
  std::string remote_addresses;
  bool enabled = true;
  std::string description;

  friend bool operator==(const RuleSpec&, const RuleSpec&) = default;
};

// The fields an update changes; absent and null both leave a field alone.
struct RulePatch {
  std::optional<std::string> name;
  std::optional<std::string> program;  // the empty text removes the program limit
  std::optional<std::string> service;  // the empty text removes the service limit
  std::optional<Direction> direction;
  std::optional<Action> action;
  std::optional<Protocol> protocol;
  std::optional<std::string> local_ports;
  std::optional<std::string> remote_ports;
  std::optional<std::string> remote_addresses;
  std::optional<bool> enabled;
  std::optional<std::string> description;

  // Lays the patch over `body`; no validation (the engine checks the result).
  void apply(RuleSpec& body) const;

  friend bool operator==(const RulePatch&, const RulePatch&) = default;
};

struct ManagedRule {
  uuid::Uuid id;
  RuleSpec spec;  // stored flat, between id and owner
  Owner owner = Owner::Kesp;
  Origin origin = Origin::Manual;
  std::uint64_t revision = 1;
  time::Timestamp created_at;
  time::Timestamp updated_at;
  ClientRef created_by;
  std::optional<time::Timestamp> expires_at;
  // Boot time of Windows when a rule that lasts until the next restart was made.
  std::optional<time::Timestamp> until_boot;
  std::string firewall_name;

  friend bool operator==(const ManagedRule&, const ManagedRule&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::RuleSpec> {
  using S = model::RuleSpec;
  static constexpr std::string_view name = "RuleSpec";
  static constexpr auto fields = std::tuple{
      required("name", &S::name),
      optional_field("program", &S::program),
      optional_field("service", &S::service),
      required("direction", &S::direction),
      required("action", &S::action),
      with_default("protocol", &S::protocol),
      with_default("local_ports", &S::local_ports, Omit::Empty),
      with_default("remote_ports", &S::remote_ports, Omit::Empty),
      with_default("remote_addresses", &S::remote_addresses, Omit::Empty),
      with_default("enabled", &S::enabled),
      with_default("description", &S::description, Omit::Empty),
  };
};

template <>
struct RecordTraits<model::RulePatch> {
  using S = model::RulePatch;
  static constexpr std::string_view name = "RulePatch";
  static constexpr auto fields = std::tuple{
      optional_field("name", &S::name),
      optional_field("program", &S::program),
      optional_field("service", &S::service),
      optional_field("direction", &S::direction),
      optional_field("action", &S::action),
      optional_field("protocol", &S::protocol),
      optional_field("local_ports", &S::local_ports),
      optional_field("remote_ports", &S::remote_ports),
      optional_field("remote_addresses", &S::remote_addresses),
      optional_field("enabled", &S::enabled),
      optional_field("description", &S::description),
  };
};

template <>
struct RecordTraits<model::ManagedRule> {
  using S = model::ManagedRule;
  static constexpr std::string_view name = "ManagedRule";
  static constexpr auto fields = std::tuple{
      required("id", &S::id),
      flatten(&S::spec),
      required("owner", &S::owner),
      required("origin", &S::origin),
      required("revision", &S::revision),
      required("created_at", &S::created_at),
      required("updated_at", &S::updated_at),
      required("created_by", &S::created_by),
      optional_field("expires_at", &S::expires_at),
      optional_field("until_boot", &S::until_boot),
      required("firewall_name", &S::firewall_name),
  };
};

// The record's own keys first, then the flat body (flat_read.hpp); compiled once, in
// managed_rule.cpp.
template <>
struct Codec<model::ManagedRule> {
  static Status read(Reader& r, model::ManagedRule& out);
  static void write(Writer& w, const model::ManagedRule& v);
};

}  // namespace kesp::core::json
