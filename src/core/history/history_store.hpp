#pragma once

// The blocked-connection history: records that left the engine's ring. The in-memory form
// serves the memory backend and tests; the daily files come with the history subsystem.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/api/error.hpp"
#include "core/backend/port_records.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::history {

inline constexpr std::int64_t kRetentionSecs = 604'800;  // 7 days

struct HistoryQuery {
  std::optional<std::string> program;    // substring of the program, case ignored
  std::size_t limit = 0;                 // taken as given
  std::optional<time::Timestamp> since;  // time at or after
  std::optional<time::Timestamp> until;  // time strictly before
};

// Every condition the query gives holds for the record.
[[nodiscard]] bool matches(const HistoryQuery& q, const backend::BlockedConnection& record);

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  [[nodiscard]] virtual Status append(const backend::BlockedConnection& record) = 0;
  // Matching records, newest first, at most `limit`.
  [[nodiscard]] virtual Result<std::vector<backend::BlockedConnection>> query(
      const HistoryQuery& q) = 0;
  // Drops records older than 7 days.
  [[nodiscard]] virtual Status prune(time::Timestamp now) = 0;
};

// Copies share one list.
class MemoryHistoryStore final : public HistoryStore {
 public:
  MemoryHistoryStore() : shared_(std::make_shared<Shared>()) {}

  Status append(const backend::BlockedConnection& record) override;
  Result<std::vector<backend::BlockedConnection>> query(const HistoryQuery& q) override;
  Status prune(time::Timestamp now) override;

 private:
  struct Shared {
    std::mutex mu;
    std::vector<backend::BlockedConnection> records;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kesp::core::history
