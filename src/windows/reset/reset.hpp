#pragma once

// Taking kesp off the firewall without the service: `kesp reset` opens the system firewall and
// the state file itself and runs these operations on its own thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/api/error.hpp"
#include "core/backend/profile_restore.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/model/rule.hpp"

namespace kesp::core::backend {
class FirewallBackend;
}  // namespace kesp::core::backend
namespace kesp::core::store {
class StateStore;
}  // namespace kesp::core::store

namespace kesp::windows::reset {

using core::Result;

// What a removal of group rules did; printed and written into the reset's audit entry.
struct ResetReport {
  std::vector<std::string> groups;   // searched, in the order given
  std::vector<std::string> removed;  // in the order of the listing
  std::uint64_t foreign_before = 0;
  std::uint64_t foreign_after = 0;
  std::vector<std::string> failed;  // "{name}: {message}"

  [[nodiscard]] core::json::Value to_value() const;

  friend bool operator==(const ResetReport&, const ResetReport&) = default;
};

// A rule of kesp's (is_kesp_own) in one of `groups` (ASCII case ignored).
[[nodiscard]] bool rule_in_groups(std::span<const std::string> groups,
                                  const core::model::FwRule& rule);
// The names of the rules that rule_in_groups accepts, in the order of the listing.
[[nodiscard]] std::vector<std::string> select_group_rules(
    std::span<const core::model::FwRule> rules, std::span<const std::string> groups);

// A removal whose second listing failed still reports what it removed: `foreign_after` then
// repeats `foreign_before` and `recount_error` holds the listing's error.
struct GroupRemoval {
  ResetReport report;
  std::optional<core::api::KespError> recount_error;
};

// Lists, removes the group rules in one remove_rules call (a failed rule does not stop the
// others; another program's rule of the same name stays) and lists again. A failed first
// listing is the error and removes nothing.
[[nodiscard]] Result<GroupRemoval> remove_group_rules(core::backend::FirewallBackend& backend,
                                                      std::span<const std::string> groups);

using RestoreSummary = core::backend::profile::ReleaseReport;

// Gives back what the last profile changed (the snapshot's policies, the profile rules of
// `group`) and forgets the profile in state.json. Nothing when the state holds neither a profile
// nor a snapshot (the file is not written). A restore with failures keeps the snapshot, the only
// copy of the original settings, so a later release can try again. Load and save failures are
// the error; the firewall changes made before a failed save stay.
[[nodiscard]] Result<std::optional<RestoreSummary>> restore_original_state(
    core::store::StateStore& store, core::backend::FirewallBackend& backend, std::string_view group,
    const core::backend::profile::SetAuditPolicy& set_audit_policy);

// The system's failure-audit setter for the restore: the Security audit policy on Windows;
// elsewhere there is none, and a snapshot that names one gets an E_UNSUPPORTED failure text.
[[nodiscard]] core::backend::profile::SetAuditPolicy system_audit_setter();

// An entry of the data folder (or the folder itself) as the reset finds it: whether it is
// there, and why the reset must neither read nor write it. Refused is what the service's start
// would set aside, for the same reasons: the reset trusts only what the service would.
struct EntryLook {
  bool exists = false;
  std::optional<std::string> refused;
};
// `folder`: a folder may stand at `path`, else only a file.
[[nodiscard]] EntryLook look_at(const std::filesystem::path& path, bool folder);

// What the reset makes gets the modes the service's own files get, whatever umask the reset was
// started with.
void use_service_modes();

}  // namespace kesp::windows::reset

namespace kesp::core::json {

template <>
struct RecordTraits<windows::reset::ResetReport> {
  using R = windows::reset::ResetReport;
  static constexpr std::string_view name = "ResetReport";
  static constexpr auto fields = std::tuple{
      required("groups", &R::groups),
      required("removed", &R::removed),
      required("foreign_before", &R::foreign_before),
      required("foreign_after", &R::foreign_after),
      required("failed", &R::failed),
  };
};

}  // namespace kesp::core::json
