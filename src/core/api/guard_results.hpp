/*
 * Describes what the rule guard reports and how a decision is answered, as plain structs with
 * their JSON field lists below. GuardView is the full picture, with its settings and two lists of
 * GuardEntry. GuardDecideResult answers a decision, and DevForeignRuleParams is input only.
 */
#pragma once

// Results of the rule guard's methods, and the params of dev.foreign_rule.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::api {

// One rule of another program under review: pending, or disabled by the guard.
struct GuardEntry {
  std::string id;  // "review:" and the fingerprint
  RuleView rule;
  std::uint64_t count = 0;
  // Its meaning depends on the list the entry is in, so an entry moved from pending to disabled
  // needs a new time.
  time::Timestamp since;  // first seen (pending) or disabled at (disabled)
};

struct GuardView {
  bool enabled = false;
  std::uint64_t accepted = 0;
  std::vector<std::string> trusted_groups;
  // Both lists share one entry type and an entry has no state of its own; only the list tells
  // which it is.
  std::vector<GuardEntry> pending;
  std::vector<GuardEntry> disabled;
};

struct GuardDecideResult {
  std::vector<std::string> decided;
  // Sent as its own number, so a reader should not derive it from the length of `decided`.
  std::uint64_t rules_changed = 0;

  friend bool operator==(const GuardDecideResult&, const GuardDecideResult&) = default;
};

struct DevForeignRuleParams {
  std::optional<model::FwRule> add;
  std::optional<std::string> remove;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

template <>
struct RecordTraits<api::GuardEntry> {
  using E = api::GuardEntry;
  static constexpr std::string_view name = "GuardEntry";
  static constexpr auto fields = std::tuple{
      required("id", &E::id),
      required("rule", &E::rule),
      required("count", &E::count),
      required("since", &E::since),
  };
};

template <>
struct RecordTraits<api::GuardView> {
  using V = api::GuardView;
  static constexpr std::string_view name = "GuardView";
  // All keys are required, so empty lists are sent as empty arrays.
  static constexpr auto fields = std::tuple{
      required("enabled", &V::enabled),
      required("accepted", &V::accepted),
      required("trusted_groups", &V::trusted_groups),
      required("pending", &V::pending),
      required("disabled", &V::disabled),
  };
};

template <>
struct RecordTraits<api::GuardDecideResult> {
  using R = api::GuardDecideResult;
  static constexpr std::string_view name = "GuardDecideResult";
  static constexpr auto fields = std::tuple{
      required("decided", &R::decided),
      required<SizeCodec>("rules_changed", &R::rules_changed),
  };
};

template <>
struct RecordTraits<api::DevForeignRuleParams> {
  using P = api::DevForeignRuleParams;
  static constexpr std::string_view name = "DevForeignRuleParams";
  // Both are optional, so the record accepts add, remove, both or neither; any stricter rule is up
  // to the method.
  static constexpr auto fields = std::tuple{
      optional_field("add", &P::add),
      optional_field("remove", &P::remove),
  };
};

}  // namespace kesp::core::json
