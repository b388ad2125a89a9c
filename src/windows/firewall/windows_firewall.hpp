#pragma once

// The firewall backend over Windows Defender Firewall. Its logic works against the COM-shaped
// interfaces of com_api.hpp: the COM glue on Windows, the simulated system firewall elsewhere.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"
#include "core/backend/firewall_backend.hpp"
#include "windows/firewall/com_api.hpp"
#include "windows/misc/warning.hpp"

namespace kesp::windows::firewall {

using core::Result;
using core::Status;

using kesp::windows::WarningFn;
inline constexpr std::string_view kLogTarget = "kesp_windows::firewall";

// "<operation>: <description>", E_BACKEND, details {"hresult": "0x%08X"}.
[[nodiscard]] core::api::KespError com_error(std::string_view operation, const ComFailure& failure);
// "0x" and eight upper-case hex digits.
[[nodiscard]] std::string hresult_text(std::uint32_t hresult);
// A failure as the listing's warning shows it: "description (0x...)", or the HRESULT alone.
[[nodiscard]] std::string failure_text(const ComFailure& failure);

// One rule to an FwRule; fails with the error of the first required property that cannot be
// read (Name, Direction, Action, Protocol, Enabled, Profiles).
[[nodiscard]] ComResult<core::model::FwRule> read_rule(RuleObject& rule);

// How a removal of `names` is spread: the effective number of workers (below 2: no threads) and
// the size of each consecutive chunk (the last may be shorter).
struct ChunkPlan {
  std::size_t workers = 1;
  std::size_t chunk = 0;
};
inline constexpr std::size_t kMaxWorkers = 8;
inline constexpr std::size_t kNamesPerWorker = 16;
[[nodiscard]] std::size_t workers_asked(std::size_t names);
[[nodiscard]] ChunkPlan plan_chunks(std::size_t names, std::size_t asked);

// Runs `worker` on one thread per chunk of `names` (as plan_chunks cuts them) and gives one
// outcome per name, in name order. A worker gives the outcomes of its chunk; a chunk whose
// worker could not start, ended abnormally or gave the wrong count, and every name whose outcome
// is an error, is retried once with `retry` on the calling thread.
using ChunkWorker = std::function<std::vector<Status>(std::span<const std::string> chunk)>;
using NameAction = std::function<Status(const std::string& name)>;
[[nodiscard]] std::vector<Status> parallel_apply(std::span<const std::string> names,
                                                 std::size_t asked, const ChunkWorker& worker,
                                                 const NameAction& retry);

class WindowsFirewall final : public core::backend::FirewallBackend {
 public:
  // Initialises COM for the calling thread (never uninitialised there) and opens the policy.
  [[nodiscard]] static Result<std::unique_ptr<WindowsFirewall>> open(
      std::shared_ptr<ComRuntime> runtime, WarningFn warn = {});

  std::string_view name() const override { return "windows"; }
  Result<std::vector<core::model::FwRule>> list_rules() override;
  std::size_t skipped_in_last_listing() const override { return skipped_; }
  Status add_rule(const core::model::FwRule& rule) override;
  // As remove_with. Only a definite "not found" on the re-check after a failed Remove counts as
  // removed.
  Status remove_rule(std::string_view name) override;
  // One enumeration tells the names apart; those only kesp's rules have are removed by up to 8
  // worker threads, each with its own COM and policy, 16 names per worker.
  std::vector<Status> remove_rules(std::span<const std::string> names) override;
  Result<std::size_t> set_enabled_matching(const core::model::FwRule& rule, bool enabled) override;
  // Builds and checks the new rule first, so a refused rule removes nothing; when the add still
  // fails, the removed rules are put back.
  Status replace_rule(std::string_view name, const core::model::FwRule& rule) override;
  Result<std::vector<core::model::NetworkPolicy>> read_policies() override;
  Status write_policies(const core::model::NetworkPolicy& policy) override;

 private:
  WindowsFirewall(std::shared_ptr<ComRuntime> runtime, std::unique_ptr<PolicyObject> policy,
                  WarningFn warn);

  void warn(std::string_view message) const;
  // Enumerates the rules collection, reading each rule; unreadable rules are warned and skipped.
  Status enumerate(
      RulesCollection& rules,
      const std::function<void(std::unique_ptr<RuleObject>, core::model::FwRule)>& on_rule) const;

  std::shared_ptr<ComRuntime> runtime_;
  std::unique_ptr<PolicyObject> policy_;
  WarningFn warn_;
  mutable std::size_t skipped_ = 0;  // by the last enumeration
};

// A new NetFwRule object with every field of `rule` set (Protocol only when not 256, ports and
// addresses only when not empty); a refused field gives "invalid rule '<name>'".
[[nodiscard]] Result<std::unique_ptr<RuleObject>> build_rule(PolicyObject& policy,
                                                             const core::model::FwRule& rule);
// The steps of a removal of kesp's rules of one name against one policy. Where no other rule may
// have the name, INetFwRules::Remove takes it; else each of kesp's rules is first given a name of
// its own, and that is removed, so that another program's rule of the name stays.
[[nodiscard]] Status remove_with(PolicyObject& policy, std::string_view name);

// The COM runtime of Windows (CoInitializeEx, NetFwPolicy2); defined only in Windows builds.
[[nodiscard]] std::shared_ptr<ComRuntime> com_runtime();

// The system firewall: the COM backend on Windows; elsewhere the simulated system firewall in
// the file named by KESP_SIM_FIREWALL, else in a fixed file under the data root.
[[nodiscard]] Result<std::unique_ptr<core::backend::FirewallBackend>> open_system_firewall(
    WarningFn warn = {});

}  // namespace kesp::windows::firewall
