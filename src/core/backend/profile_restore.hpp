#pragma once

// Giving the firewall back after kesp managed its profile: the policies as they were before the
// first switch, and the removal of the profile rules. The service's release and `kesp reset`
// (which runs without the service) share these.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/api/error.hpp"
#include "core/json/record.hpp"
#include "core/model/profile_state.hpp"
#include "core/model/rule.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::backend {
class FirewallBackend;
}  // namespace kesp::core::backend

namespace kesp::core::backend::profile {

// The fixed ids of the two block-all rules of profile high, so they are found again after a
// restart or a lost state file.
inline constexpr uuid::Uuid kHighInboundId{uuid::Uuid::Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                             0x40, 0x00, 0x80, 0x00, 0x00, 0x00,
                                                             0x00, 0x00, 0x00, 0xa1}};
inline constexpr uuid::Uuid kHighOutboundId{uuid::Uuid::Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                              0x40, 0x00, 0x80, 0x00, 0x00, 0x00,
                                                              0x00, 0x00, 0x00, 0xa2}};
inline constexpr std::string_view kHighInboundLabel = "profile high - block all inbound";
inline constexpr std::string_view kHighOutboundLabel = "profile high - block all outbound";

// The two block-all rules of profile high in `group`, inbound first.
[[nodiscard]] std::vector<model::FwRule> high_rules(std::string_view group);

// A rule of `group` (ASCII case ignored) whose name begins with "kesp:" and whose description
// carries the source "profile". Profile rules of other groups are never touched.
[[nodiscard]] bool is_profile_rule(const model::FwRule& rule, std::string_view group);

// What a release did, in the order of its steps.
struct ReleaseReport {
  std::uint64_t policies_restored = 0;
  std::uint64_t rules_removed = 0;
  bool audit_restored = false;
  std::vector<std::string> failed;

  friend bool operator==(const ReleaseReport&, const ReleaseReport&) = default;
};

using SetAuditPolicy = std::function<Status(bool)>;

// Writes back every policy of the snapshot (a failure does not stop the others), removes the
// profile rules of `group`, and sets the failure-audit policy back when the snapshot knows it.
[[nodiscard]] ReleaseReport restore_policies(FirewallBackend& backend,
                                             const model::Snapshot& snapshot,
                                             std::string_view group,
                                             const SetAuditPolicy& set_audit_policy);

// Removes every profile rule of `group`; gives the number removed and appends one text per
// failure to `failed`.
[[nodiscard]] std::uint64_t restore_rules(FirewallBackend& backend, std::string_view group,
                                          std::vector<std::string>& failed);

}  // namespace kesp::core::backend::profile

namespace kesp::core::json {

template <>
struct RecordTraits<backend::profile::ReleaseReport> {
  using R = backend::profile::ReleaseReport;
  static constexpr std::string_view name = "ReleaseReport";
  static constexpr auto fields = std::tuple{
      required("policies_restored", &R::policies_restored),
      required("rules_removed", &R::rules_removed),
      required("audit_restored", &R::audit_restored),
      required("failed", &R::failed),
  };
};

}  // namespace kesp::core::json
