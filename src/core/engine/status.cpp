// Alerts as users read and acknowledge them, the status report, and the service-wide switches.

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/api/method_params.hpp"
#include "core/api/profile_view.hpp"
#include "core/api/rule_results.hpp"
#include "core/api/status_records.hpp"
#include "core/backend/block_event_source.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/profile.hpp"
#include "core/engine/rules_internal.hpp"
#include "core/store/state_store.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using model::AlertKind;
using model::AlertState;
using model::ObjectRef;
using rules_internal::derived_object;
using rules_internal::rule_object;

json::Value enabled_details(bool enabled) {
  json::Value details = json::Value::object();
  details["enabled"] = enabled;
  return details;
}

// A switch of one or two settings that follows the durable-write rule: answered once saved,
// put back and answered with the error when the save fails, audited once saved.
Result<model::Settings> switch_settings(Engine& e, const Caller& caller, std::string_view action,
                                        bool enabled,
                                        const std::function<void(model::Settings&)>& change) {
  const model::Settings before = e.state.settings;
  change(e.state.settings);
  if (auto st = e.save_state(); !st) {
    // Inside a write group the group puts the state back; outside it nothing else does.
    e.state.settings = before;
    return err(std::move(st.error()));
  }
  e.audit(caller, action, ObjectRef::system(), enabled_details(enabled));
  return e.state.settings;
}

// After kesp was off: what went missing from the firewall meanwhile is put back, the programs
// are rescanned and the profile applied. Every step is tried even when an earlier one failed,
// so one refused rule does not leave the rest of the firewall off; the first error answers.
Status bring_firewall_back(Engine& e) {
  std::optional<api::KespError> first;
  const auto keep = [&first](api::KespError error) {
    if (!first) first = std::move(error);
  };
  const std::string group = e.state.settings.rule_group;
  e.list_rules_applied = false;

  if (auto listed = e.deps.backend->list_rules(); !listed) {
    // Without the listing nothing tells which rules are missing; adding all of them would
    // duplicate those that are there.
    keep(std::move(listed.error()));
  } else {
    std::set<std::string, std::less<>> present;
    for (auto& rule : *listed)
      if (text::iequals_ascii(rule.grouping, group) && rule.name.starts_with("kesp:"))
        present.insert(std::move(rule.name));
    for (const auto& rule : std::as_const(e.state.rules)) {
      if (present.contains(rule.firewall_name)) continue;
      if (auto st = e.deps.backend->add_rule(Engine::managed_fw_rule(group, rule)); !st) {
        e.raise_alert(
            AlertKind::ApplyFailed, rule_object(rule.id),
            text::format("cannot re-create rule '{}': {}", rule.spec.name, st.error().message));
        keep(std::move(st.error()));
      }
    }
    for (const auto& d : std::as_const(e.state.derived)) {
      if (present.contains(d.firewall_name)) continue;
      const auto fw = e.derived_fw_rule(d);
      if (!fw) continue;  // its wildcard is gone
      if (auto st = e.deps.backend->add_rule(*fw); !st) {
        e.raise_alert(
            AlertKind::ApplyFailed, derived_object(d.id),
            text::format("cannot re-create rule for {}: {}", d.program, st.error().message));
        keep(std::move(st.error()));
      }
    }
  }

  if (auto rescanned = e.rescan_programs(); !rescanned) keep(std::move(rescanned.error()));
  if (const auto profile = e.state.settings.profile) {
    if (auto st = profile::apply(*e.deps.backend, *profile, group); st)
      e.profile_applied = true;
    else
      keep(std::move(st.error()));
  }
  if (first) return err(std::move(*first));
  return {};
}

}  // namespace

api::ItemsResult<model::Alert> Engine::list_alerts(model::AlertFilter filter) const {
  KESP_CHECK_THREAD(owner_);
  api::ItemsResult<model::Alert> out;
  for (auto it = alerts.rbegin(); it != alerts.rend(); ++it)
    if (filter == model::AlertFilter::All || it->state == AlertState::Open)
      out.items.push_back(*it);
  return out;
}

Result<std::uint64_t> Engine::ack_alerts(const api::AlertsAckParams& params, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  if (!params.id && !params.all)
    return err(api::KespError::invalid_field("id", "either id or all=true is required"));

  std::vector<uuid::Uuid> acked;
  for (auto& alert : alerts) {
    if (alert.state != AlertState::Open) continue;
    if (!params.all && alert.id != *params.id) continue;
    alert.state = AlertState::Acknowledged;
    acked.push_back(alert.id);
  }
  if (params.id && acked.empty() &&
      std::none_of(alerts.begin(), alerts.end(),
                   [&](const model::Alert& a) { return a.id == *params.id; }))
    return err(api::KespError::not_found("alert", params.id->to_string()));

  // Found by id again: alerts raised in between may have trimmed or reordered the list.
  const auto acked_ids = std::make_shared<const std::set<uuid::Uuid>>(acked.begin(), acked.end());
  const auto reopen = [acked_ids](Engine& e) {
    for (auto& alert : e.alerts)
      if (acked_ids->contains(alert.id)) alert.state = AlertState::Open;
  };

  // A conflict alert of a derived rule is how a user lets drift repair act on that rule again.
  std::optional<model::StampedVector<model::DerivedRule>>
      derived_before;  // kept at the first change
  std::optional<std::map<uuid::Uuid, std::vector<time::Timestamp>>> attempts_before;
  for (const auto& alert : alerts) {
    if (alert.kind != AlertKind::Conflict || alert.object.type != model::ObjectType::Derived ||
        !alert.object.id || !acked_ids->contains(alert.id))
      continue;
    const auto id = uuid::Uuid::parse(*alert.object.id);
    if (!id) continue;
    const auto d = std::find_if(state.derived.begin(), state.derived.end(),
                                [&](const model::DerivedRule& x) { return x.id == *id; });
    if (d == state.derived.end()) continue;
    const auto at = static_cast<std::size_t>(d - state.derived.begin());
    if (!derived_before) {
      derived_before = state.derived;
      attempts_before = state.restore_attempts;
    }
    state.derived[at].status = model::DerivedStatus::Active;
    state.restore_attempts.erase(*id);
  }
  const bool derived_changed = derived_before.has_value();

  const auto put_back = [&] {
    reopen(*this);
    if (derived_changed) {
      state.derived = *derived_before;
      state.restore_attempts = *attempts_before;
    }
  };
  if (auto st = deps.store->save_alerts(alerts); !st) {
    put_back();
    return err(std::move(st.error()));
  }
  alerts_unsaved_ = false;
  // A write group whose save fails takes the state back itself; the alerts are not part of it.
  on_undo([reopen](Engine& e) {
    reopen(e);
    e.save_alerts();
  });
  if (derived_changed)
    if (auto st = save_state(); !st) {
      put_back();
      save_alerts();
      return err(std::move(st.error()));
    }

  json::Value details = json::Value::object();
  details["count"] = acked.size();
  json::Value ids = json::Value::array();
  for (const auto& id : acked) ids.push_back(id.to_string());
  details["ids"] = std::move(ids);
  audit(caller, "alerts.ack", ObjectRef::system(), std::move(details));
  return static_cast<std::uint64_t>(acked.size());
}

api::StatusResult Engine::status() {
  KESP_CHECK_THREAD(owner_);
  const model::Settings& s = state.settings;
  api::StatusResult out;
  out.enabled = s.enabled;
  out.backend = std::string(deps.backend->name());
  out.rule_group = s.rule_group;
  out.mcp_write_enabled = s.mcp_write_enabled;
  out.mcp_enabled = s.mcp_enabled;
  out.counts.managed = state.rules.size();
  out.counts.wildcards = state.wildcards.size();
  out.counts.derived = state.derived.size();
  out.counts.derived_conflict = static_cast<std::uint64_t>(std::count_if(
      state.derived.begin(), state.derived.end(),
      [](const model::DerivedRule& d) { return d.status == model::DerivedStatus::Conflict; }));
  out.open_alerts = static_cast<std::uint64_t>(
      std::count_if(alerts.begin(), alerts.end(),
                    [](const model::Alert& a) { return a.state == AlertState::Open; }));
  out.last_reconcile = last_reconcile;
  out.watcher = watcher;
  out.block_events = deps.block_events->status();
  out.profile = s.profile;
  out.profile_applied = profile_applied;
  out.profile_conflict = state.profile_state.conflict;
  out.profile_return = s.profile_return;
  out.notifications_enabled = s.notifications_enabled;
  out.open_notifications = notifications.pending.size();
  out.learning = s.learning;
  out.learning_until = s.learning_until;
  out.guard_enabled = state.guard.enabled;
  out.guard_pending = state.guard.pending.size();
  out.monitor = monitor_status();
  return out;
}

Result<bool> Engine::set_service_enabled(bool enabled, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  const bool previous = state.settings.enabled;
  state.settings.enabled = enabled;
  if (auto st = save_state(); !st) {
    state.settings.enabled = previous;
    return err(std::move(st.error()));
  }
  json::Value details = json::Value::object();
  details["previous"] = previous;
  audit(caller, enabled ? "service.enable" : "service.disable", ObjectRef::system(),
        std::move(details));
  // Off changes nothing else: kesp's rules and the profile stay; the engine only stops acting.
  if (previous || !enabled) return enabled;
  if (auto st = after_save_checked(bring_firewall_back); !st) return err(std::move(st.error()));
  return true;
}

bool Engine::honour_reset_request() {
  KESP_CHECK_THREAD(owner_);
  if (!deps.store->reset_requested()) return false;
  const Caller caller = Caller::service("asked for by kesp reset (reset-request.json)");
  if (state.settings.profile) {
    if (auto released = release_profile(caller); !released)
      raise_alert(
          AlertKind::ApplyFailed, ObjectRef::system(),
          text::format("cannot release the profile for kesp reset: {}", released.error().message));
  }
  if (state.settings.enabled) {
    if (auto off = set_service_enabled(false, caller); !off) {
      raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                  text::format("cannot disable kesp for kesp reset: {}", off.error().message));
      return true;
    }
  }
  // What the reset would have removed had it not been cut off, or had it run beside this
  // service: a rule left in the firewall of a disabled kesp is no reset.
  if (jobs.remove_group_rules) {
    const std::string group = state.settings.rule_group;
    auto removal = jobs.remove_group_rules(*deps.backend, group);
    if (!removal) {
      raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                  text::format("cannot take kesp's rules off the firewall for kesp reset: {}",
                               removal.error().message));
      return false;
    }
    // The failures are the alert's, which a retry at every tick renews.
    if (!removal->removed.empty()) {
      json::Value details = json::Value::object();
      details["removed"] = removal->removed.size();
      details["failed"] = removal->failed;
      audit(caller, "reset", ObjectRef{model::ObjectType::System, group}, std::move(details));
      start_notes.push_back(text::format(
          "kesp reset finished: {} rule(s) of group '{}' removed from the firewall; kesp stays "
          "disabled until 'kesp enable'",
          removal->removed.size(), group));
    }
    if (!removal->failed.empty()) {
      raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                  text::format("cannot remove {} rule(s) of kesp for kesp reset, first {}",
                               removal->failed.size(), removal->failed.front()));
      return false;
    }
  }
  if (auto st = deps.store->clear_reset_request(); !st)
    raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                text::format("cannot remove the reset request: {}", st.error().message));
  return false;
}

Result<model::Settings> Engine::set_mcp_enabled(bool enabled, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  return switch_settings(*this, caller, "settings.mcp_enabled", enabled,
                         [enabled](model::Settings& s) {
                           s.mcp_enabled = enabled;
                           if (!enabled) s.mcp_write_enabled = false;
                         });
}

Result<model::Settings> Engine::set_mcp_write(bool enabled, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  return switch_settings(*this, caller, "settings.mcp_write", enabled,
                         [enabled](model::Settings& s) { s.mcp_write_enabled = enabled; });
}

Result<model::Settings> Engine::set_notifications(bool enabled, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  // The queue is part of what a write group takes back; outside one it is put back here.
  std::optional<std::deque<api::Notification>> dropped;
  if (!enabled) dropped = std::exchange(notifications.pending, {});
  auto switched =
      switch_settings(*this, caller, "settings.notifications", enabled,
                      [enabled](model::Settings& s) { s.notifications_enabled = enabled; });
  if (!switched && dropped) notifications.pending = std::move(*dropped);
  return switched;
}

}  // namespace kesp::core::engine
