#pragma once

// The change log: one AuditEntry per change the service makes or refuses, kept as one JSON-lines
// file per UTC day (or in memory with the in-memory backend).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/error.hpp"
#include "core/audit/day_files.hpp"
#include "core/audit/day_index.hpp"
#include "core/audit/time_order.hpp"
#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/json/value_box.hpp"
#include "core/json/value_fwd.hpp"
#include "core/model/alert.hpp"
#include "core/model/enum_names.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::audit {

struct AuditEntry {
  time::Timestamp time;
  model::ClientRef client;
  std::string action;
  model::ObjectRef object;
  std::optional<std::string> reason;
  json::ValueBox details;  // null when there are none

  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

// Params of `audit.list`.
struct AuditQuery {
  std::optional<time::Timestamp> since{};
  std::optional<time::Timestamp> until{};
  std::optional<std::size_t> limit{};
  std::optional<std::string> action{};
  std::optional<model::ClientKind> client_kind{};

  friend bool operator==(const AuditQuery&, const AuditQuery&) = default;
};

inline constexpr std::size_t kDefaultLimit = 200;
inline constexpr std::size_t kMaxLimit = 10000;
// 90 days.
inline constexpr std::int64_t kRetentionSecs = 7'776'000;

// Absent gives 200; the rest is clamped to 1..10000.
std::size_t effective_limit(const AuditQuery& q);
// Every condition the query gives holds for the entry.
bool matches(const AuditQuery& q, const AuditEntry& e);

class AuditLog {
 public:
  virtual ~AuditLog() = default;
  [[nodiscard]] virtual Status append(const AuditEntry& entry) = 0;
  // Matching entries, newest first, at most the effective limit.
  [[nodiscard]] virtual Result<std::vector<AuditEntry>> query(const AuditQuery& q) = 0;
  // Drops what is older than 90 days.
  [[nodiscard]] virtual Status prune(time::Timestamp now) = 0;
};

// What the filters of a query read of an entry besides its time.
struct AuditMeta {
  std::uint32_t action = 0;  // among the actions the log has seen
  model::ClientKind client_kind = model::ClientKind::Cli;
};

// Day files in one folder, with an index of their lines kept between calls and checked against
// each file's size and modification time, so files changed from outside are seen at the next
// call. Not thread-safe: the engine thread is its only user.
class FileAuditLog final : public AuditLog {
 public:
  // Creates the folder and its parents.
  static Result<std::unique_ptr<FileAuditLog>> open(std::filesystem::path folder);

  Status append(const AuditEntry& entry) override;
  Result<std::vector<AuditEntry>> query(const AuditQuery& q) override;
  Status prune(time::Timestamp now) override;

  const std::filesystem::path& folder() const { return folder_; }
  // Day files whose lines the index holds.
  [[nodiscard]] std::size_t files_indexed() const { return index_.files_held(); }

 private:
  explicit FileAuditLog(std::filesystem::path folder);

  std::filesystem::path folder_;
  TextIds actions_;
  DayIndex<AuditEntry, AuditMeta> index_;
};

class MemoryAuditLog final : public AuditLog {
 public:
  MemoryAuditLog() : shared_(std::make_shared<Shared>()) {}

  Status append(const AuditEntry& entry) override;
  Result<std::vector<AuditEntry>> query(const AuditQuery& q) override;
  Status prune(time::Timestamp now) override;

 private:
  struct Shared {
    std::mutex mu;
    std::vector<AuditEntry> entries;  // as appended
    TimeOrder by_time;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kesp::core::audit

namespace kesp::core::json {

// Written by hand: `details` is left out only when it is null (an empty object is a value), which
// the field table cannot say.
template <>
struct Codec<audit::AuditEntry> {
  static Status read(Reader& r, audit::AuditEntry& out);
  static void write(Writer& w, const audit::AuditEntry& v);
};

template <>
struct RecordTraits<audit::AuditQuery> {
  using Q = audit::AuditQuery;
  static constexpr std::string_view name = "AuditQuery";
  static constexpr auto fields = std::tuple{
      optional_field("since", &Q::since),
      optional_field("until", &Q::until),
      optional_field<SizeCodec>("limit", &Q::limit),
      optional_field("action", &Q::action),
      optional_field("client_kind", &Q::client_kind),
  };
};

}  // namespace kesp::core::json
