#pragma once

// The engine: the one owner of the service's state, its alerts, the runtime caches and queues,
// and the ports through which it reaches the firewall and the system. Only the engine thread
// calls it, one operation at a time; it takes no lock of its own.
//
// The class is shared by every area of the engine: each area keeps its operations in its own
// .cpp file (start and alerts, tick, notifications, list caches, ...).

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/api/error.hpp"
#include "core/api/notification.hpp"
#include "core/api/status_records.hpp"
#include "core/backend/port_records.hpp"
#include "core/engine/blocked_ring.hpp"
#include "core/engine/caller.hpp"
#include "core/engine/ids.hpp"
#include "core/engine/kept_index.hpp"
#include "core/engine/thread_check.hpp"
#include "core/ipset/ipset.hpp"
#include "core/json/value_fwd.hpp"
#include "core/lists/jobs.hpp"
#include "core/lists/list_cache.hpp"
#include "core/model/alert.hpp"
#include "core/model/state.hpp"
#include "core/monitor/monitor.hpp"
#include "core/path/pattern.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

// The ports and the method records are only named here; the engine's own files and whoever
// builds the ports include their headers.
namespace kesp::core {
namespace api {
struct RuleView;
struct RulesListResult;
struct RulesListParams;
template <class T>
struct ItemsResult;
struct WildcardView;
struct PreviewResult;
struct CleanupResult;
struct ProfileView;
struct GuardView;
struct GuardDecideResult;
struct GuardSetParams;
struct GuardDecideParams;
struct DevForeignRuleParams;
struct ListView;
struct ListsView;
struct ListAddParams;
struct ListConfigureParams;
struct ListUpdateResult;
struct ListExceptionsResult;
struct HashesView;
struct HashAllowResult;
struct ListCheckParams;
struct ListCheckResult;
struct TrafficStatsParams;
struct TrafficStats;
struct TrafficLiveParams;
struct TrafficLive;
struct ConnectionsListParams;
struct ConnectionsListResult;
struct DevTrafficParams;
struct BlockedListParams;
struct BlockedListResult;
struct BlockedStatsParams;
struct BlockedStats;
struct AlertsAckParams;
struct NotificationsListResult;
struct DecideResult;
struct DecideParams;
struct LearningParams;
}  // namespace api
namespace audit {
struct AuditEntry;
struct AuditQuery;
class AuditLog;
}  // namespace audit
namespace backend {
class FirewallBackend;
struct Namesakes;
class AlertSink;
class BlockEventSource;
class SystemInfo;
class TrafficSource;
}  // namespace backend
namespace history {
class HistoryStore;
}  // namespace history
namespace lists {
class ListStore;
}  // namespace lists
namespace store {
class StateStore;
class KeyProtector;
class FirewallIntent;
}  // namespace store
namespace engine {
class Clock;
class FirewallJournal;
class WriteIntent;
class ProgramFiles;
}  // namespace engine
}  // namespace kesp::core

namespace kesp::core::engine {

class Engine;
struct IntakeIndex;
struct RuleListIndex;
class ConnectionOrder;

// The eleven ports, in the order the engine owns them. `ids` is optional: without it alert and
// object ids come from the system's random source.
struct EngineDeps {
  std::unique_ptr<backend::FirewallBackend> backend;
  std::unique_ptr<ProgramFiles> program_files;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<store::StateStore> store;
  std::unique_ptr<audit::AuditLog> audit_log;
  std::unique_ptr<backend::AlertSink> alert_sink;
  std::unique_ptr<backend::BlockEventSource> block_events;
  std::unique_ptr<backend::SystemInfo> system;
  std::unique_ptr<history::HistoryStore> history;
  std::unique_ptr<backend::TrafficSource> traffic;
  std::unique_ptr<monitor::MonitorStore> monitor_store;
  std::unique_ptr<IdSource> ids;
  // Protects the access keys of filter lists at rest. Without it (no data directory, so nothing
  // reaches a disk) keys are held as given.
  std::shared_ptr<const store::KeyProtector> keys;
  // Where firewall changes are named before they are made, for a firewall that outlives the
  // service. Without it a run that is cut off leaves its last changes to the drift pass.
  std::unique_ptr<store::FirewallIntent> intent;
};

inline constexpr std::size_t kMaxBlocked = 1000;
inline constexpr std::size_t kMaxPending = 50;
inline constexpr std::size_t kMaxSeenPrograms = 5000;
inline constexpr std::size_t kMaxHashQueue = 5000;
inline constexpr std::int64_t kRingHistorySecs = 604'800;

struct Notifications {
  std::deque<api::Notification> pending;                            // oldest first
  std::map<std::string, time::Timestamp, std::less<>> quiet_until;  // by program key
};

// What the notification rule makes of one blocked attempt.
enum class NoteOutcome : std::uint8_t { Quiet, Counted, New };

using api::WatcherStatus;

using ipset::RangeSet;

using lists::LastSeenMap;
using lists::Sha256;

// The firewall rules the filter lists want, once worked out.
struct ListRulePlan {
  std::vector<model::FwRule> rules;
};

// What a removal of kesp's rules of one group did: the firewall names removed, and one text per
// rule that stayed.
struct GroupRulesRemoval {
  std::vector<std::string> removed;
  std::vector<std::string> failed;
};

// The tick's and the start pass's jobs that belong to other areas of the engine, each run at the
// place the tick fixes for it. An area that is not there leaves its job empty and it is skipped.
struct EngineJobs {
  // Switches to the profile of an ended time limit.
  std::function<Status(Engine&, model::Profile, const Caller&)> end_time_limit;
  std::function<Status(Engine&)> reconcile_drift;  // stores last_reconcile
  // The drift check of the filter lists' rules, given the pass's listing and whether a drift
  // pass calls it; true when it changed the state. Empty: nothing to check.
  std::function<bool(Engine&, const std::vector<model::FwRule>&, bool)> reconcile_lists_drift;
  std::function<Status(Engine&)> rescan_programs;         // stores last_rescan
  std::function<Status(Engine&)> check_missing_programs;  // stores last_missing_check
  std::function<Status(Engine&)> expire_rules;  // stores last_expiry; empty: Engine::expire_rules

  // The engine thread's calls into areas that arrive with their own subsystems: program files
  // that appeared or went under the wildcards' folders, finished downloads and hash batches, and
  // the work it hands to its download and hashing threads. Empty: the event is let go.
  // A batch of files that appeared or changed: the rules derived for each, in the batch's order.
  // What the batches change is saved by save_file_changes, once the engine thread has handled
  // every file it holds.
  std::function<std::vector<Result<std::size_t>>(Engine&, std::span<const std::string>)>
      on_new_files;
  // A batch of files that went: the outcome of each, in the batch's order.
  std::function<std::vector<Status>(Engine&, std::span<const std::string>)> on_files_removed;
  std::function<Status(Engine&)> save_file_changes;
  std::function<Status(Engine&, const lists::ListJob&, lists::DownloadOutcome)>
      handle_list_download;
  std::function<Status(Engine&, std::vector<lists::HashResult>)> handle_hash_results;
  std::function<std::vector<lists::ListJob>(Engine&)> due_list_downloads;
  std::function<std::vector<lists::HashJob>(Engine&)> due_hash_jobs;
  // Takes kesp's rules of the group off the firewall as `kesp reset` does, for a reset that the
  // service finishes. The error: the firewall could not be listed, nothing was removed.
  std::function<Result<GroupRulesRemoval>(backend::FirewallBackend&, std::string_view group)>
      remove_group_rules;
};

class Engine {
 public:
  // Loads state and alerts, builds the runtime parts and saves the state. Fails only when loading
  // fails; a failed save leaves the state unsaved (state_unsaved), for the tick to save again.
  [[nodiscard]] static Result<Engine> start(std::string_view rule_group, EngineDeps deps);

  // Out of line, where the ports are complete.
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();

  // The engine belongs to the thread that built it; the engine thread claims it when it starts
  // serving. Debug builds stop when an operation runs on any other thread.
  void claim_thread() { owner_.claim(); }

  // ---- changes and alerts
  // Writes one audit entry; a failing log raises one alert until it writes again. Inside a write
  // group the entry waits for the group's save and goes with a group that is taken back.
  void audit(const Caller& caller, std::string_view action, const model::ObjectRef& object,
             json::Value details);
  // The same, but kept when the group around it is taken back: a refusal happened either way.
  void audit_regardless(const Caller& caller, std::string_view action,
                        const model::ObjectRef& object, json::Value details);
  // Adds an open alert, hands it to the sink, trims to 1000 and saves the list. An open alert of
  // the same kind, object and message is renewed instead: new time, moved last, not sunk again.
  void raise_alert(model::AlertKind kind, model::ObjectRef object, std::string message);
  // The audit log's entries that the query selects, newest first.
  [[nodiscard]] Result<std::vector<audit::AuditEntry>> query_audit(
      const audit::AuditQuery& query) const;
  // Saves the state. A failure is returned and leaves the state marked unsaved: the tick saves
  // it again until it succeeds, with one alert for the whole run of failures. Inside a write group
  // the save waits for the group's end.
  [[nodiscard]] Status save_state();
  [[nodiscard]] bool state_unsaved() const { return state_unsaved_; }

  // ---- acknowledged writes
  // The writes between begin_writes and the matching end_writes form one group: one save at the
  // end serves them all. When it fails, the group's firewall calls are taken back newest first,
  // the state is put back as it was at the start, its audit entries are dropped and the save's
  // error is returned; what could not be taken back is raised as an alert. Groups nest: only
  // the outermost end saves.
  void begin_writes();
  [[nodiscard]] Status end_writes();
  // The outermost end of a group whose save another thread makes. When the group has a save to
  // make and changed nothing past what it keeps of the time before it (no undo hooks), the
  // engine shows that time again (the state, the members a failed group puts back, and the
  // firewall's listings through the journal), the group's state is parked for write_parked and
  // nothing is returned; until finish_writes only reads may run. Otherwise the group ends here
  // as end_writes ends it, with its outcome.
  [[nodiscard]] std::optional<Status> end_writes_parked();
  // The parked state's save. The one call another thread may make, and only between
  // end_writes_parked and finish_writes; it touches nothing the engine thread uses meanwhile.
  [[nodiscard]] Status write_parked() const;
  // Back on the engine thread with the parked save's outcome: saved, the group's changes are
  // shown and kept; failed, they are taken back as end_writes takes them back.
  [[nodiscard]] Status finish_writes(Status saved);
  [[nodiscard]] bool save_parked() const { return parked_ != nullptr; }

  // ---- timed work
  [[nodiscard]] std::vector<api::KespError> tick();
  [[nodiscard]] std::vector<api::KespError> reconcile_on_start();

  // ---- drift repair (drift.cpp)
  // One drift pass: outside changes to managed rules are adopted, derived rules and the profile
  // are put back under the restore limit, unknown kesp-named rules of the group become manual
  // rules. Does nothing while kesp is disabled.
  [[nodiscard]] Status reconcile_drift();
  [[nodiscard]] bool reconcile_lists_drift(const std::vector<model::FwRule>& rules,
                                           bool from_drift);
  static void install_drift_job(EngineJobs& jobs);
  // For a firewall that starts empty at every run (the in-memory one): puts in the rules of the
  // stored managed and active derived rules and applies the stored profile, so that the start
  // pass does not take them for deleted outside kesp. No audit entries, no alerts.
  [[nodiscard]] std::vector<api::KespError> fill_empty_firewall();
  // At start (write_intent.cpp): the rules an earlier run named in the intent record and did not
  // save are put as the loaded state has them (finished when its state was saved, taken back
  // when not), and the profile applied when its settings were among them. Only rules of kesp's
  // groups are touched, and while kesp is off or a reset waits nothing is put in. Each change is
  // audited and named in `start_notes`; what cannot be settled is an alert.
  void settle_interrupted_writes();
  // What the engine changed on its own (at start, or finishing a reset), one line each, for the
  // service's log.
  std::vector<std::string> start_notes;
  // Other programs' rules that have the name of a rule of kesp's, which kesp leaves as they are:
  // a conflict alert on kesp's rule (found in the state, else in `before`), and an audit entry
  // while that alert is not open already.
  void report_namesakes(const backend::Namesakes& found, const model::State* before = nullptr);

  // ---- pending notifications
  // `may_be_pending` false: the caller knows no pending notification has the key.
  NoteOutcome note_blocked_program(std::string_view key, const backend::BlockedConnection& event,
                                   time::Timestamp now, bool may_be_pending = true);
  [[nodiscard]] bool is_quiet(std::string_view key, time::Timestamp now) const;
  void quiet_program(std::string_view key, time::Timestamp until);
  void push_notification(api::Notification notification);
  std::optional<api::Notification> take_notification(const uuid::Uuid& id);
  bool drop_notifications(std::string_view key);
  void clear_notifications(std::size_t keep);

  // ---- notification decisions, exceptions and learning (notify.cpp, learning.cpp)
  [[nodiscard]] api::NotificationsListResult list_notifications() const;
  [[nodiscard]] Result<api::DecideResult> decide_notification(const api::DecideParams& params,
                                                              const Caller& caller);
  [[nodiscard]] Result<model::Settings> set_notify_exceptions(
      const std::vector<std::string>& entries, const Caller& caller);
  [[nodiscard]] Result<model::Settings> set_learning(const api::LearningParams& params,
                                                     const Caller& caller);
  // Allows a signed program by itself while learning is on; the trimmed signer's name when it did.
  [[nodiscard]] std::optional<std::string> auto_allow_signed(
      std::string_view path, const std::vector<std::string>& services,
      const std::optional<std::string>& signer);

  // ---- write-group hooks
  // Inside a write group: `undo` runs when the group's save fails, after the state is put back,
  // newest first; outside a group it is dropped. Engine members that are not part of the state
  // (caches, requests) are taken back this way.
  void on_undo(std::function<void(Engine&)> undo);
  // Work that follows a change once it is saved (the list-rule refresh): inside a write group it
  // runs after the group's save succeeded, outside the group at once; a failed save drops it.
  void after_save(std::function<void(Engine&)> work);
  // Work that must wait for the save and whose failure the caller has to hear of: inside a write
  // group it runs once the group's save succeeded, and its error is kept for the request that
  // queued it (the dispatcher tags each request of a group); outside a group it runs at once and
  // its error is returned. A failed save drops it.
  [[nodiscard]] Status after_save_checked(std::function<Status(Engine&)> work);
  void tag_request(std::size_t tag) { request_tag_ = tag; }
  // The errors of the checked follow-ups that ran, with their requests' tags; taken.
  [[nodiscard]] std::vector<std::pair<std::size_t, api::KespError>> take_late_errors() {
    return std::exchange(late_errors_, {});
  }

  // ---- filter lists: caches and updates (list_caches.cpp, list_updates.cpp)
  // Rebuilds the exception ranges from the stored texts; a text that does not read is skipped
  // with one alert naming it.
  void load_list_exceptions();
  void reset_list_caches();
  void load_list_cache(const model::ListSource& source);
  // The position of the list with this id (bytes compared), else E_NOT_FOUND for kind "list".
  [[nodiscard]] Result<std::size_t> find_list(std::string_view id) const;
  // Takes list content in for the list at `index`: judged, cached, its status and audit entry
  // written and, when it changed, its rules refreshed. Does not save.
  void apply_list_update(std::size_t index, std::string_view content,
                         std::optional<std::string> etag, std::optional<std::string> last_modified);
  // Records a failure in the list's status; audited under `action` when it is new. Does not save.
  void record_list_failure(std::size_t index, std::string_view action, std::string text);
  // An enabled hash list has at least one hash in its cache: only then are files hashed.
  [[nodiscard]] bool has_hash_entries() const;
  // Adds a path that is not empty while hash lists have entries and fewer than 5000 wait; a
  // queued path stays once.
  void queue_hash_path(std::string path);
  // The service's own program, which the list-updater rule allows; a change drops the cached
  // list-rule plan.
  void set_updater_program(std::optional<std::string> program);

  // ---- filter lists: downloads (list_downloads.cpp)
  // The jobs of the lists due for a download, in list order, each list marked as out. A due list
  // whose address needs a key it lacks gets no job: its key message is recorded and saved.
  // Nothing while kesp is disabled or the profile is "high".
  [[nodiscard]] std::vector<lists::ListJob> due_list_downloads();
  // Takes a finished download in and saves; a result for a list that is gone, disabled or no
  // longer at the job's address and key is dropped unsaved.
  [[nodiscard]] Status handle_list_download(const lists::ListJob& job,
                                            lists::DownloadOutcome outcome);
  // Plugs the two download calls of the engine thread in.
  static void install_download_jobs(EngineJobs& jobs);

  // ---- filter lists: rules and their restore (list_rules.cpp)
  // The list's cached ranges minus the protected and the exception ranges; none without a cache.
  [[nodiscard]] std::optional<RangeSet> effective_list_ranges(std::string_view id) const;
  // The firewall rules of the filter lists among `rules`, by name (a later one of a name wins).
  [[nodiscard]] static std::map<std::string, model::FwRule> current_list_rules(
      const std::vector<model::FwRule>& rules, std::string_view rule_group);
  // The two block rules (in, out) of one hash match.
  [[nodiscard]] static std::vector<model::FwRule> hash_block_rules(const model::HashMatch& match,
                                                                   std::string_view rule_group);
  [[nodiscard]] std::vector<model::FwRule> build_list_rule_plan() const;
  // The list-rule pass over `current` (listed here when null); in drift mode outside changes are
  // restored under the restore limit. True when it changed restore_attempts or conflict.
  bool run_list_rule_pass(const std::vector<model::FwRule>* current, bool drift);
  // Brings the firewall in line with a fresh plan after a change made through kesp. Saves nothing.
  void refresh_list_rules();
  // refresh_list_rules once the change is saved: inside a write group after its save (once for
  // the whole group), outside one at once.
  void queue_list_rule_refresh();
  void report_list_rule_error(std::string text);
  // Plugs the list-rule pass into the drift pass.
  static void install_list_jobs(EngineJobs& jobs);

  // ---- filter lists: lookups and lists.check (list_checks.cpp)
  // Ids of the enabled ip lists whose cached ranges hold the address, in stored order.
  [[nodiscard]] std::vector<std::string> lists_holding(const ipset::Address& address) const;
  // Ids of the enabled hash lists whose cache holds the SHA-256, in stored order.
  [[nodiscard]] std::vector<std::string> lists_holding(const lists::Sha256& sha256) const;
  // The caches of the enabled hash lists, in stored order, for many lookups in a row.
  struct HashListCache {
    const std::string* id;
    const LastSeenMap* hashes;
  };
  [[nodiscard]] std::vector<HashListCache> hash_list_caches() const;
  [[nodiscard]] static std::vector<std::string> lists_holding(
      const std::vector<HashListCache>& caches, const lists::Sha256& sha256);
  // The lists of a blocked connection's remote address: none unless the text reads as an IP
  // address outside the protected and the exception ranges.
  [[nodiscard]] std::vector<std::string> blocked_address_lists(std::string_view remote) const;
  // lists.check: reads the caches and the stored exceptions, changes nothing.
  [[nodiscard]] Result<api::ListCheckResult> check_list(const api::ListCheckParams& params) const;

  // ---- filter lists: the methods (list_methods.cpp)
  [[nodiscard]] api::ListView list_view(const model::ListSource& source) const;
  [[nodiscard]] api::ListsView list_lists() const;
  [[nodiscard]] Result<api::ListView> add_list(const api::ListAddParams& params,
                                               const Caller& caller);
  [[nodiscard]] Status remove_list(std::string_view id, const Caller& caller);
  [[nodiscard]] Result<api::ListView> configure_list(const api::ListConfigureParams& params,
                                                     const Caller& caller);
  [[nodiscard]] Result<api::ListView> set_list_enabled(std::string_view id, bool enabled,
                                                       const Caller& caller);
  [[nodiscard]] Result<api::ListUpdateResult> update_list(const std::optional<std::string>& id,
                                                          const std::optional<std::string>& content,
                                                          const Caller& caller);
  [[nodiscard]] Result<api::ListExceptionsResult> set_list_exceptions(
      const std::vector<std::string>& texts, const Caller& caller);

  // ---- hash lists (hashes.cpp)
  // Queues every program kesp knows of for a new hash check: allowed programs of managed rules,
  // programs of derived rules, hashed files and matched files. Notes the time in any case.
  void queue_hash_rescan();
  // The next batch for the hashing thread: up to 64 queued paths, smallest first, each with what
  // is stored for it.
  [[nodiscard]] std::vector<lists::HashJob> due_hash_jobs();
  // Stores a batch of answers, matches again and saves; the save's outcome.
  [[nodiscard]] Status handle_hash_results(std::vector<lists::HashResult> results);
  // Works out the hash matches afresh from the stored file hashes, the enabled hash lists and
  // the exceptions; new and ended matches are audited and the list rules follow once saved.
  // Does not save.
  void rematch_hashes();
  // Handler of hashes.list.
  [[nodiscard]] api::HashesView hashes_view() const;
  [[nodiscard]] Result<api::HashAllowResult> allow_hash(std::string_view sha256,
                                                        const std::optional<std::string>& reason,
                                                        const Caller& caller);
  // Whether an exception for the hash existed and was removed.
  [[nodiscard]] Result<bool> disallow_hash(std::string_view sha256, const Caller& caller);
  // Fills the hashing hooks with the operations above.
  static void install_hash_jobs(EngineJobs& jobs);

  // ---- blocked connections
  // Appends the ring's unstored records to the history, oldest first: with `force` all of them,
  // else those whose first sighting is at least 60 s old (younger ones may still take repeats).
  // The first failure ends the walk; what follows stays for a later flush.
  [[nodiscard]] Status flush_blocked_history(bool force);
  // The intake, at every tick: the source's events, then the injected ones, each given its filter
  // lists and host name and put into the ring (merged with a repeat less than 60 s after the
  // entry's first attempt); then the flush, and a save when the state changed. The number of
  // changes to the stored state.
  [[nodiscard]] Result<std::size_t> handle_blocked_events();
  // blocked.list: the ring's matching records, newest first, then the history's when the ring
  // no longer reaches back to `since`.
  [[nodiscard]] api::BlockedListResult blocked_list(const api::BlockedListParams& params) const;
  // blocked.stats over the ring and, where records of the window left it, the history.
  [[nodiscard]] api::BlockedStats blocked_stats(const api::BlockedStatsParams& params) const;
  // dev.inject_blocked: the event waits for the next intake. Only with the memory backend.
  [[nodiscard]] Status dev_inject_blocked(model::BlockedConnection event);

  // ---- network monitor (monitor_methods.cpp)
  // Whether the monitor is switched on and its traffic source delivers; cannot fail.
  [[nodiscard]] model::MonitorStatus monitor_status();
  [[nodiscard]] Result<api::ConnectionsListResult> connections_list(
      const api::ConnectionsListParams& params);
  [[nodiscard]] api::TrafficStats traffic_stats(const api::TrafficStatsParams& params);
  // The rows of the daily and hourly tables whose span reaches past `since`, in that order.
  using UsageRowPick = std::function<std::vector<const model::UsageRow*>(time::Timestamp since)>;
  // traffic.stats over the rows `pick` gives (a test's plain scan); the one above picks them by a
  // search of the tables' sorted keys.
  [[nodiscard]] api::TrafficStats traffic_stats(const api::TrafficStatsParams& params,
                                                const UsageRowPick& pick);
  [[nodiscard]] api::TrafficLive traffic_live(const api::TrafficLiveParams& params);
  // Saved before the day documents go; a failed save changes nothing.
  [[nodiscard]] Status clear_monitor(const Caller& caller);
  // Saved before the traffic source is switched; a failed save or a refusing source changes
  // nothing.
  [[nodiscard]] Result<model::Settings> set_monitor(bool enabled, const Caller& caller);
  // Queues samples and answers for the next intake; only with the memory backend.
  [[nodiscard]] Status dev_traffic(const api::DevTrafficParams& params);
  // First seen at least an hour after the monitor began counting, and less than a day ago.
  [[nodiscard]] bool is_new_program(const std::optional<time::Timestamp>& first_seen,
                                    time::Timestamp now) const;
  // Raises the alerts the monitor owes for day documents that did not read.
  void report_monitor_notices();
  // ---- end of network monitor

  // ---- wildcards
  // Compiles a pattern and anchors it at the canonical form of its base folder (or of `anchor`).
  [[nodiscard]] static Result<path::CompiledPattern> compile_wildcard(
      const ProgramFiles& program_files, std::string_view text,
      std::optional<std::string_view> anchor);
  // The same for a pattern compiled already.
  [[nodiscard]] static Result<path::CompiledPattern> anchor_pattern(
      const ProgramFiles& program_files, path::CompiledPattern compiled,
      std::optional<std::string_view> anchor);

  // ---- Rules and wildcards (rule_views.cpp, rules.cpp, derived.cpp, wildcards.cpp)
  // Views and listing of every firewall rule.
  [[nodiscard]] api::RuleView rule_view(const model::FwRule& rule) const;
  // The views of many rules at once, in their order.
  [[nodiscard]] std::vector<api::RuleView> rule_views(
      const std::vector<model::FwRule>& rules) const;
  [[nodiscard]] Result<api::RulesListResult> list_rules(const api::RulesListParams& params) const;
  // Builds what listings read, so that the first one does not build it while its caller waits.
  void prepare_rule_listing() const;
  // Looks among all rules of the firewall, not only the first page of the listing.
  [[nodiscard]] Result<api::RuleView> get_rule(std::string_view id) const;
  // Managed rules.
  [[nodiscard]] Result<api::RuleView> create_rule_checked(
      model::RuleSpec spec, std::optional<std::uint64_t> expires_in_secs, bool until_restart,
      const Caller& caller);
  [[nodiscard]] Result<api::RuleView> create_rule(model::RuleSpec spec, model::Origin origin,
                                                  std::optional<time::Timestamp> expires_at,
                                                  bool until_restart, const Caller& caller);
  [[nodiscard]] Result<api::RuleView> update_rule(std::string_view id,
                                                  const model::RulePatch& patch,
                                                  std::optional<std::uint64_t> expected_revision,
                                                  const Caller& caller);
  [[nodiscard]] Status delete_rule(std::string_view id, const Caller& caller);
  // The position in `state.rules` of a managed rule the caller may change.
  [[nodiscard]] Result<std::size_t> check_rule_owner(std::string_view id) const;
  [[nodiscard]] static model::FwRule managed_fw_rule(std::string_view rule_group,
                                                     const model::ManagedRule& rule);
  [[nodiscard]] Result<std::size_t> expire_rules();
  // Derived rules.
  [[nodiscard]] std::optional<uuid::Uuid> winning_wildcard(std::string_view program_key,
                                                           model::Direction direction) const;
  [[nodiscard]] Result<std::size_t> rederive(const std::vector<std::string>& programs,
                                             const Caller& caller);
  // One re-derivation over many programs: the outcome of each in their order, and whether the
  // state changed at all.
  struct RederivePass {
    std::vector<Result<std::size_t>> each;  // rules created, or why the program failed
    std::size_t created = 0;
    bool changed = false;
  };
  [[nodiscard]] RederivePass rederive_each(const std::vector<std::string>& programs,
                                           const Caller& caller, bool stop_at_error);
  bool create_derived_rule(const uuid::Uuid& wildcard_id, std::string_view program,
                           model::Direction direction, const Caller& caller);
  [[nodiscard]] Status delete_derived_rule(std::size_t index, const Caller& caller,
                                           std::string_view why);
  [[nodiscard]] Result<std::size_t> delete_derived_rules_of(const uuid::Uuid& wildcard_id,
                                                            const Caller& caller,
                                                            std::string_view why);
  [[nodiscard]] Status apply_wildcard(const uuid::Uuid& wildcard_id,
                                      std::vector<std::string> programs, const Caller& caller);
  [[nodiscard]] std::optional<model::FwRule> derived_fw_rule(const model::DerivedRule& rule) const;
  // True when a mark was set or cleared.
  bool refresh_missing_programs();
  // Wildcard methods; `id` is a wildcard's id or its name.
  [[nodiscard]] Result<api::WildcardView> create_wildcard(model::WildcardSpec spec,
                                                          bool confirm_broad, const Caller& caller);
  [[nodiscard]] Result<api::WildcardView> update_wildcard(
      std::string_view id, const model::WildcardPatch& patch,
      std::optional<std::uint64_t> expected_revision, bool confirm_broad, const Caller& caller);
  // The number of derived rules removed with the wildcard.
  [[nodiscard]] Result<std::uint64_t> delete_wildcard(std::string_view id, const Caller& caller);
  [[nodiscard]] Result<api::WildcardView> get_wildcard(std::string_view id) const;
  [[nodiscard]] api::ItemsResult<api::WildcardView> list_wildcards() const;
  [[nodiscard]] Result<api::PreviewResult> preview_wildcard(
      std::string_view pattern, std::optional<std::uint64_t> limit) const;
  [[nodiscard]] Result<std::size_t> find_wildcard(std::string_view id) const;
  [[nodiscard]] Status check_wildcard_name(std::string_view name,
                                           const std::optional<uuid::Uuid>& own_id) const;
  [[nodiscard]] static Status check_broad_pattern(const path::CompiledPattern& pattern,
                                                  bool confirm_broad);
  [[nodiscard]] api::WildcardView wildcard_view(const model::WildcardRule& wildcard) const;
  // The derived rules of a wildcard, counted from an index kept with State `derived`.
  [[nodiscard]] std::uint64_t derived_count(const uuid::Uuid& wildcard) const;
  // ---- end of rules and wildcards

  // ---- program rescans, missing programs and orphans (rescans.cpp)
  // Re-derives every program under the enabled wildcards and every program with a derived rule;
  // the number of derived rules created. A failure keeps what was done and leaves last_rescan.
  [[nodiscard]] Result<std::size_t> rescan_programs();
  // A file the watcher saw appear or change; the number of derived rules created.
  [[nodiscard]] Result<std::size_t> on_new_file(std::string_view path);
  // Many such files as one operation: one pass of re-derivation, one save when anything changed
  // (none otherwise). Each file's outcome in their order; a failed save is the outcome of every
  // file that changed the state. With `save` false a change is only noted, for
  // save_file_changes (any save in between covers it).
  [[nodiscard]] std::vector<Result<std::size_t>> on_new_files(std::span<const std::string> paths,
                                                              bool save = true);
  // A file the watcher saw go: its derived rules are marked missing, whether kesp is enabled or
  // not.
  [[nodiscard]] Status on_file_removed(std::string_view path);
  // Many such files, saved once when any rule was marked (or noted, as above).
  [[nodiscard]] std::vector<Status> on_files_removed(std::span<const std::string> paths,
                                                     bool save = true);
  // Saves what file batches handled without saving changed; nothing when nothing did.
  [[nodiscard]] Status save_file_changes();
  // Deletes the derived rules whose program stayed missing for the grace period; how many.
  [[nodiscard]] Result<std::size_t> check_missing_programs();
  // Managed rules whose program file is gone, all of them, in the listing's order.
  [[nodiscard]] Result<api::ItemsResult<api::RuleView>> list_orphans() const;
  [[nodiscard]] Result<api::CleanupResult> cleanup_orphans(const Caller& caller);
  // Whether an enabled wildcard's pattern matches the key, whatever its direction.
  [[nodiscard]] bool matches_any_wildcard(std::string_view program_key) const;
  // Fills the rescan, missing-check and file-event hooks with the operations above.
  static void install_program_jobs(EngineJobs& jobs);
  // ---- end of program rescans

  // ---- Profiles (profile.cpp)
  // Handler of profile.set: a switch for good, or for 1 to 1440 minutes away from the managed
  // profile (a second time limit returns to where the first one would have).
  [[nodiscard]] Result<api::ProfileView> set_profile_for(model::Profile profile,
                                                         std::optional<std::uint32_t> minutes,
                                                         const Caller& caller);
  // The switch itself; `returned` only when a time limit ends. The first switch since the last
  // release saves the firewall's policies as the snapshot.
  [[nodiscard]] Result<api::ProfileView> set_profile(model::Profile profile, const Caller& caller,
                                                     bool returned);
  // Gives the firewall back from the snapshot and stops managing the profile. A release that
  // failed part-way keeps the snapshot for another try and answers E_BACKEND with the report.
  [[nodiscard]] Result<api::ProfileView> release_profile(const Caller& caller);
  [[nodiscard]] api::ProfileView profile_view() const;
  // ---- end of profiles

  // ---- Rule guard (guard/guard_ops.cpp)
  [[nodiscard]] api::GuardView guard_view() const;
  [[nodiscard]] Result<api::GuardView> guard_set(const api::GuardSetParams& params,
                                                 const Caller& caller);
  [[nodiscard]] Result<api::GuardDecideResult> guard_decide(const api::GuardDecideParams& params,
                                                            const Caller& caller);
  // One detection pass over every rule just read from the firewall.
  [[nodiscard]] Status guard_detect(const std::vector<model::FwRule>& rules);
  // With nothing pending, the open unreviewed_rules alerts become acknowledged.
  void settle_review_alerts();
  [[nodiscard]] Status dev_foreign_rule(const api::DevForeignRuleParams& params);
  // ---- end of rule guard

  // ---- alerts, status and the service switches (status.cpp)
  // Newest first; "open" leaves the acknowledged ones out.
  [[nodiscard]] api::ItemsResult<model::Alert> list_alerts(model::AlertFilter filter) const;
  // The number acknowledged. A conflict alert of a derived rule lets drift act on it again.
  [[nodiscard]] Result<std::uint64_t> ack_alerts(const api::AlertsAckParams& params,
                                                 const Caller& caller);
  [[nodiscard]] api::StatusResult status();
  // Switching on puts back what is missing in the firewall, rescans and applies the profile.
  [[nodiscard]] Result<bool> set_service_enabled(bool enabled, const Caller& caller);
  // A `kesp reset` that found this service silent, or that was cut off, left a request in the
  // store: the profile is released, kesp disabled, and the rules the reset would remove are taken
  // off the firewall (jobs.remove_group_rules), the rules staying stored. Finished, the request is
  // removed; a removal that failed keeps it for the next try. True while kesp is still enabled
  // with the request pending, so that the caller does not act on the firewall the reset emptied.
  [[nodiscard]] bool honour_reset_request();
  // Switching MCP off switches its writes off too.
  [[nodiscard]] Result<model::Settings> set_mcp_enabled(bool enabled, const Caller& caller);
  [[nodiscard]] Result<model::Settings> set_mcp_write(bool enabled, const Caller& caller);
  // Switching off drops the pending notifications.
  [[nodiscard]] Result<model::Settings> set_notifications(bool enabled, const Caller& caller);
  // ---- end of alerts, status and switches

  // ---- persistent
  model::State state;
  std::vector<model::Alert> alerts;  // oldest first, at most 1000

  // ---- runtime
  monitor::Monitor monitor;
  std::vector<backend::TrafficSample> pending_samples;
  std::vector<backend::DnsAnswer> pending_dns;
  std::deque<BlockedEntry> blocked;  // oldest first, at most 1000
  // The latest time that a history record the ring does not hold can carry: set at start, raised
  // by every entry that leaves the ring. The history is asked only for windows that reach it.
  std::optional<time::Timestamp> blocked_outside_latest;
  Notifications notifications;
  std::vector<backend::BlockedConnection> injected_events;
  RangeSet protected_ranges;
  RangeSet exception_ranges;
  std::optional<ListRulePlan> list_rule_plan;
  // Set by every list-rule pass that got through its comparison; until then a drift pass is
  // not a restore.
  bool list_rules_applied = false;
  std::optional<std::string> last_list_rule_error;  // the failure last alerted
  std::optional<std::string> updater_program;
  std::unique_ptr<lists::ListStore> list_store;
  std::map<std::string, RangeSet, std::less<>> list_ranges;     // the range cache
  std::map<std::string, LastSeenMap, std::less<>> list_hashes;  // the hash cache
  // List id -> when its download job was handed out.
  std::map<std::string, time::Timestamp, std::less<>> lists_updating;
  std::set<std::string, std::less<>> list_update_requests;
  // False when the service runs without downloads: no request is ever handed out, so none
  // counts as updating and lists.update is refused.
  bool downloads = true;
  // Content refused only because it shrank, by list id: its version label and when that label
  // was first refused. The same label a day later is taken as the provider's own shrinking.
  struct ShrinkRefusal {
    std::string version;
    time::Timestamp first;
  };
  std::map<std::string, ShrinkRefusal, std::less<>> list_shrink_refusals;
  std::set<std::string, std::less<>> hash_queue;
  std::optional<time::Timestamp> last_hash_rescan;  // the last full rescan
  std::vector<path::CompiledPattern> notify_exception_patterns;
  WatcherStatus watcher;
  std::map<uuid::Uuid, path::CompiledPattern> wildcard_patterns;
  std::set<std::string, std::less<>> firewall_programs;
  std::optional<time::Timestamp> last_reconcile;
  // The rule group of the stored state when this run started in another one; kesp's rules are
  // moved out of it by the next drift pass, and until then the state is stored with it.
  std::optional<std::string> previous_rule_group;
  // A group that an interrupted run was moving kesp's rules into, when it is not this run's:
  // the drift pass moves them out of it as well.
  std::optional<std::string> interrupted_move_group;
  std::optional<time::Timestamp> last_rescan;
  std::optional<time::Timestamp> last_missing_check;
  std::optional<time::Timestamp> last_prune;
  std::optional<time::Timestamp> last_expiry;
  bool profile_applied = false;
  bool block_events_alerted = false;

  // ---- ports
  EngineDeps deps;
  EngineJobs jobs;

 private:
  explicit Engine(EngineDeps d);

  // Where the steady clock stood when a job's wall run time was last seen, so that intervals
  // survive the wall clock being set.
  struct JobMark {
    std::optional<time::Timestamp> seen;
    std::chrono::nanoseconds steady{0};
    std::optional<std::chrono::nanoseconds> failed;  // steady time of the last failed run
  };
  struct JobMarks {
    JobMark reconcile, rescan, missing_check, expiry, hash_rescan, prune;
  };

  void observe(JobMark& mark, const std::optional<time::Timestamp>& run_time, time::Timestamp now,
               std::chrono::nanoseconds steady);
  bool due(JobMark& mark, const std::optional<time::Timestamp>& run_time,
           std::chrono::nanoseconds interval, time::Timestamp now, std::chrono::nanoseconds steady);
  struct WriteGroup;

  [[nodiscard]] Status write_state();
  void append_audit(const audit::AuditEntry& entry);
  void queue_audit(const Caller& caller, std::string_view action, const model::ObjectRef& object,
                   json::Value details, bool regardless);
  void save_alerts();
  void retry_unsaved();
  const std::function<Status(Engine&)>& expiry_job() const;
  void tick_learning(std::vector<api::KespError>& errors);
  void tick_time_limit(std::vector<api::KespError>& errors);
  void tick_traffic(std::vector<api::KespError>& errors);
  void tick_prune(time::Timestamp job_time, std::chrono::nanoseconds steady,
                  std::vector<api::KespError>& errors);
  void fill_blocked_ring();
  // The program step of the intake: wildcards, hash checks and notifications for the event's
  // program; the number of changes to the stored state.
  [[nodiscard]] Result<std::size_t> handle_blocked_program(model::BlockedConnection& event,
                                                           IntakeIndex& index);
  void insert_blocked(model::BlockedConnection event);
  void compile_wildcards();
  // The compiled exceptions, anchored at their canonical base folders; what does not compile is
  // left out with an alert.
  void compile_notify_exceptions();
  void protect_stored_keys();

  JobMarks marks_;
  OwningThread owner_;
  // The rule listing's order and filter fields (rule_views.cpp). Each listing checks it against
  // the firewall's and the managed rules' present form and rebuilds what changed, so the paths
  // that change them (load, undo, drift, tests) owe it nothing.
  mutable std::shared_ptr<RuleListIndex> rule_index_;
  mutable KeptIndex<std::unordered_map<uuid::Uuid, std::uint64_t>> derived_counts_;
  // Each day's connections latest first (monitor_methods.cpp), checked against the monitor's
  // tables at every use.
  std::shared_ptr<ConnectionOrder> connection_order_;
  FirewallJournal* journal_ = nullptr;   // deps.backend, seen as the journal it is
  std::unique_ptr<WriteIntent> intent_;  // from deps.intent; the journal names changes in it
  // A save of the state went through: the intent record's names are covered.
  void state_written();
  // Swaps what the engine shows with what the group keeps of the time before it.
  void swap_group_view(WriteGroup& group);
  [[nodiscard]] Status close_group(std::unique_ptr<WriteGroup> group, Status saved,
                                   bool shows_before);
  std::unique_ptr<WriteGroup> group_;
  std::unique_ptr<WriteGroup> parked_;  // a group whose save another thread makes
  // The version of the firewall's listing at the start of the parked group: a listing of it
  // shows the firewall as the group found it.
  std::optional<std::uint64_t> parked_listing_;
  // Brings a rule listing's index up to the firewall as a group finds it, so that listings while
  // the group's save is in flight find it as it stands (rule_views.cpp).
  void catch_up_rule_index() const;
  bool state_unsaved_ = false;
  bool files_unsaved_ = false;  // file batches changed the state and no save followed yet
  bool save_alerted_ = false;
  bool alerts_unsaved_ = false;
  bool audit_failing_ = false;
  std::size_t request_tag_ = 0;
  std::vector<std::pair<std::size_t, api::KespError>> late_errors_;
};

// The ranges filter lists never block, in table order; kept by family in `protected_ranges`.
inline constexpr std::array<std::string_view, 15> kProtectedRanges = {
    "0.0.0.0/8",     "10.0.0.0/8",     "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
    "172.16.0.0/12", "192.168.0.0/16", "224.0.0.0/4",   "240.0.0.0/4", "::/128",
    "::1/128",       "::ffff:0:0/96",  "fc00::/7",      "fe80::/10",   "ff00::/8"};

// "2025-01-31 12:00:00 UTC", with 3, 6 or 9 fraction digits when the second has a fraction.
[[nodiscard]] std::string utc_text(time::Timestamp t);

}  // namespace kesp::core::engine
