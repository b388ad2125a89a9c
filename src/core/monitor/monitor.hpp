#pragma once

// The network monitor: what traffic samples and DNS answers add up to (hourly and daily usage rows
// per program, the connections of the current UTC day, a live series per second, short windows
// for live rates, names of remote addresses), and how those aggregates reach the day documents
// and come back from them. The engine owns one Monitor and drives it from its tick; only the
// engine thread touches it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/api/error.hpp"
#include "core/model/monitor_records.hpp"
#include "core/model/rule.hpp"
#include "core/model/traffic.hpp"
#include "core/monitor/keyed_hash.hpp"
#include "core/monitor/monitor_store.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::monitor {

using model::ConnectionEntry;
using model::LivePoint;
using model::ProgramRate;
using model::UsageRow;

inline constexpr std::int64_t kFlushIntervalSecs = 300;
inline constexpr std::int64_t kUsageKeepDays = 30;
inline constexpr std::int64_t kConnectionsKeepDays = 7;
inline constexpr std::int64_t kHourlyKeepSecs = 172'800;  // 48 hours
inline constexpr std::size_t kMaxLivePoints = 3600;
inline constexpr std::size_t kMaxLiveWindows = 5;
inline constexpr std::size_t kMaxDayConnections = 20'000;
inline constexpr std::size_t kMaxNamedAddresses = 20'000;
// The whole window of connections.list: the seven days before today.
inline constexpr std::size_t kMaxStoredDays = 7;

// Days since 1970-01-01, UTC.
using DayNumber = std::int64_t;
[[nodiscard]] DayNumber day_of(time::Timestamp t);
[[nodiscard]] DayNumber day_of(const time::CivilDate& date);
// "usage-2025-03-01", "connections-2025-03-01".
[[nodiscard]] std::string usage_document(DayNumber day);
[[nodiscard]] std::string connections_document(DayNumber day);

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

// What makes a connection distinct within a day; the remote address is the sample's own text.
struct ConnectionKey {
  std::string key;
  std::string remote_address;
  model::Protocol protocol;
  std::uint16_t port = 0;

  friend bool operator==(const ConnectionKey&, const ConnectionKey&) = default;
};
struct ConnectionKeyHash {
  std::size_t operator()(const ConnectionKey& k) const noexcept;
};
using ConnectionTable = std::unordered_map<ConnectionKey, ConnectionEntry, ConnectionKeyHash>;

template <class T>
using TextMap = std::unordered_map<std::string, T, KeyedHash, std::equal_to<>>;

// The latest path and label seen for a program key.
struct ProgramName {
  std::optional<std::string> program;
  std::string label;
};

struct Traffic {
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
};

// One intake's traffic per program key, and when it was taken in.
struct LiveWindow {
  time::Timestamp time;
  TextMap<Traffic> programs;
};

// A connection day read from its document for connections.list.
struct StoredDay {
  DayNumber day = 0;
  std::shared_ptr<const std::vector<ConnectionEntry>> entries;
};

// Usage rows by (start of the hour, or of the day, in Unix seconds; program key).
using RowKey = std::pair<std::int64_t, std::string>;
using UsageRows = std::map<RowKey, UsageRow>;

class Monitor {
 public:
  // Folds one intake in; gives the distinct senders of the counted samples in order of first
  // appearance. Loopback traffic counts for nothing.
  std::vector<ProgramIdentity> ingest(const std::vector<model::TrafficSample>& samples,
                                      const std::vector<model::DnsAnswer>& dns,
                                      time::Timestamp now);
  // Hourly rows older than 48 hours become daily rows; daily rows older than 30 days go.
  void compact(time::Timestamp now);

  // Fills an empty monitor from the stored days at engine start.
  [[nodiscard]] Status load(MonitorStore& store, time::Timestamp now);
  // Writes the changed days, at most once per 300 s unless forced. Days that were not written
  // stay marked for the next flush.
  [[nodiscard]] Status flush(MonitorStore& store, time::Timestamp now, bool force);
  // Removes usage documents older than 30 days and connection documents older than 7.
  [[nodiscard]] static Status prune(MonitorStore& store, time::Timestamp now);
  // Removes every day document, then forgets everything but the host names.
  [[nodiscard]] Status clear(MonitorStore& store);
  // The document half of clear; stops at the first failure.
  [[nodiscard]] static Status remove_documents(MonitorStore& store);
  // The memory half of clear: everything but the host names (and the protection of documents
  // that do not read) goes.
  void reset();
  // The stored connections of an earlier day, in document order, from the cache when it holds
  // the day.
  [[nodiscard]] Result<std::shared_ptr<const std::vector<ConnectionEntry>>> stored_connections(
      MonitorStore& store, DayNumber day);

  // Bytes per second of every program with traffic in the windows, highest first.
  [[nodiscard]] std::vector<ProgramRate> live_programs() const;
  // The host name that DNS answers gave the address text, exactly as written; null when none.
  [[nodiscard]] const std::string* host_name(std::string_view address) const;
  // The texts of the alerts owed for documents that did not read, taken.
  [[nodiscard]] std::vector<std::string> take_notices() { return std::exchange(notices_, {}); }

  std::deque<LivePoint> live_points;    // one per second, oldest first, at most 3600
  std::deque<LiveWindow> live_windows;  // one per intake, oldest first, at most 5
  std::deque<StoredDay> stored_days;    // least recently asked first, at most 7
  std::deque<std::string> dns_order;    // the addresses of dns_names by first insertion
  TextMap<ProgramName> program_directory;
  ConnectionTable day_connections;  // the connections of connection_day
  TextMap<std::string> dns_names;   // normalised address text -> host name
  UsageRows hourly;
  UsageRows daily;
  std::set<DayNumber> dirty_days;
  std::optional<DayNumber> connection_day;
  std::optional<time::Timestamp> last_flush;
  // The tables of earlier days that changed after their last write: kept until a flush wrote
  // them, so that the first intake of a new day loses nothing.
  std::map<DayNumber, ConnectionTable> closed_days;
  // Documents that did not read and could not be set aside: never written over.
  std::set<std::string, std::less<>> unreadable;

 private:
  // Reads a document's records; one that does not read is set aside and gives nothing.
  template <class T>
  [[nodiscard]] Result<std::vector<T>> read_document(MonitorStore& store, std::string_view name);
  [[nodiscard]] Status save_document(MonitorStore& store, const std::string& name,
                                     std::string_view text);
  [[nodiscard]] Status write_day(MonitorStore& store, DayNumber day);
  void forget_stored(DayNumber day);
  void change_day(DayNumber today);

  std::vector<std::string> notices_;
};

}  // namespace kesp::core::monitor
