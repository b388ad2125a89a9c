#pragma once

// Where the engine's State and alert list live between runs: state.json and alerts.json in the
// data directory, or memory for a service that runs without one.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"
#include "core/json/render_cache.hpp"
#include "core/model/alert.hpp"
#include "core/model/state.hpp"

namespace kesp::core::store {

inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kAlertsFile = "alerts.json";
inline constexpr std::size_t kMaxAlerts = 1000;
// Left by `kesp reset` beside the state file of a service that holds it but did not answer.
inline constexpr std::string_view kResetRequestFile = "reset-request.json";

// Called from the engine thread only. Every save replaces the whole document.
class StateStore {
 public:
  virtual ~StateStore() = default;
  [[nodiscard]] virtual Result<model::State> load_state() = 0;
  [[nodiscard]] virtual Status save_state(const model::State& state) = 0;
  [[nodiscard]] virtual Result<std::vector<model::Alert>> load_alerts() = 0;
  [[nodiscard]] virtual Status save_alerts(const std::vector<model::Alert>& alerts) = 0;
  // Whether a `kesp reset` that found the service holding its state but silent asked it to
  // disable itself (kResetRequestFile), and the removal of that request once it did.
  [[nodiscard]] virtual bool reset_requested() { return false; }
  [[nodiscard]] virtual Status clear_reset_request() { return {}; }
};

// The two files directly in the data directory, which the host has created.
class FileStore final : public StateStore {
 public:
  explicit FileStore(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

  const std::filesystem::path& data_dir() const { return data_dir_; }

  Result<model::State> load_state() override;
  Status save_state(const model::State& state) override;
  Result<std::vector<model::Alert>> load_alerts() override;
  Status save_alerts(const std::vector<model::Alert>& alerts) override;
  bool reset_requested() override;
  Status clear_reset_request() override;

 private:
  std::filesystem::path data_dir_;
  std::string state_buffer_;         // the last rendering, reused by the next save
  json::RenderCache state_records_;  // the records' texts of the last rendering
  std::string alerts_buffer_;
};

// Keeps copies in memory; never fails. Copies of a MemoryStore share the same two cells.
class MemoryStore final : public StateStore {
 public:
  MemoryStore();

  Result<model::State> load_state() override;
  Status save_state(const model::State& state) override;
  Result<std::vector<model::Alert>> load_alerts() override;
  Status save_alerts(const std::vector<model::Alert>& alerts) override;

 private:
  struct StateCell {
    std::mutex mutex;
    std::optional<model::State> state;
  };
  struct AlertCell {
    std::mutex mutex;
    std::vector<model::Alert> alerts;
  };
  std::shared_ptr<StateCell> state_;
  std::shared_ptr<AlertCell> alerts_;
};

// The store the service's engine gets: a FileStore on `data_dir`, which is created with its
// parents first ("I/O error: ..."), or a MemoryStore when there is no data directory.
[[nodiscard]] Result<std::unique_ptr<StateStore>> make_store(
    const std::optional<std::filesystem::path>& data_dir);

// Shortens the list to kMaxAlerts: acknowledged alerts go first, oldest first; then open alerts
// other than conflicts, oldest first; open conflicts only when nothing else is left. The rest
// keep their order.
void trim_alerts(std::vector<model::Alert>& alerts);

// The path as UTF-8 text, for messages.
std::string path_text(const std::filesystem::path& path);

}  // namespace kesp::core::store
