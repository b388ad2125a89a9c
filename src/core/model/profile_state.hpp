#pragma once

// What kesp remembers about firewall profiles: the way back after a time limit, the policies as
// they were before the first switch, and the drift bookkeeping of the applied profile.

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::model {

struct ProfileReturn {
  Profile to = Profile::High;
  time::Timestamp at;

  friend bool operator==(const ProfileReturn&, const ProfileReturn&) = default;
};

// The state of one of the firewall's three networks.
struct NetworkPolicy {
  NetworkKind network = NetworkKind::Domain;
  bool firewall_enabled = false;
  Action default_inbound_action = Action::Block;
  Action default_outbound_action = Action::Allow;

  friend bool operator==(const NetworkPolicy&, const NetworkPolicy&) = default;
};

struct Snapshot {
  time::Timestamp taken_at;
  std::vector<NetworkPolicy> policies;
  // Unset when the audit policy could not be read at the time of the switch.
  std::optional<bool> audit_failure;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct ProfileState {
  std::vector<time::Timestamp> restore_attempts;
  bool conflict = false;

  friend bool operator==(const ProfileState&, const ProfileState&) = default;
};

// The policies a new in-memory firewall starts with: every network on, inbound blocked, outbound
// allowed, in the order domain, private, public.
std::vector<NetworkPolicy> initial_network_policies();

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::ProfileReturn> {
  static constexpr std::string_view name = "ProfileReturn";
  static constexpr auto fields = std::tuple{
      required("to", &model::ProfileReturn::to),
      required("at", &model::ProfileReturn::at),
  };
};

template <>
struct RecordTraits<model::NetworkPolicy> {
  static constexpr std::string_view name = "NetworkPolicy";
  static constexpr auto fields = std::tuple{
      required("network", &model::NetworkPolicy::network),
      required("firewall_enabled", &model::NetworkPolicy::firewall_enabled),
      required("default_inbound_action", &model::NetworkPolicy::default_inbound_action),
      required("default_outbound_action", &model::NetworkPolicy::default_outbound_action),
  };
};

template <>
struct RecordTraits<model::Snapshot> {
  static constexpr std::string_view name = "Snapshot";
  static constexpr auto fields = std::tuple{
      required("taken_at", &model::Snapshot::taken_at),
      with_default("policies", &model::Snapshot::policies),
      optional_field("audit_failure", &model::Snapshot::audit_failure),
  };
};

template <>
struct RecordTraits<model::ProfileState> {
  static constexpr std::string_view name = "ProfileState";
  static constexpr auto fields = std::tuple{
      with_default("restore_attempts", &model::ProfileState::restore_attempts),
      with_default("conflict", &model::ProfileState::conflict),
  };
};

}  // namespace kesp::core::json
