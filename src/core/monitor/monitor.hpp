#pragma once

// The network monitor as far as the engine's start and tick drive it: the document store of the
// stored days, who sent a sample, and the load, intake, flush and prune steps. The aggregates
// themselves (usage rows, connections, live series, host names) come with the monitor subsystem.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/api/error.hpp"
#include "core/backend/port_records.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::monitor {

inline constexpr std::int64_t kFlushIntervalSecs = 300;
inline constexpr std::int64_t kUsageKeepDays = 30;
inline constexpr std::int64_t kConnectionsKeepDays = 7;

// Named JSON documents, one per kind and UTC day ("usage-2025-03-01").
class MonitorStore {
 public:
  virtual ~MonitorStore() = default;
  [[nodiscard]] virtual Result<std::optional<std::string>> load(std::string_view name) = 0;
  [[nodiscard]] virtual Status save(std::string_view name, std::string_view text) = 0;
  // Sorted by bytes.
  [[nodiscard]] virtual Result<std::vector<std::string>> list() = 0;
  // A missing name is success.
  [[nodiscard]] virtual Status remove(std::string_view name) = 0;
};

// Never fails; copies share one map.
class MemoryMonitorStore final : public MonitorStore {
 public:
  MemoryMonitorStore() : shared_(std::make_shared<Shared>()) {}

  Result<std::optional<std::string>> load(std::string_view name) override;
  Status save(std::string_view name, std::string_view text) override;
  Result<std::vector<std::string>> list() override;
  Status remove(std::string_view name) override;

 private:
  struct Shared {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> docs;
  };
  std::shared_ptr<Shared> shared_;
};

struct DocumentName {
  std::string kind;
  time::CivilDate date;
};
// Kind before the first "-", then a strict "%Y-%m-%d" date; anything else is no document.
[[nodiscard]] std::optional<DocumentName> parse_document_name(std::string_view name);

// Who sent a sample: a program key, "system" or "pid:N".
struct ProgramIdentity {
  std::string key;
  std::optional<std::string> program;
  std::string label;

  friend bool operator==(const ProgramIdentity&, const ProgramIdentity&) = default;
};
[[nodiscard]] ProgramIdentity program_identity(std::uint32_t pid,
                                               const std::optional<std::string>& program);

enum class AddressScope : std::uint8_t { Loopback, Local, Internet };
[[nodiscard]] AddressScope address_scope(std::string_view text);

class Monitor {
 public:
  // Reads the stored days at engine start.
  [[nodiscard]] Status load(MonitorStore& store, time::Timestamp now);
  // Folds a batch in; gives the distinct senders in order of first appearance. Loopback traffic
  // counts for nothing.
  std::vector<ProgramIdentity> ingest(const std::vector<backend::TrafficSample>& samples,
                                      const std::vector<backend::DnsAnswer>& dns,
                                      time::Timestamp now);
  // Writes the changed days, at most once per 300 s unless forced.
  [[nodiscard]] Status flush(MonitorStore& store, time::Timestamp now, bool force);
  // Removes usage documents older than 30 days and connection documents older than 7.
  [[nodiscard]] static Status prune(MonitorStore& store, time::Timestamp now);

  // The host name a DNS answer gave for an address (exact text), else null.
  [[nodiscard]] const std::string* host_name(std::string_view address) const;

  std::unordered_map<std::string, std::string> dns_names;  // address text -> host name
  std::set<std::int64_t> dirty_days;                       // UTC day numbers
  std::optional<std::int64_t> connection_day;
  std::optional<time::Timestamp> last_flush;
};

}  // namespace kesp::core::monitor
