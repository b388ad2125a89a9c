// Blocked programs that ask the user for a decision: the program step of the intake with its
// notification rule, the listing, the decisions and the exceptions.

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/api/method_params.hpp"
#include "core/api/notification_results.hpp"
#include "core/api/rule_results.hpp"
#include "core/backend/block_event_source.hpp"
#include "core/backend/system_info.hpp"
#include "core/dispatch/exceptions.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/intake_index.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/program_rule.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using api::KespError;
using derived_internal::dir_index;
using model::BlockedConnection;
using model::Direction;

// Attempts that still arrive just after a decision would otherwise raise a new notification for
// the same program.
constexpr std::int64_t kQuietAfterDecisionSecs = 30;
constexpr std::string_view kMatchingProgramReason = "blocked connection of matching program";

std::string duration_label(model::RuleDuration d) {
  switch (d) {
    case model::RuleDuration::Permanent:
      return "permanent";
    case model::RuleDuration::FiveMinutes:
      return "5 min";
    case model::RuleDuration::OneHour:
      return "1 hour";
    case model::RuleDuration::UntilRestart:
      return "until restart";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "permanent";
}

std::string join_list(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Ignores case for ASCII letters only; other characters must match exactly.
bool holds_ascii_case(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& e) { return text::iequals_ascii(e, text); });
}

// The entries of `from` that `other` lacks, in the order of `from`.
std::vector<std::string> missing_from(const std::vector<std::string>& from,
                                      const std::vector<std::string>& other) {
  std::vector<std::string> out;
  for (const auto& e : from)
    if (!holds_ascii_case(other, e)) out.push_back(e);
  return out;
}

}  // namespace

// ---- the index of one intake

IntakeIndex::IntakeIndex(const Engine& engine) : candidates(engine) {
  // The keys of all managed rules are gathered by the candidates only once a wildcard matches.
  for (const auto& rule : std::as_const(engine.state.rules))
    if (rule.spec.enabled && rule.spec.program && rule.spec.direction == Direction::Out &&
        rule.spec.action == model::Action::Block)
      blocked_out_.insert(path::program_key(*rule.spec.program));
  // Kept per direction, so a derived rule for outgoing traffic doesn't hide a blocked incoming
  // connection of the same program.
  for (const auto& d : std::as_const(engine.state.derived))
    derived_[dir_index(d.direction)].insert(d.program_key);
  // Taken once at the start of the intake; programs that become pending during it are added
  // through note_pending.
  for (const auto& n : engine.notifications.pending) pending_.insert(path::program_key(n.program));
}

bool IntakeIndex::derived(const std::string& key, Direction direction) const {
  return derived_[dir_index(direction)].contains(key);
}

bool IntakeIndex::blocked_out(const std::string& key) const { return blocked_out_.contains(key); }

// Brings the sets back in line with the engine's state for one program after its rules changed.
// The key is erased first and added again only where a rule still calls for it, so removed or
// disabled rules drop out too. Other programs' keys stay as they were.
void IntakeIndex::refresh(const Engine& engine, const std::string& key) {
  for (auto& set : derived_) set.erase(key);
  for (const auto& d : std::as_const(engine.state.derived))
    if (d.program_key == key) derived_[dir_index(d.direction)].insert(key);
  blocked_out_.erase(key);
  auto& managed = candidates.managed_keys;
  // The managed keys may not have been gathered yet; then there is nothing to correct, and they
  // are left ungathered.
  if (managed)
    for (auto& set : *managed) set.erase(key);
  for (const auto& rule : std::as_const(engine.state.rules)) {
    if (!rule.spec.enabled || !rule.spec.program || path::program_key(*rule.spec.program) != key)
      continue;
    // Managed keys take a rule of either direction and action, while this set takes only outgoing
    // blocks.
    if (rule.spec.direction == Direction::Out && rule.spec.action == model::Action::Block)
      blocked_out_.insert(key);
    if (managed) (*managed)[dir_index(rule.spec.direction)].insert(key);
  }
}

// ---- the program step of the intake

Result<std::size_t> Engine::handle_blocked_program(BlockedConnection& event, IntakeIndex& index) {
  // Runs in two stages: first the wildcard rules get a chance to cover the program, then the
  // notification rule decides whether to learn it, notify the user or do nothing. Returns the
  // number of rule changes made; a new notification doesn't count as one. event.program must be
  // set, as it is read without a check.
  KESP_CHECK_THREAD(owner_);
  std::string program;
  if (auto canonical = deps.program_files->canonical_path(*event.program)) {
    program = std::move(*canonical);
  } else {
    // Without a canonical path the cleaned text still gives a usable key.
    program = path::clean(*event.program);
  }
  const std::string key = path::program_key(program);
  // Placed before the first return, so a program that already has a derived rule is queued too if
  // its key has no hash entry.
  if (!state.lists.file_hashes.contains(key)) queue_hash_path(program);
  if (index.derived(key, event.direction)) return std::size_t{0};

  std::size_t changes = 0;
  if (const auto winner = index.candidates.winner(key, event.direction)) {
    auto made = rederive({program}, Caller::service(kMatchingProgramReason));
    // Done before the error is looked at, so the index follows the state even when rederive fails.
    index.refresh(*this, key);
    if (!made) return err(std::move(made.error()));
    // The event is credited to the wildcard only if rules really changed; with no changes it goes
    // on to the checks below.
    if (*made > 0) {
      event.matched_wildcard_id = *winner;
      changes += *made;
    }
  }
  // A wildcard or a list already accounts for this block, so the user isn't asked about it.
  if (event.matched_wildcard_id || !event.lists.empty()) return changes;

  // The notification rule: the first check that fails ends it with nothing learned.
  event.learned.reset();
  const model::Settings& s = state.settings;
  if (s.profile != model::Profile::Medium) return changes;
  // Either setting is enough to go on: learning may allow a signed program even with notifications
  // off.
  if (!s.notifications_enabled && !s.learning) return changes;
  if (event.direction != Direction::Out) return changes;
  if (std::any_of(notify_exception_patterns.begin(), notify_exception_patterns.end(),
                  [&](const path::CompiledPattern& p) { return p.matches_key(key); }))
    return changes;
  if (index.candidates.matches_any(key)) return changes;
  if (firewall_programs.contains(key)) return changes;
  // An enabled outgoing block rule is already a decision on this program, so it isn't asked about
  // again.
  if (index.blocked_out(key)) return changes;
  // Comes after the plain checks because it has effects: it clears ended quiet times and may raise
  // the attempts of a pending entry. Only a program neither quiet nor pending goes on to the
  // service and signer lookups.
  if (note_blocked_program(key, event, deps.clock->now(), index.may_be_pending(key)) !=
      NoteOutcome::New)
    return changes;

  std::vector<std::string> services;
  if (event.pid) services = deps.system->services(*event.pid);
  std::optional<std::string> signer = deps.system->signer(program);
  std::optional<std::string> learned = auto_allow_signed(program, services, signer);
  if (learned) {
    // A rule was just made for this program, so later events of the same intake must see it.
    index.refresh(*this, key);
    ++changes;
  } else if (state.settings.notifications_enabled) {
    // The setting is tested again because learning alone can lead here; with notifications off, an
    // unlearned program is passed over.
    api::Notification n;
    n.id = deps.ids->new_v4();
    n.program_name = path::file_name(program);
    n.program = program;
    n.publisher = std::move(signer);
    n.services = std::move(services);
    n.pid = event.pid;
    n.direction = Direction::Out;
    n.protocol = event.protocol;
    n.remote_address = event.remote_address;
    n.remote_port = event.remote_port;
    n.local_port = event.local_port;
    n.first_time = event.time;
    n.last_time = event.time;
    // A count of zero stands for one attempt, as it does when repeats are added.
    n.attempts = std::max<std::uint32_t>(event.count, 1);
    push_notification(std::move(n));
    // Without this, the next event of the same program in this intake would skip the pending scan
    // and raise a second notification.
    index.note_pending(key);
  }
  event.learned = std::move(learned);
  return changes;
}

// ---- the methods

api::NotificationsListResult Engine::list_notifications() const {
  KESP_CHECK_THREAD(owner_);
  api::NotificationsListResult out;
  out.enabled = state.settings.notifications_enabled;
  out.available = deps.block_events->status().available;
  out.items.assign(notifications.pending.begin(), notifications.pending.end());
  out.exceptions = state.settings.notify_exceptions;
  return out;
}

Result<api::DecideResult> Engine::decide_notification(const api::DecideParams& params,
                                                      const Caller& caller) {
  // Ignoring only keeps the program quiet for a time, while allowing or blocking creates a rule.
  // Any error returns before the entry is taken, so the notification stays pending and can be
  // decided again.
  KESP_CHECK_THREAD(owner_);
  const auto& pending = notifications.pending;
  const auto found = std::find_if(pending.begin(), pending.end(),
                                  [&](const api::Notification& n) { return n.id == params.id; });
  if (found == pending.end())
    return err(KespError::not_found("notification", params.id.to_string()));
  // A copy: the pending entry is taken before this one is done with.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  const api::Notification notification = *found;
  const std::string key = path::program_key(notification.program);
  const time::Timestamp now = deps.clock->now();
  const model::ObjectRef object{model::ObjectType::Notification, notification.id.to_string()};

  if (params.decision == model::Decision::Ignore) {
    (void)take_notification(notification.id);
    // A setting beyond the range of times keeps the program quiet for as long as times go.
    const std::uint64_t secs = state.settings.ignore_secs;
    // Capped before the cast, since a larger unsigned value would turn negative: 2^63 becomes 2^63
    // - 1. The audit entry below records the setting uncapped.
    const auto bounded = static_cast<std::int64_t>(
        std::min<std::uint64_t>(secs, std::numeric_limits<std::int64_t>::max()));
    quiet_program(key, now.plus_seconds(bounded));
    json::Value details = json::Value::object();
    details["program"] = notification.program;
    details["secs"] = secs;
    audit(caller, "notification.ignore", object, std::move(details));
    return api::DecideResult{};
  }

  std::optional<std::string> service;
  const auto& services = notification.services;
  if (!params.service) {
    // A rule for the wrong service would miss the one the user meant, so with several the caller
    // must choose.
    if (services.size() > 1)
      return err(KespError::invalid_field(
          "service", text::format("the process hosts several services ({}); choose one",
                                  join_list(services, ", "))));
    // A single service is taken without asking; with none the rule covers the program alone.
    if (services.size() == 1) service = services.front();
  } else {
    // Also refuses any named service when the notification lists none.
    if (!holds_ascii_case(services, *params.service))
      return err(KespError::invalid_field(
          "service", text::format("service '{}' does not run in this process", *params.service)));
    service = *params.service;
  }

  const bool allow = params.decision == model::Decision::Allow;
  std::string description = text::format("{} from a notification ({})", allow ? "allow" : "block",
                                         duration_label(params.duration));
  model::RuleSpec spec = notify_internal::program_rule_spec(
      notification.program, std::move(service), allow ? model::Action::Allow : model::Action::Block,
      std::move(description));
  // Stays empty for permanent rules and for those that last until restart; the latter are marked
  // by the flag below instead.
  std::optional<time::Timestamp> expires_at;
  if (params.duration == model::RuleDuration::FiveMinutes) expires_at = now.plus_seconds(300);
  if (params.duration == model::RuleDuration::OneHour) expires_at = now.plus_seconds(3600);
  const bool until_restart = params.duration == model::RuleDuration::UntilRestart;

  auto rule =
      create_rule(std::move(spec), model::Origin::Notification, expires_at, until_restart, caller);
  // Checked before the entry is taken, so a rule that could not be created doesn't cost the user
  // the notification.
  if (!rule) return err(std::move(rule.error()));
  (void)take_notification(notification.id);
  quiet_program(key, now.plus_seconds(kQuietAfterDecisionSecs));

  json::Value details = json::Value::object();
  details["decision"] = allow ? "allow" : "block";
  details["duration"] = std::string(json::enum_text(params.duration));
  details["program"] = notification.program;
  details["rule_id"] = rule->id;
  audit(caller, "notification.decide", object, std::move(details));
  return api::DecideResult{std::move(*rule)};
}

Result<model::Settings> Engine::set_notify_exceptions(const std::vector<std::string>& entries,
                                                      const Caller& caller) {
  // Replaces the whole list rather than adding to it. All entries are checked and compiled into
  // local vectors first, so one bad entry rejects the call with the stored list and patterns
  // untouched.
  KESP_CHECK_THREAD(owner_);
  auto checked = dispatch::exceptions::check_entries(entries);
  if (!checked) return err(std::move(checked.error()));
  std::vector<std::string> kept;
  std::vector<path::CompiledPattern> patterns;
  kept.reserve(checked->size());
  patterns.reserve(checked->size());
  for (auto& entry : *checked) {
    auto anchored = anchor_pattern(*deps.program_files, std::move(entry.pattern), std::nullopt);
    // The message quotes the entry's text, which is still intact because only its pattern was
    // moved.
    if (!anchored)
      return err(KespError::invalid_field(
          "exceptions", text::format("'{}': {}", entry.text, anchored.error().message)));
    // Text and pattern are pushed together, so both vectors keep the same order and length.
    kept.push_back(std::move(entry.text));
    patterns.push_back(std::move(*anchored));
  }

  auto& stored = state.settings.notify_exceptions;
  json::Value details = json::Value::object();
  // The differences must be taken before the new list is moved over the old one. With a and b
  // stored and b and c given, added is c and removed is a. Entries that differ only in ASCII case
  // count as the same.
  details["added"] = missing_from(kept, stored);
  details["removed"] = missing_from(stored, kept);
  details["count"] = kept.size();
  stored = std::move(kept);
  notify_exception_patterns = std::move(patterns);
  // The compiled patterns live outside state, so an undo has to build them again.
  on_undo([](Engine& e) { e.compile_notify_exceptions(); });

  // Programs the new patterns cover no longer need a decision, so their pending entries go at
  // once. The patterns were replaced above, so this uses the new ones.
  std::erase_if(notifications.pending, [&](const api::Notification& n) {
    const std::string key = path::program_key(n.program);
    return std::any_of(notify_exception_patterns.begin(), notify_exception_patterns.end(),
                       [&](const path::CompiledPattern& p) { return p.matches_key(key); });
  });

  // The audit entry is written only after the save succeeds.
  if (auto st = save_state(); !st) return err(std::move(st.error()));
  audit(caller, "settings.notify_exceptions", model::ObjectRef::system(), std::move(details));
  return state.settings;
}

}  // namespace kesp::core::engine
