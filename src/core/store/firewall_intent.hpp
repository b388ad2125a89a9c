#pragma once

// The firewall rules whose change may be ahead of state.json: each name is written down before
// the firewall is touched and forgotten once the state that covers it is saved. A start that
// finds names left over knows which rules an interrupted run may have left half changed.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"

namespace kesp::core::store {

inline constexpr std::string_view kFirewallIntentFile = "firewall-intent.jsonl";

struct FirewallIntentRecord {
  std::vector<std::string> rules;  // firewall rule names, in the order noted
  bool policies = false;           // the network settings were written too
  // Rule groups that kesp's rules were being moved into: until the move is saved, some of them
  // may be there rather than in the group state.json names.
  std::vector<std::string> groups;

  [[nodiscard]] bool empty() const { return rules.empty() && !policies && groups.empty(); }
  friend bool operator==(const FirewallIntentRecord&, const FirewallIntentRecord&) = default;
};

// Called from the engine thread only.
class FirewallIntent {
 public:
  virtual ~FirewallIntent() = default;
  // What was noted since the last clear, an earlier run's included.
  [[nodiscard]] virtual Result<FirewallIntentRecord> load() = 0;
  // Adds to the record; with `flush` it has reached the disk when this returns.
  [[nodiscard]] virtual Status note(const FirewallIntentRecord& more, bool flush) = 0;
  // Forgets the record.
  [[nodiscard]] virtual Status clear() = 0;
};

// One line per entry in kFirewallIntentFile of the data directory, appended; a line cut short
// by a crash is the write it announced not having happened, and is skipped.
class FileIntent final : public FirewallIntent {
 public:
  explicit FileIntent(const std::filesystem::path& data_dir)
      : path_(data_dir / kFirewallIntentFile) {}
  Result<FirewallIntentRecord> load() override;
  Status note(const FirewallIntentRecord& more, bool flush) override;
  Status clear() override;

 private:
  std::filesystem::path path_;
  bool cleared_ = false;  // the file is known to be empty or missing
};

// In memory, for tests; copies share the record, as a restarted service shares the file.
class MemoryIntent final : public FirewallIntent {
 public:
  struct Cell {
    std::mutex mutex;
    FirewallIntentRecord record;
    bool fail = false;  // every note fails, as a full disk would
    std::size_t flushes = 0;
  };
  MemoryIntent() : cell_(std::make_shared<Cell>()) {}
  Result<FirewallIntentRecord> load() override;
  Status note(const FirewallIntentRecord& more, bool flush) override;
  Status clear() override;
  [[nodiscard]] const std::shared_ptr<Cell>& cell() const { return cell_; }

 private:
  std::shared_ptr<Cell> cell_;
};

// The lines of a record, and a record read back from lines (unreadable lines skipped).
[[nodiscard]] std::string intent_lines(const FirewallIntentRecord& record);
[[nodiscard]] FirewallIntentRecord read_intent_lines(std::string_view text);

// Platform parts: appends `bytes` to `path` (made when missing), flushed to the disk with
// `flush`; empties `path` when it exists.
[[nodiscard]] Status append_to_file(const std::filesystem::path& path, std::string_view bytes,
                                    bool flush);
[[nodiscard]] Status empty_file(const std::filesystem::path& path);

}  // namespace kesp::core::store
