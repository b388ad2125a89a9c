/*
 * Turns the params of the smaller methods into typed values before an operation sees them. Each
 * struct gives the member types and fallback values, and its RecordTraits entry decides which keys
 * a client must send. Reading settles only shape and type; ranges, and combinations such as
 * neither an id nor `all`, are left to the operation. The order inside each `fields` tuple is part
 * of the interface, because params may also come as a positional array.
 */
#pragma once

// Params of the settings and service switches, learning, the profile, notification and list
// exceptions, decisions, alerts and the rule guard, read with api::read_params.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/model/enum_names.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::api {

// The `reason` fields are only type-checked here: the dispatcher takes the audit reason from the
// raw params itself.
struct SetFlagParams {
  // The initialiser is not a fallback for clients: the key is required, so leaving it out is an
  // error and not a request to switch off.
  bool enabled = false;
  std::optional<std::string> reason;

  friend bool operator==(const SetFlagParams&, const SetFlagParams&) = default;
};

// The most hours a learning period may last; the service refuses more.
inline constexpr std::uint32_t kMaxLearningHours = 720;

// `enabled` and `hours` can each be left out and the operation can tell. `include` is a plain
// vector, so a missing list and an empty one look the same.
struct LearningParams {
  std::optional<bool> enabled;
  std::optional<std::uint32_t> hours;
  std::vector<std::string> include;
};

// A timed profile switch lasts 1 to 1440 minutes.
inline constexpr std::uint32_t kProfileMaxMinutes = 1440;

struct ProfileSetParams {
  model::Profile profile = model::Profile::Medium;
  // Empty when absent or null. The reader accepts 0 and 4294967295 alike, so the 1 to 1440 range
  // is not enforced by this record.
  std::optional<std::uint32_t> minutes;
  std::optional<std::string> reason;

  friend bool operator==(const ProfileSetParams&, const ProfileSetParams&) = default;
};

struct ExceptionsParams {
  std::vector<std::string> exceptions;
};

// Same shape as ExceptionsParams, but a type of its own, so read errors name the right struct.
struct ListExceptionsParams {
  std::vector<std::string> exceptions;
};

struct DecideParams {
  uuid::Uuid id;
  model::Decision decision = model::Decision::Allow;
  // A client that sends no duration gets a permanent decision.
  model::RuleDuration duration = model::RuleDuration::Permanent;
  std::optional<std::string> service;
  std::optional<std::string> reason;

  friend bool operator==(const DecideParams&, const DecideParams&) = default;
};

// Missing params, `{}` and `[]` all read as a request for the open alerts.
struct AlertsListParams {
  model::AlertFilter state = model::AlertFilter::Open;

  friend bool operator==(const AlertsListParams&, const AlertsListParams&) = default;
};

// `{}` reads without error and leaves `id` empty and `all` false; `id` and `all` may also both be
// set. The operation has to settle both cases.
struct AlertsAckParams {
  std::optional<uuid::Uuid> id;
  bool all = false;
  std::optional<std::string> reason;

  friend bool operator==(const AlertsAckParams&, const AlertsAckParams&) = default;
};

struct GuardSetParams {
  std::optional<bool> enabled;
  // The optional around the vector keeps two requests apart: absent or null leaves it empty, while
  // `[]` is a present list with no groups.
  std::optional<std::vector<std::string>> trusted_groups;
};

struct GuardDecideParams {
  // Plain strings such as `review:1`, not UUIDs, so no format is checked on reading.
  std::vector<std::string> ids;
  bool all = false;
  model::GuardDecision decision = model::GuardDecision::Accept;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

template <>
struct RecordTraits<api::SetFlagParams> {
  using P = api::SetFlagParams;
  static constexpr std::string_view name = "SetFlagParams";
  static constexpr auto fields = std::tuple{
      required("enabled", &P::enabled),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<api::LearningParams> {
  using P = api::LearningParams;
  static constexpr std::string_view name = "LearningParams";
  static constexpr auto fields = std::tuple{
      optional_field("enabled", &P::enabled),
      optional_field("hours", &P::hours),
      with_default("include", &P::include),
  };
};

template <>
struct RecordTraits<api::ProfileSetParams> {
  using P = api::ProfileSetParams;
  static constexpr std::string_view name = "ProfileSetParams";
  static constexpr auto fields = std::tuple{
      required("profile", &P::profile),
      optional_field("minutes", &P::minutes),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<api::ExceptionsParams> {
  static constexpr std::string_view name = "ExceptionsParams";
  static constexpr auto fields =
      std::tuple{required("exceptions", &api::ExceptionsParams::exceptions)};
};

template <>
struct RecordTraits<api::ListExceptionsParams> {
  static constexpr std::string_view name = "ListExceptionsParams";
  static constexpr auto fields =
      std::tuple{required("exceptions", &api::ListExceptionsParams::exceptions)};
};

template <>
struct RecordTraits<api::DecideParams> {
  using P = api::DecideParams;
  static constexpr std::string_view name = "DecideParams";
  // `id` and `decision` come first, so a two-element array is enough; the other three may be
  // missing.
  static constexpr auto fields = std::tuple{
      required("id", &P::id),
      required("decision", &P::decision),
      with_default("duration", &P::duration),
      optional_field("service", &P::service),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<api::AlertsListParams> {
  static constexpr std::string_view name = "AlertsListParams";
  static constexpr auto fields = std::tuple{with_default("state", &api::AlertsListParams::state)};
};

template <>
struct RecordTraits<api::AlertsAckParams> {
  using P = api::AlertsAckParams;
  static constexpr std::string_view name = "AlertsAckParams";
  static constexpr auto fields = std::tuple{
      optional_field("id", &P::id),
      with_default("all", &P::all),
      optional_field("reason", &P::reason),
  };
};

template <>
struct RecordTraits<api::GuardSetParams> {
  using P = api::GuardSetParams;
  static constexpr std::string_view name = "GuardSetParams";
  static constexpr auto fields = std::tuple{
      optional_field("enabled", &P::enabled),
      optional_field("trusted_groups", &P::trusted_groups),
  };
};

template <>
struct RecordTraits<api::GuardDecideParams> {
  using P = api::GuardDecideParams;
  static constexpr std::string_view name = "GuardDecideParams";
  // The one required field stands last, so the array form needs all three values: `[[], true]` is
  // refused for its length of 2.
  static constexpr auto fields = std::tuple{
      with_default("ids", &P::ids),
      with_default("all", &P::all),
      required("decision", &P::decision),
  };
};

}  // namespace kesp::core::json
