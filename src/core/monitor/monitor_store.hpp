#pragma once

// Where the network monitor keeps its day documents: named JSON texts, one per kind and UTC day
// ("usage-2025-03-01", "connections-2025-03-01"), in files of a folder or in memory.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"

namespace kesp::core::monitor {

class MonitorStore {
 public:
  virtual ~MonitorStore() = default;
  // Nothing when there is no document of that name.
  [[nodiscard]] virtual Result<std::optional<std::string>> load(std::string_view name) = 0;
  // Replaces a document of the same name.
  [[nodiscard]] virtual Status save(std::string_view name, std::string_view text) = 0;
  // Sorted by bytes.
  [[nodiscard]] virtual Result<std::vector<std::string>> list() = 0;
  // A missing name is success.
  [[nodiscard]] virtual Status remove(std::string_view name) = 0;
  // Moves a document that does not read out of the way, under a name that nothing here reads,
  // lists as a document or writes, and never over an earlier one. Gives that name as the store
  // shows it; nothing when there is no such document.
  [[nodiscard]] virtual Result<std::optional<std::string>> set_aside(std::string_view name) = 0;
};

// Never fails; copies share one map.
class MemoryMonitorStore final : public MonitorStore {
 public:
  MemoryMonitorStore() : shared_(std::make_shared<Shared>()) {}

  Result<std::optional<std::string>> load(std::string_view name) override;
  Status save(std::string_view name, std::string_view text) override;
  Result<std::vector<std::string>> list() override;
  Status remove(std::string_view name) override;
  Result<std::optional<std::string>> set_aside(std::string_view name) override;

 private:
  struct Shared {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> docs;
  };
  std::shared_ptr<Shared> shared_;
};

// One file per document in one folder: the name followed by ".json", replaced atomically. Holds
// only the folder; the engine thread is its one user.
class FileMonitorStore final : public MonitorStore {
 public:
  // Creates the folder and its missing parents.
  [[nodiscard]] static Result<FileMonitorStore> open(std::filesystem::path folder);
  explicit FileMonitorStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  // Text that is not UTF-8 is an error like any other failure to read.
  Result<std::optional<std::string>> load(std::string_view name) override;
  Status save(std::string_view name, std::string_view text) override;
  // The files whose extension is exactly "json", without it; names that are not UTF-8 are
  // skipped. A folder that cannot be read, a missing one included, is an error.
  Result<std::vector<std::string>> list() override;
  Status remove(std::string_view name) override;
  // "usage-2025-03-01.json" becomes "usage-2025-03-01.json.bad" (then ".bad-2", ".bad-3", ...).
  Result<std::optional<std::string>> set_aside(std::string_view name) override;

 private:
  [[nodiscard]] std::filesystem::path file_of(std::string_view name) const;

  std::filesystem::path folder_;
};

}  // namespace kesp::core::monitor
