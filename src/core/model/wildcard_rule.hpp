/*
 * Defines the data of wildcard rules and their JSON field tables. A spec is the part a user edits;
 * a patch mirrors it with optional members and is applied onto it; the stored rule wraps a spec
 * with its identity and bookkeeping; a derived rule points back to its wildcard by id. The
 * RecordTraits tables drive reading and writing, so a member added to a struct stays out of the
 * JSON until its table lists it.
 */
#pragma once

// A rule over many programs (a pattern over program paths) and the concrete rules derived from
// it, one per matching program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/alert.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/managed_rule.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::model {

// A new member here needs a matching one in WildcardPatch, a line in WildcardPatch::apply and an
// entry in both field tables; otherwise updates silently pass it by.
struct WildcardSpec {
  std::string name;
  std::string pattern;
  Direction direction = Direction::Out;
  Action action = Action::Allow;
  Protocol protocol;
  // Ports and addresses are kept as text, and neither this type nor a patch checks them.
  std::string local_ports;
  std::string remote_ports;
  std::string remote_addresses;
  std::int32_t priority = 0;  // the higher one wins when several wildcards match a program
  bool enabled = true;
  std::string description;

  friend bool operator==(const WildcardSpec&, const WildcardSpec&) = default;
};

// The fields an update changes; absent and null both leave a field alone, "" clears a text.
struct WildcardPatch {
  // An empty optional means "leave as it is", so a patch with no member set changes nothing, and
  // going back to a default takes that value spelled out.
  std::optional<std::string> name;
  std::optional<std::string> pattern;
  std::optional<Direction> direction;
  std::optional<Action> action;
  std::optional<Protocol> protocol;
  std::optional<std::string> local_ports;
  std::optional<std::string> remote_ports;
  std::optional<std::string> remote_addresses;
  std::optional<std::int32_t> priority;
  std::optional<bool> enabled;
  std::optional<std::string> description;

  // Copies every field the patch holds onto `body`; no validation.
  void apply(WildcardSpec& body) const;

  friend bool operator==(const WildcardPatch&, const WildcardPatch&) = default;
};

// Equality covers the revision and both timestamps too, so two rules with the same spec can still
// differ; compare the spec members to ask whether the settings match.
struct WildcardRule {
  uuid::Uuid id;
  WildcardSpec spec;  // stored flat, between id and base
  std::string base;   // the folder the scan for matching programs starts from
  bool broad = false;
  // The initial value is for rules built in code; JSON has to carry the number.
  std::uint64_t revision = 1;
  time::Timestamp created_at;
  time::Timestamp updated_at;
  ClientRef created_by;

  friend bool operator==(const WildcardRule&, const WildcardRule&) = default;
};

struct DerivedRule {
  uuid::Uuid id;
  // The id of the WildcardRule this one came from.
  uuid::Uuid wildcard_id;
  Direction direction = Direction::Out;
  std::string program;
  std::string program_key;
  time::Timestamp created_at;
  std::optional<time::Timestamp> missing_since;  // none while the program file exists
  DerivedStatus status = DerivedStatus::Active;
  std::string firewall_name;

  friend bool operator==(const DerivedRule&, const DerivedRule&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

// Just the name and the pattern must be present; the other members may be left out. The strings
// here are the JSON keys, so renaming one changes the format of whatever is already stored.
template <>
struct RecordTraits<model::WildcardSpec> {
  using S = model::WildcardSpec;
  static constexpr std::string_view name = "WildcardSpec";
  static constexpr auto fields = std::tuple{
      required("name", &S::name),
      required("pattern", &S::pattern),
      with_default("direction", &S::direction),
      with_default("action", &S::action),
      with_default("protocol", &S::protocol),
      with_default("local_ports", &S::local_ports, Omit::Empty),
      with_default("remote_ports", &S::remote_ports, Omit::Empty),
      with_default("remote_addresses", &S::remote_addresses, Omit::Empty),
      with_default("priority", &S::priority),
      with_default("enabled", &S::enabled),
      with_default("description", &S::description, Omit::Empty),
  };
};

// Every entry is optional, so an empty object reads as a patch that changes nothing. The keys
// match those of WildcardSpec.
template <>
struct RecordTraits<model::WildcardPatch> {
  using S = model::WildcardPatch;
  static constexpr std::string_view name = "WildcardPatch";
  static constexpr auto fields = std::tuple{
      optional_field("name", &S::name),
      optional_field("pattern", &S::pattern),
      optional_field("direction", &S::direction),
      optional_field("action", &S::action),
      optional_field("protocol", &S::protocol),
      optional_field("local_ports", &S::local_ports),
      optional_field("remote_ports", &S::remote_ports),
      optional_field("remote_addresses", &S::remote_addresses),
      optional_field("priority", &S::priority),
      optional_field("enabled", &S::enabled),
      optional_field("description", &S::description),
  };
};

template <>
struct RecordTraits<model::WildcardRule> {
  using S = model::WildcardRule;
  static constexpr std::string_view name = "WildcardRule";
  // The spec has no key of its own: its members sit beside "id" and "base" in one object. Their
  // keys must therefore stay distinct from the ones listed here.
  static constexpr auto fields = std::tuple{
      required("id", &S::id),
      flatten(&S::spec),
      required("base", &S::base),
      required("broad", &S::broad),
      required("revision", &S::revision),
      required("created_at", &S::created_at),
      required("updated_at", &S::updated_at),
      required("created_by", &S::created_by),
  };
};

// Compiled once, in wildcard_rule.cpp.
template <>
struct Codec<model::WildcardRule> {
  // This specialization takes the place of a generic record codec for the rule; the flattened spec
  // is handled in the definitions.
  static Status read(Reader& r, model::WildcardRule& out);
  static void write(Writer& w, const model::WildcardRule& v);
};

template <>
struct RecordTraits<model::DerivedRule> {
  using S = model::DerivedRule;
  static constexpr std::string_view name = "DerivedRule";
  // All but "missing_since" must be present, "direction" and "status" included, although the
  // struct gives both an initial value. The order of the entries is also the order of the array
  // form, so inserting one in the middle shifts the positions after it.
  static constexpr auto fields = std::tuple{
      required("id", &S::id),
      required("wildcard_id", &S::wildcard_id),
      required("direction", &S::direction),
      required("program", &S::program),
      required("program_key", &S::program_key),
      required("created_at", &S::created_at),
      optional_field("missing_since", &S::missing_since),
      required("status", &S::status),
      required("firewall_name", &S::firewall_name),
  };
};

}  // namespace kesp::core::json
