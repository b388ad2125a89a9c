#include "core/engine/engine.hpp"

#include <algorithm>
#include <utility>

#include "core/api/profile_view.hpp"
#include "core/audit/audit_log.hpp"
#include "core/backend/alert_sink.hpp"
#include "core/backend/block_event_source.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/backend/system_info.hpp"
#include "core/backend/traffic_source.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/firewall_journal.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/write_intent.hpp"
#include "core/history/history_store.hpp"
#include "core/json/value.hpp"
#include "core/lists/builtin_sources.hpp"
#include "core/lists/list_store.hpp"
#include "core/store/state_store.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using model::AlertKind;
using model::ObjectRef;
using model::ObjectType;

RangeSet parse_protected() {
  RangeSet set;
  for (std::string_view text : kProtectedRanges) {
    auto range = ipset::parse_range(text);
    if (!range) continue;  // the table is fixed and always parses
    (range->family == ipset::Family::V4 ? set.ipv4 : set.ipv6).push_back(*range);
  }
  set.ipv4 = ipset::merge_ranges(std::move(set.ipv4));
  set.ipv6 = ipset::merge_ranges(std::move(set.ipv6));
  return set;
}

}  // namespace

std::string utc_text(time::Timestamp t) {
  std::string text = t.to_string();  // RFC 3339, "T" between date and time, "Z" at the end
  if (const auto pos = text.find('T'); pos != std::string::npos) text[pos] = ' ';
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  text += " UTC";
  return text;
}

// What a write group needs to take itself back: the engine as it was when the group began, and
// the audit entries that wait for the save.
struct Engine::WriteGroup {
  struct PendingAudit {
    audit::AuditEntry entry;
    bool regardless = false;
  };

  int depth = 1;
  bool save_wanted = false;
  bool was_unsaved = false;
  model::State state;
  Notifications notifications;
  std::map<uuid::Uuid, path::CompiledPattern> wildcard_patterns;
  bool profile_applied = false;
  std::set<std::string, std::less<>> list_update_requests;
  std::map<std::string, time::Timestamp, std::less<>> lists_updating;
  std::vector<PendingAudit> audits;
  std::vector<std::function<void(Engine&)>> undos;
  std::vector<std::function<void(Engine&)>> after_save;
  bool list_refresh_queued = false;  // one rule refresh serves every change of the group
  std::optional<std::uint64_t> listing_version;  // of the firewall's listing at the start
};

Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

Engine::Engine(EngineDeps d)
    : list_store(std::make_unique<lists::MemoryListStore>()), deps(std::move(d)) {
  if (!deps.ids) deps.ids = std::make_unique<RandomIds>();
  auto journal = std::make_unique<FirewallJournal>(std::move(deps.backend));
  journal_ = journal.get();
  deps.backend = std::move(journal);
  if (deps.intent) {
    intent_ = std::make_unique<WriteIntent>(std::move(deps.intent));
    journal_->use_intent(intent_.get());
  }
  jobs.end_time_limit = [](Engine& e, model::Profile to, const Caller& caller) -> Status {
    if (auto view = e.set_profile(to, caller, true); !view) return err(std::move(view.error()));
    return {};
  };
}

Result<Engine> Engine::start(std::string_view rule_group, EngineDeps deps) {
  auto loaded = deps.store->load_state();
  if (!loaded) return err(loaded.error());
  auto loaded_alerts = deps.store->load_alerts();
  if (!loaded_alerts) return err(loaded_alerts.error());
  std::optional<std::string> previous_group;
  if (loaded->settings.rule_group != rule_group) {
    // Only a state with rules or a profile has anything of kesp's in the other group, and only
    // a group of kesp's holds kesp's rules.
    const bool holds_rules =
        !loaded->rules.empty() || !loaded->derived.empty() || loaded->settings.profile.has_value();
    if (holds_rules && backend::is_kesp_group(loaded->settings.rule_group) &&
        !text::iequals_ascii(loaded->settings.rule_group, rule_group))
      previous_group = loaded->settings.rule_group;
    loaded->settings.rule_group = rule_group;
  }

  Engine engine(std::move(deps));
  engine.state = std::move(*loaded);
  engine.alerts = std::move(*loaded_alerts);
  engine.previous_rule_group = std::move(previous_group);
  engine.protected_ranges = parse_protected();

  engine.fill_blocked_ring();
  engine.compile_wildcards();
  lists::merge_builtin_sources(engine.state.lists.sources);
  engine.protect_stored_keys();
  engine.load_list_exceptions();
  engine.reset_list_caches();
  engine.compile_notify_exceptions();

  if (auto st = engine.monitor.load(*engine.deps.monitor_store, engine.deps.clock->now()); !st)
    engine.raise_alert(
        AlertKind::ApplyFailed, ObjectRef::system(),
        text::format("cannot read the network monitor history: {}", st.error().message));
  engine.report_monitor_notices();
  if (auto st = engine.deps.traffic->set_enabled(engine.state.settings.monitor_enabled); !st)
    engine.raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                       text::format("cannot start the network monitor: {}", st.error().message));

  // Before anything reads the firewall: what the last run left half done is settled first.
  engine.settle_interrupted_writes();

  // A failed save (a full disk) does not end the start: nothing that reads needs it. The state
  // stays unsaved, with its one alert, the tick saves it again, and writes are refused with the
  // disk's error as their saves fail.
  (void)engine.save_state();
  return engine;
}

void Engine::fill_blocked_ring() {
  history::HistoryQuery q;
  q.since = deps.clock->now().plus_seconds(-kRingHistorySecs);
  q.limit = kMaxBlocked;
  auto records = deps.history->query(q);
  if (!records) {
    // The ring starts empty, and what the history holds is not known.
    blocked_outside_latest = time::Timestamp::max();
    return;
  }
  for (auto it = records->rbegin(); it != records->rend(); ++it)
    blocked.push_back(BlockedEntry{std::move(*it), true});
  // What the ring did not take is older than the cut or, when the ring is full, no newer than
  // the earliest record it took.
  blocked_outside_latest = *q.since;
  if (blocked.size() >= kMaxBlocked) blocked_outside_latest = BlockedRing(blocked).earliest_time();
}

void Engine::compile_wildcards() {
  for (const auto& w : state.wildcards) {
    auto compiled = compile_wildcard(*deps.program_files, w.spec.pattern, std::string_view(w.base));
    if (!compiled) {
      raise_alert(AlertKind::ApplyFailed, ObjectRef{ObjectType::Wildcard, w.id.to_string()},
                  text::format("wildcard '{}' cannot be compiled: {}", w.spec.name,
                               compiled.error().message));
      continue;
    }
    wildcard_patterns.insert_or_assign(w.id, std::move(*compiled));
  }
}

void Engine::compile_notify_exceptions() {
  notify_exception_patterns.clear();
  for (const auto& text : state.settings.notify_exceptions) {
    // Notifications name canonical paths, so an exception written through a link must match too.
    auto compiled = compile_wildcard(*deps.program_files, text, std::nullopt);
    if (!compiled) {
      raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                  text::format("notification exception '{}' cannot be compiled: {}", text,
                               compiled.error().message));
      continue;
    }
    notify_exception_patterns.push_back(std::move(*compiled));
  }
}

Result<path::CompiledPattern> Engine::compile_wildcard(const ProgramFiles& program_files,
                                                       std::string_view text,
                                                       std::optional<std::string_view> anchor) {
  auto compiled = path::parse_pattern(text);
  if (!compiled) return err(compiled.error());
  return anchor_pattern(program_files, std::move(*compiled), anchor);
}

Result<path::CompiledPattern> Engine::anchor_pattern(const ProgramFiles& program_files,
                                                     path::CompiledPattern compiled,
                                                     std::optional<std::string_view> anchor) {
  if (compiled.base.empty()) return compiled;
  const std::string folder = anchor && !anchor->empty() ? std::string(*anchor) : compiled.base;
  auto canonical = program_files.canonical_path(folder);
  if (!canonical) return compiled;
  return path::rebase_pattern(compiled, *canonical);
}

void Engine::audit(const Caller& caller, std::string_view action, const model::ObjectRef& object,
                   json::Value details) {
  KESP_CHECK_THREAD(owner_);
  queue_audit(caller, action, object, std::move(details), false);
}

void Engine::audit_regardless(const Caller& caller, std::string_view action,
                              const model::ObjectRef& object, json::Value details) {
  KESP_CHECK_THREAD(owner_);
  queue_audit(caller, action, object, std::move(details), true);
}

void Engine::queue_audit(const Caller& caller, std::string_view action,
                         const model::ObjectRef& object, json::Value details, bool regardless) {
  audit::AuditEntry entry{deps.clock->now(), caller.client,     std::string(action), object,
                          caller.reason,     std::move(details)};
  if (group_) {
    group_->audits.push_back(WriteGroup::PendingAudit{std::move(entry), regardless});
    return;
  }
  append_audit(entry);
}

void Engine::append_audit(const audit::AuditEntry& entry) {
  auto st = deps.audit_log->append(entry);
  if (st) {
    audit_failing_ = false;
    return;
  }
  // One alert for a run of failures, so a broken log does not flood the alert list.
  if (audit_failing_) return;
  audit_failing_ = true;
  raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
              text::format("cannot write audit log: {}", st.error().message));
}

Result<std::vector<audit::AuditEntry>> Engine::query_audit(const audit::AuditQuery& query) const {
  KESP_CHECK_THREAD(owner_);
  return deps.audit_log->query(query);
}

void Engine::raise_alert(model::AlertKind kind, model::ObjectRef object, std::string message) {
  KESP_CHECK_THREAD(owner_);
  // A failure that persists renews its open alert rather than adding one at every try; the sinks
  // heard of it when it was raised.
  const auto same = std::find_if(alerts.begin(), alerts.end(), [&](const model::Alert& a) {
    return a.state == model::AlertState::Open && a.kind == kind && a.object == object &&
           a.message == message;
  });
  if (same != alerts.end()) {
    model::Alert renewed = std::move(*same);
    alerts.erase(same);
    renewed.time = deps.clock->now();
    alerts.push_back(std::move(renewed));
    save_alerts();
    return;
  }
  model::Alert alert{deps.ids->new_v4(), deps.clock->now(),  kind,
                     std::move(object),  std::move(message), model::AlertState::Open};
  deps.alert_sink->alert(alert);
  alerts.push_back(std::move(alert));
  store::trim_alerts(alerts);
  save_alerts();
}

void Engine::save_alerts() {
  // A failure is not reported; the list stays in memory and the tick writes it again.
  alerts_unsaved_ = !deps.store->save_alerts(alerts).has_value();
}

Status Engine::write_state() {
  Status st;
  if (!previous_rule_group) {
    st = deps.store->save_state(state);
  } else {
    // Until kesp's rules are moved out of the earlier group, a restart must move them too.
    model::State stored = state;
    stored.settings.rule_group = *previous_rule_group;
    st = deps.store->save_state(stored);
  }
  if (st) state_written();
  return st;
}

void Engine::state_written() {
  // While kesp's rules move between groups the stored state does not tell which group holds
  // them; the record does, until the move is saved.
  if (intent_ && !previous_rule_group && !interrupted_move_group) intent_->saved();
}

Status Engine::save_state() {
  KESP_CHECK_THREAD(owner_);
  if (group_) {
    group_->save_wanted = true;
    return {};
  }
  auto st = write_state();
  if (st) {
    state_unsaved_ = false;
    files_unsaved_ = false;
    save_alerted_ = false;
    return {};
  }
  state_unsaved_ = true;
  if (!save_alerted_) {
    save_alerted_ = true;
    raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                text::format("cannot save the state: {}", st.error().message));
  }
  return st;
}

void Engine::begin_writes() {
  KESP_CHECK_THREAD(owner_);
  if (group_) {
    ++group_->depth;
    return;
  }
  group_ = std::make_unique<WriteGroup>();
  group_->was_unsaved = state_unsaved_;
  group_->state = state;
  group_->notifications = notifications;
  group_->wildcard_patterns = wildcard_patterns;
  group_->profile_applied = profile_applied;
  group_->list_update_requests = list_update_requests;
  group_->lists_updating = lists_updating;
  catch_up_rule_index();
  group_->listing_version = journal_->rules_version();
  journal_->record();
  if (intent_) intent_->begin_group();
}

void Engine::on_undo(std::function<void(Engine&)> undo) {
  KESP_CHECK_THREAD(owner_);
  if (group_) group_->undos.push_back(std::move(undo));
}

void Engine::after_save(std::function<void(Engine&)> work) {
  KESP_CHECK_THREAD(owner_);
  if (group_) {
    group_->after_save.push_back(std::move(work));
    return;
  }
  work(*this);
}

Status Engine::after_save_checked(std::function<Status(Engine&)> work) {
  KESP_CHECK_THREAD(owner_);
  if (!group_) return work(*this);
  group_->after_save.emplace_back([tag = request_tag_, work = std::move(work)](Engine& e) {
    if (auto st = work(e); !st) e.late_errors_.emplace_back(tag, std::move(st.error()));
  });
  return {};
}

void Engine::queue_list_rule_refresh() {
  KESP_CHECK_THREAD(owner_);
  if (!group_) {
    refresh_list_rules();
    return;
  }
  if (group_->list_refresh_queued) return;
  group_->list_refresh_queued = true;
  group_->after_save.emplace_back([](Engine& e) { e.refresh_list_rules(); });
}

Status Engine::end_writes() {
  KESP_CHECK_THREAD(owner_);
  if (!group_ || --group_->depth > 0) return {};
  std::unique_ptr<WriteGroup> group = std::move(group_);
  Status saved;
  if (group->save_wanted || !journal_->empty()) saved = write_state();
  return close_group(std::move(group), std::move(saved), false);
}

void Engine::swap_group_view(WriteGroup& group) {
  std::swap(state, group.state);
  std::swap(notifications, group.notifications);
  std::swap(wildcard_patterns, group.wildcard_patterns);
  std::swap(profile_applied, group.profile_applied);
  std::swap(list_update_requests, group.list_update_requests);
  std::swap(lists_updating, group.lists_updating);
}

std::optional<Status> Engine::end_writes_parked() {
  KESP_CHECK_THREAD(owner_);
  if (!group_ || --group_->depth > 0) return Status{};
  std::unique_ptr<WriteGroup> group = std::move(group_);
  if (!group->save_wanted && journal_->empty()) return close_group(std::move(group), {}, false);
  // Undo hooks take back members that the group does not keep a copy of; reads could show those
  // before the save, so such a group saves here.
  if (!group->undos.empty()) return close_group(std::move(group), write_state(), false);
  // Until the save is through, reads see the engine as it was saved last.
  swap_group_view(*group);
  journal_->show_before(true);
  parked_listing_ = group->listing_version;
  parked_ = std::move(group);
  return std::nullopt;
}

Status Engine::write_parked() const {
  if (!parked_) return {};
  const model::State& changed = parked_->state;
  if (!previous_rule_group) return deps.store->save_state(changed);
  model::State stored = changed;
  stored.settings.rule_group = *previous_rule_group;
  return deps.store->save_state(stored);
}

Status Engine::finish_writes(Status saved) {
  KESP_CHECK_THREAD(owner_);
  if (!parked_) return saved;
  std::unique_ptr<WriteGroup> group = std::move(parked_);
  journal_->show_before(false);
  parked_listing_.reset();
  const bool failed = !saved;
  if (!failed) {
    swap_group_view(*group);
    state_written();
  }
  return close_group(std::move(group), std::move(saved), failed);
}

Status Engine::close_group(std::unique_ptr<WriteGroup> group, Status saved, bool shows_before) {
  // Another program's rule that a write of kesp's met stays in the firewall either way.
  const std::vector<backend::Namesakes> namesakes = journal_->take_namesakes();
  if (saved) {
    journal_->forget();
    state_unsaved_ = false;
    files_unsaved_ = false;
    save_alerted_ = false;
    for (const auto& pending : group->audits) append_audit(pending.entry);
    for (const auto& found : namesakes) report_namesakes(found, &group->state);
    // Outside the group now: what follows is not taken back with it.
    for (const auto& work : group->after_save) work(*this);
    return {};
  }

  // Nothing of the group may outlive its failed save: the caller is told it did not happen.
  const std::vector<std::string> stayed = journal_->undo();
  if (!shows_before) {
    state = std::move(group->state);
    notifications = std::move(group->notifications);
    wildcard_patterns = std::move(group->wildcard_patterns);
    profile_applied = group->profile_applied;
    list_update_requests = std::move(group->list_update_requests);
    lists_updating = std::move(group->lists_updating);
  }
  for (auto it = group->undos.rbegin(); it != group->undos.rend(); ++it) (*it)(*this);
  state_unsaved_ = group->was_unsaved;
  for (const auto& pending : group->audits)
    if (pending.regardless) append_audit(pending.entry);
  for (const auto& what : stayed)
    raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                text::format("cannot undo a change that was not saved: {}", what));
  for (const auto& found : namesakes) report_namesakes(found);
  return saved;
}

void Engine::retry_unsaved() {
  if (state_unsaved_) (void)save_state();
  if (alerts_unsaved_) save_alerts();
}

}  // namespace kesp::core::engine
