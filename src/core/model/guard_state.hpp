#pragma once

// The rule guard's persistent part: rules of other programs waiting for review, the ones it
// disabled, and the fingerprints it no longer reports.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::model {

struct PendingRule {
  std::string fingerprint;
  FwRule rule;
  std::uint64_t count = 0;
  time::Timestamp first_seen;

  friend bool operator==(const PendingRule&, const PendingRule&) = default;
};

struct GuardedRule {
  std::string fingerprint;  // of the rule in its disabled form
  FwRule rule;
  std::uint64_t count = 0;
  time::Timestamp disabled_at;

  friend bool operator==(const GuardedRule&, const GuardedRule&) = default;
};

struct GuardState {
  bool enabled = false;
  // One entry per firewall rule, so repeats are meaningful: a list, not a set.
  std::vector<std::string> accepted;
  std::vector<std::string> trusted_groups;
  std::vector<PendingRule> pending;
  std::vector<GuardedRule> disabled;

  friend bool operator==(const GuardState&, const GuardState&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::PendingRule> {
  using S = model::PendingRule;
  static constexpr std::string_view name = "PendingRule";
  static constexpr auto fields = std::tuple{
      required("fingerprint", &S::fingerprint),
      required("rule", &S::rule),
      required("count", &S::count),
      required("first_seen", &S::first_seen),
  };
};

template <>
struct RecordTraits<model::GuardedRule> {
  using S = model::GuardedRule;
  static constexpr std::string_view name = "GuardedRule";
  static constexpr auto fields = std::tuple{
      required("fingerprint", &S::fingerprint),
      required("rule", &S::rule),
      required("count", &S::count),
      required("disabled_at", &S::disabled_at),
  };
};

template <>
struct RecordTraits<model::GuardState> {
  using S = model::GuardState;
  static constexpr std::string_view name = "GuardState";
  static constexpr auto fields = std::tuple{
      with_default("enabled", &S::enabled),
      with_default("accepted", &S::accepted, Omit::Empty),
      with_default("trusted_groups", &S::trusted_groups, Omit::Empty),
      with_default("pending", &S::pending, Omit::Empty),
      with_default("disabled", &S::disabled, Omit::Empty),
  };
};

}  // namespace kesp::core::json
