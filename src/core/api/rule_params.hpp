/*
 * Declares what a caller may send to the rule and wildcard methods and how each record maps to
 * JSON. The structs hold the values once read; the RecordTraits specialisations below list the
 * same members with their JSON keys and say whether a key is required, optional or defaulted.
 * Reading settles types and presence only, so lifetimes and limits arrive as sent, and the
 * constants here are for the code that uses them. A new member needs an entry in its field list as
 * well, or it is neither read nor written.
 */
#pragma once

// Params of the rule and wildcard methods, read with api::read_params.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/api/rule_bodies.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::api {

// The `reason` fields below are only type-checked: the dispatcher takes the reason that reaches
// the audit log from the raw params itself.
struct RuleCreateParams {
  RuleSpec spec;
  // Empty when the key is absent or null, which is different from a lifetime of 0.
  std::optional<std::uint64_t> expires_in_secs;
  bool until_restart = false;
  std::optional<std::string> reason;

  friend bool operator==(const RuleCreateParams&, const RuleCreateParams&) = default;
};

// The id is plain text, so any string reads and a malformed one is not a params error. Without an
// expected revision the member stays empty, which is not the same as expecting revision 0.
struct RuleUpdateParams {
  std::string id;
  RulePatch patch;
  std::optional<std::uint64_t> expected_revision;
  std::optional<std::string> reason;

  friend bool operator==(const RuleUpdateParams&, const RuleUpdateParams&) = default;
};

// A temporary rule lasts 60 seconds to 7 days.
inline constexpr std::uint64_t kRuleExpiryMinSecs = 60;
// 7 * 24 * 60 * 60 seconds.
inline constexpr std::uint64_t kRuleExpiryMaxSecs = 604'800;

// The bounds of rules.list's `limit`: absent 500, outside 1 to 5000 the nearest bound.
inline constexpr std::size_t kRulesListDefaultLimit = 500;
// Reading does not apply the bound: a limit of 18446744073709551615 reads without error and is
// stored unchanged.
inline constexpr std::size_t kRulesListMaxLimit = 5000;

// No member is required, so absent params, an empty object and an empty array all read as a
// request with the All owner filter and nothing else set.
struct RulesListParams {
  model::OwnerFilter owner = model::OwnerFilter::All;
  std::optional<std::string> text;
  std::optional<std::string> program;
  std::optional<model::Direction> direction;
  std::optional<model::Action> action;
  std::optional<bool> enabled;
  std::optional<model::Origin> origin;
  // Parsed as a UUID while the params are read, so a malformed id is refused there and does not
  // turn into a filter that matches nothing.
  std::optional<uuid::Uuid> wildcard_id;
  std::optional<std::size_t> limit;
  std::optional<std::size_t> offset;

  friend bool operator==(const RulesListParams&, const RulesListParams&) = default;
};

// Also the params of `lists.remove`.
struct IdParams {
  std::string id;
};

struct DeleteParams {
  std::string id;
  std::optional<std::string> reason;

  friend bool operator==(const DeleteParams&, const DeleteParams&) = default;
};

struct WildcardCreateParams {
  WildcardSpec spec;
  // Stays false unless the caller sends true; a null is a type error and not a way to ask for the
  // default.
  bool confirm_broad = false;
  std::optional<std::string> reason;

  friend bool operator==(const WildcardCreateParams&, const WildcardCreateParams&) = default;
};

struct WildcardUpdateParams {
  std::string id;
  WildcardPatch patch;
  std::optional<std::uint64_t> expected_revision;
  bool confirm_broad = false;
  std::optional<std::string> reason;

  friend bool operator==(const WildcardUpdateParams&, const WildcardUpdateParams&) = default;
};

// The bounds of wildcards.preview's `limit`: absent 200, outside 1 to 10000 the nearest bound.
inline constexpr std::size_t kPreviewDefaultLimit = 200;
inline constexpr std::size_t kPreviewMaxLimit = 10'000;

struct WildcardPreviewParams {
  std::string pattern;
  std::optional<std::size_t> limit;

  friend bool operator==(const WildcardPreviewParams&, const WildcardPreviewParams&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

// The specialisations have to stand in the namespace of the primary template, hence the separate
// block. The order of a field list is also the order of the array form of the params, so a field
// put in the middle shifts the meaning of every later element for callers who send arrays.
template <>
struct RecordTraits<api::RuleCreateParams> {
  using P = api::RuleCreateParams;
  // Appears in error texts, as in "expected struct RuleUpdateParams with 4 elements", so renaming
  // it changes what callers see.
  static constexpr std::string_view name = "RuleCreateParams";
  static constexpr auto fields = std::tuple{
      required("spec", &P::spec),
      optional_field("expires_in_secs", &P::expires_in_secs),
      with_default("until_restart", &P::until_restart, Omit::Empty),  // only ever true
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<api::RuleUpdateParams> {
  using P = api::RuleUpdateParams;
  static constexpr std::string_view name = "RuleUpdateParams";
  // The two required fields come first, so the array form can drop the optional tail: ["x",{}] is
  // enough, while ["x"] fails on its length.
  static constexpr auto fields = std::tuple{
      required("id", &P::id),
      required("patch", &P::patch),
      optional_field("expected_revision", &P::expected_revision),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<api::RulesListParams> {
  using P = api::RulesListParams;
  static constexpr std::string_view name = "RulesListParams";
  // The size codec makes limit and offset errors say "usize", where other unsigned 64-bit fields
  // say "u64". The owner has a default but is no optional, so leaving it out is fine and null is
  // refused.
  static constexpr auto fields = std::tuple{
      with_default("owner", &P::owner),
      optional_field("text", &P::text),
      optional_field("program", &P::program),
      optional_field("direction", &P::direction),
      optional_field("action", &P::action),
      optional_field("enabled", &P::enabled),
      optional_field("origin", &P::origin),
      optional_field("wildcard_id", &P::wildcard_id),
      optional_field<SizeCodec>("limit", &P::limit),
      optional_field<SizeCodec>("offset", &P::offset),
  };
};

template <>
struct RecordTraits<api::IdParams> {
  static constexpr std::string_view name = "IdParams";
  static constexpr auto fields = std::tuple{required("id", &api::IdParams::id)};
};

template <>
struct RecordTraits<api::DeleteParams> {
  static constexpr std::string_view name = "DeleteParams";
  // With the reason optional and last, the array ["abc"] reads as an id without a reason.
  static constexpr auto fields = std::tuple{
      required("id", &api::DeleteParams::id),
      optional_field("reason", &api::DeleteParams::reason),
  };
};

template <>
struct RecordTraits<api::WildcardCreateParams> {
  using P = api::WildcardCreateParams;
  static constexpr std::string_view name = "WildcardCreateParams";
  static constexpr auto fields = std::tuple{
      required("spec", &P::spec),
      with_default("confirm_broad", &P::confirm_broad),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<api::WildcardUpdateParams> {
  using P = api::WildcardUpdateParams;
  static constexpr std::string_view name = "WildcardUpdateParams";
  // The flag sits before the reason, so in the array form a reason is the fifth element and can
  // only follow an explicit true or false.
  static constexpr auto fields = std::tuple{
      required("id", &P::id),
      required("patch", &P::patch),
      optional_field("expected_revision", &P::expected_revision),
      with_default("confirm_broad", &P::confirm_broad),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<api::WildcardPreviewParams> {
  using P = api::WildcardPreviewParams;
  static constexpr std::string_view name = "WildcardPreviewParams";
  static constexpr auto fields = std::tuple{
      required("pattern", &P::pattern),
      optional_field<SizeCodec>("limit", &P::limit),
  };
};

}  // namespace kesp::core::json
