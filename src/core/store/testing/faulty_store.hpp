#pragma once

// Test support: a StateStore that passes every call to another one, except the saves a test asks
// to fail, as a full or read-only disk would. The plan is shared, so a test can change it after
// handing the store to the engine.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/state_store.hpp"

namespace kesp::core::store::testing {

// The message of a failed save, with the faults' default os_text.
inline constexpr const char* kSaveError = "I/O error: No space left on device";

struct StoreFaults {
  bool fail_saves = false;
  std::optional<std::size_t> saves_left;  // this many more succeed, then every save fails
  std::string os_text = "No space left on device";
  std::size_t saves = 0;  // attempts of save_state, failed ones included
  std::size_t failed = 0;

  // The error every failed save gives.
  [[nodiscard]] api::KespError error() const { return api::KespError::from_io_error(os_text); }
};

class FaultyStore final : public StateStore {
 public:
  FaultyStore(std::unique_ptr<StateStore> inner, std::shared_ptr<StoreFaults> faults)
      : inner_(std::move(inner)), faults_(std::move(faults)) {}

  Result<model::State> load_state() override { return inner_->load_state(); }
  Status save_state(const model::State& state) override {
    ++faults_->saves;
    if (fails()) {
      ++faults_->failed;
      return err(faults_->error());
    }
    return inner_->save_state(state);
  }
  Result<std::vector<model::Alert>> load_alerts() override { return inner_->load_alerts(); }
  Status save_alerts(const std::vector<model::Alert>& alerts) override {
    return inner_->save_alerts(alerts);
  }

 private:
  bool fails() {
    if (faults_->fail_saves) return true;
    if (!faults_->saves_left) return false;
    if (*faults_->saves_left == 0) return true;
    --*faults_->saves_left;
    return false;
  }

  std::unique_ptr<StateStore> inner_;
  std::shared_ptr<StoreFaults> faults_;
};

}  // namespace kesp::core::store::testing
