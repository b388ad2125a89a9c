/*
 * Turns the JSON params of dispatcher methods into typed records. Each struct holds the C++
 * values, and its RecordTraits specialisation binds JSON keys to members and says which may be
 * missing. `from_params` hands the JSON to the shared reader, which fills a record or returns an
 * error. Only shape and type are settled here; limits, patterns and combinations of fields are
 * checked later by the operations.
 */
#pragma once

// Params of hello, of the settings and service switches, learning, the profile, notification
// and list exceptions, decisions, alerts and the rule guard; and the one reading rule every
// method's params go through.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api/error.hpp"
#include "core/api/params.hpp"
#include "core/api/rule_params.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/model/enums.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::dispatch {

// Null (also absent params) reads as {}; any failure is E_INVALID_ARGUMENT "invalid params: {}"
// without details. The params value itself is left untouched.
template <class T>
[[nodiscard]] Result<T> from_params(const json::Value& params) {
  return api::read_params<T>(&params);
}

using api::HelloParams;

// The `reason` fields are only type-checked here: the dispatcher takes the audit reason from the
// raw params itself.
struct SetFlagParams {
  // The initializer never stands in for a missing key, because the traits below make `enabled`
  // required.
  bool enabled = false;
  std::optional<std::string> reason;
};

struct LearningParams {
  // Optional so that a missing key differs from false: `{"hours":1}` reads well and is then
  // refused by the operation, not by the reader.
  std::optional<bool> enabled;
  std::optional<std::uint32_t> hours;
  // A missing list and an empty one look the same after reading.
  std::vector<std::string> include;
};

struct ProfileSetParams {
  model::Profile profile = model::Profile::Medium;
  // Zero passes the reader; profile.set refuses it afterwards as an invalid argument.
  std::optional<std::uint32_t> minutes;
  std::optional<std::string> reason;
};

struct ExceptionsParams {
  // Entries arrive as sent. Trimming, the pattern check and the limit of 100 entries come after
  // reading.
  std::vector<std::string> exceptions;
};

// Same shape as ExceptionsParams but a type of its own, so either can gain a field without
// changing the other method's params.
struct ListExceptionsParams {
  std::vector<std::string> exceptions;
};

struct DecideParams {
  uuid::Uuid id;
  model::Decision decision = model::Decision::Allow;
  // This value does take effect: a decision sent without `duration` counts as permanent.
  // `decision` above is required, so its initializer is never used that way.
  model::RuleDuration duration = model::RuleDuration::Permanent;
  std::optional<std::string> service;
  std::optional<std::string> reason;
};

struct AlertsListParams {
  // Without `state` only open alerts are listed; acknowledged ones need `"all"`.
  model::AlertFilter state = model::AlertFilter::Open;
};

struct AlertsAckParams {
  // Both `id` and `all` may be missing as far as the reader is concerned, so `{}` gives a valid
  // record. The operation must then insist on one of them.
  std::optional<uuid::Uuid> id;
  bool all = false;
  std::optional<std::string> reason;
};

struct GuardSetParams {
  // Both fields are optional so that a request can name one setting and leave the other
  // unmentioned.
  std::optional<bool> enabled;
  // A missing list stays distinct from an empty one, unlike a plain vector with a default.
  std::optional<std::vector<std::string>> trusted_groups;
};

struct GuardDecideParams {
  std::vector<std::string> ids;
  bool all = false;
  model::GuardDecision decision = model::GuardDecision::Accept;
};

}  // namespace kesp::core::dispatch

namespace kesp::core::json {

// In these traits `required` fails on a missing key, `optional_field` leaves the std::optional
// empty, and `with_default` keeps the member's initializer. A new member is not read until it is
// listed in `fields`.
template <>
struct RecordTraits<dispatch::SetFlagParams> {
  using P = dispatch::SetFlagParams;
  static constexpr std::string_view name = "SetFlagParams";
  static constexpr auto fields = std::tuple{
      required("enabled", &P::enabled),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<dispatch::LearningParams> {
  using P = dispatch::LearningParams;
  static constexpr std::string_view name = "LearningParams";
  static constexpr auto fields = std::tuple{
      optional_field("enabled", &P::enabled),
      optional_field("hours", &P::hours),
      with_default("include", &P::include),
  };
};

template <>
struct RecordTraits<dispatch::ProfileSetParams> {
  using P = dispatch::ProfileSetParams;
  static constexpr std::string_view name = "ProfileSetParams";
  static constexpr auto fields = std::tuple{
      required("profile", &P::profile),
      optional_field("minutes", &P::minutes),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<dispatch::ExceptionsParams> {
  static constexpr std::string_view name = "ExceptionsParams";
  static constexpr auto fields =
      std::tuple{required("exceptions", &dispatch::ExceptionsParams::exceptions)};
};

template <>
struct RecordTraits<dispatch::ListExceptionsParams> {
  static constexpr std::string_view name = "ListExceptionsParams";
  static constexpr auto fields =
      std::tuple{required("exceptions", &dispatch::ListExceptionsParams::exceptions)};
};

template <>
struct RecordTraits<dispatch::DecideParams> {
  using P = dispatch::DecideParams;
  static constexpr std::string_view name = "DecideParams";
  // A request needs only `id` and `decision`; a variant name that is not known fails here, before
  // any notification is looked up.
  static constexpr auto fields = std::tuple{
      required("id", &P::id),
      required("decision", &P::decision),
      with_default("duration", &P::duration),
      optional_field("service", &P::service),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<dispatch::AlertsListParams> {
  static constexpr std::string_view name = "AlertsListParams";
  static constexpr auto fields =
      std::tuple{with_default("state", &dispatch::AlertsListParams::state)};
};

template <>
struct RecordTraits<dispatch::AlertsAckParams> {
  using P = dispatch::AlertsAckParams;
  static constexpr std::string_view name = "AlertsAckParams";
  static constexpr auto fields = std::tuple{
      optional_field("id", &P::id),
      with_default("all", &P::all),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<dispatch::GuardSetParams> {
  using P = dispatch::GuardSetParams;
  static constexpr std::string_view name = "GuardSetParams";
  static constexpr auto fields = std::tuple{
      optional_field("enabled", &P::enabled),
      optional_field("trusted_groups", &P::trusted_groups),
  };
};

template <>
struct RecordTraits<dispatch::GuardDecideParams> {
  using P = dispatch::GuardDecideParams;
  static constexpr std::string_view name = "GuardDecideParams";
  // Only `decision` must be sent. With neither `ids` nor `all` the record still reads, as an empty
  // list and false.
  static constexpr auto fields = std::tuple{
      with_default("ids", &P::ids),
      with_default("all", &P::all),
      required("decision", &P::decision),
  };
};

}  // namespace kesp::core::json
