#pragma once

// A stand-in for the system firewall on machines without Windows Defender Firewall: the
// COM-shaped objects of com_api.hpp over one rule store. The file store is shared by every
// process that opens the same file and locked for each operation, so the service, `kesp reset`
// and a test acting as another program all see one firewall.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/model/profile_state.hpp"
#include "core/model/rule.hpp"
#include "windows/firewall/com_api.hpp"

namespace kesp::windows::firewall::sim {

// One stored rule; `id` tells rules of the same name apart, as a live COM object does.
struct SimEntry {
  std::uint64_t id = 0;
  core::model::FwRule rule;

  friend bool operator==(const SimEntry&, const SimEntry&) = default;
};

struct SimDocument {
  std::uint64_t next_id = 1;
  std::vector<SimEntry> rules;  // in the order added
  std::vector<core::model::NetworkPolicy> policies;

  // No rules; domain, private, public with the firewall on, inbound blocked, outbound allowed.
  static SimDocument initial();
};

// Where the rules live. read() and update() each run under the store's lock; update() writes
// the document back only when `change` succeeds.
class SimStore {
 public:
  virtual ~SimStore() = default;
  virtual ComStatus read(const std::function<void(const SimDocument&)>& look) = 0;
  virtual ComStatus update(const std::function<ComStatus(SimDocument&)>& change) = 0;
};

// A store in this process only (tests).
class MemorySimStore final : public SimStore {
 public:
  MemorySimStore() : doc_(SimDocument::initial()) {}
  ComStatus read(const std::function<void(const SimDocument&)>& look) override;
  ComStatus update(const std::function<ComStatus(SimDocument&)>& change) override;

 private:
  std::mutex mutex_;
  SimDocument doc_;
};

// A store in `path` (JSON), locked through "<path>.lock" and replaced atomically on each change.
// A missing file is the initial document; the folder is made when missing.
[[nodiscard]] std::shared_ptr<SimStore> open_file_store(const std::filesystem::path& path);

// The store's file: KESP_SIM_FIREWALL when set and not empty, else "kesp-sim-firewall.json" in
// the data root ($ProgramData, else /var/lib).
[[nodiscard]] std::filesystem::path default_store_path();

// Faults for tests: a call (by its COM name, e.g. "INetFwRules::Remove" or
// "INetFwRule::get_Name") fails with the given HRESULT, optionally only for one rule name (ASCII
// case ignored) and only for the n-th matching call from now. With `take_effect` the call does
// its work and then reports the failure.
struct SimFault {
  std::string call;
  std::uint32_t hresult = kEFail;
  std::string description;  // empty: the system's text for the HRESULT
  std::string rule;         // empty: any rule
  std::uint64_t nth = 0;    // 0: every matching call
  bool take_effect = false;
};

class SimFaults {
 public:
  void add(SimFault fault);
  void clear();
  // Counts the call and gives the failure it must report, if any, and whether it takes effect.
  struct Hit {
    ComFailure failure;
    bool take_effect = false;
  };
  std::optional<Hit> check(std::string_view call, std::string_view rule = {});
  // Calls of `call` seen since the faults were last cleared (only counted while any fault is set).
  std::uint64_t calls(std::string_view call) const;

 private:
  struct Entry {
    SimFault fault;
    std::uint64_t seen = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::pair<std::string, std::uint64_t>> counts_;
  bool any_ = false;
};

// The message the system gives for an HRESULT, as far as the simulation knows them.
[[nodiscard]] std::string system_message(std::uint32_t hresult);

// COM over the store: every thread may initialise it, and each policy object reaches the store.
class SimRuntime final : public ComRuntime {
 public:
  explicit SimRuntime(std::shared_ptr<SimStore> store,
                      std::shared_ptr<SimFaults> faults = std::make_shared<SimFaults>());

  ComResult<bool> init_thread() override;
  void uninit_thread() override {}
  ComResult<std::unique_ptr<PolicyObject>> open_policy() override;

  const std::shared_ptr<SimStore>& store() const { return store_; }
  const std::shared_ptr<SimFaults>& faults() const { return faults_; }

 private:
  std::shared_ptr<SimStore> store_;
  std::shared_ptr<SimFaults> faults_;
};

}  // namespace kesp::windows::firewall::sim

namespace kesp::core::json {

template <>
struct RecordTraits<windows::firewall::sim::SimEntry> {
  static constexpr std::string_view name = "SimEntry";
  static constexpr auto fields = std::tuple{
      required("id", &windows::firewall::sim::SimEntry::id),
      required("rule", &windows::firewall::sim::SimEntry::rule),
  };
};

template <>
struct RecordTraits<windows::firewall::sim::SimDocument> {
  static constexpr std::string_view name = "SimDocument";
  static constexpr auto fields = std::tuple{
      required("next_id", &windows::firewall::sim::SimDocument::next_id),
      required("rules", &windows::firewall::sim::SimDocument::rules),
      required("policies", &windows::firewall::sim::SimDocument::policies),
  };
};

}  // namespace kesp::core::json
