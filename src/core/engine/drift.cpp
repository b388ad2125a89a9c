// Drift repair: other programs and the firewall console change the firewall behind kesp's back.
// Each pass compares kesp's state with the firewall and settles every difference: changes to the
// rules the user manages are adopted, what kesp derives or enforces is put back under the
// restore limit, and kesp-named rules it does not know become manual rules.

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/profile.hpp"
#include "core/engine/restore_limit.hpp"
#include "core/engine/rule_equivalence.hpp"
#include "core/engine/rules_internal.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/path/path.hpp"
#include "core/store/state_store.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::engine {

namespace {

using model::AlertKind;
using model::FwRule;
using model::ObjectRef;
using model::ObjectType;
using rules_internal::derived_object;
using rules_internal::rule_object;

constexpr std::string_view kDriftReason = "drift reconciliation";
constexpr std::string_view kProfileReason = "profile enforcement";
constexpr std::size_t kMaxAdoptedLabelChars = 100;

// The conflict of a derived rule in the words of what happened to it: "deleted", "changed", or
// both, as the restores of the window recorded it; the old wording where the log cannot tell.
std::string conflict_message(const Engine& e, const model::DerivedRule& d, bool deleted_now,
                             std::size_t earlier, time::Timestamp now) {
  bool deleted = deleted_now;
  bool changed = !deleted_now;
  std::size_t known = 0;
  audit::AuditQuery q;
  q.since = now.plus_seconds(-kRestoreWindow.count());
  q.action = "derived.restore";
  q.limit = audit::kMaxLimit;
  if (auto entries = e.query_audit(q)) {
    for (const audit::AuditEntry& entry : *entries) {
      if (entry.object.id != d.id.to_string()) continue;
      const json::Value& details = *entry.details;
      const auto was = details.is_object() ? details.find("was") : details.end();
      if (was == details.end() || !was->is_string()) continue;
      ++known;
      (was->get<std::string>() == "deleted" ? deleted : changed) = true;
    }
  }
  std::string_view what = "removed or changed";
  std::string_view keeps = "keeps deleting or changing it";
  if (deleted && changed) {
    what = "deleted and changed";
    keeps = "keeps deleting and changing it";
  } else if (known >= earlier) {
    what = deleted ? "deleted" : "changed";
    keeps = deleted ? "keeps deleting it" : "keeps changing it";
  }
  return text::format(
      "rule for {} was {} outside kesp {} times within 10 minutes; another program (e.g. Tarvel "
      "'Strict Lock') {}. kesp stopped restoring it; acknowledge this alert to retry",
      d.program, what, earlier + 1, keeps);
}

// kesp's rules of the current group by exact name; the later of two rules of one name wins.
using DriftIndex = std::unordered_map<std::string_view, const FwRule*>;

bool in_group(const FwRule& rule, std::string_view group) {
  return text::iequals_ascii(rule.grouping, group) && rule.name.starts_with(backend::kNamePrefix);
}

DriftIndex drift_index(const std::vector<FwRule>& rules, std::string_view group) {
  DriftIndex index;
  index.reserve(rules.size());
  for (const auto& r : rules)
    if (in_group(r, group)) index.insert_or_assign(std::string_view(r.name), &r);
  return index;
}

// What kesp adopts of a firewall rule; its name, description, grouping and profiles stay kesp's.
void take_firewall_fields(model::RuleSpec& spec, const FwRule& fw) {
  spec.program = fw.application;
  spec.service = fw.service;
  spec.direction = fw.direction;
  spec.action = fw.action;
  spec.protocol = model::Protocol::from_number(fw.protocol);
  spec.local_ports = fw.local_ports;
  spec.remote_ports = fw.remote_ports;
  spec.remote_addresses = fw.remote_addresses;
  spec.enabled = fw.enabled;
}

// The label without the " [xxxxxxxx]" that kesp puts after a name for the id `tagged`, so that
// naming the rule again does not add a second one. A label that is only the bracket keeps it.
std::string_view without_own_bracket(std::string_view label, const uuid::Uuid& tagged) {
  const std::string digits = tagged.to_string().substr(0, 8);
  const std::size_t size = digits.size() + 3;  // " [" and "]"
  if (label.size() <= size) return label;
  const std::string_view tail = label.substr(label.size() - size);
  if (!tail.starts_with(" [") || !tail.ends_with(']') ||
      !text::iequals_ascii(tail.substr(2, digits.size()), digits))
    return label;
  return text::trim(label.substr(0, label.size() - size));
}

json::Value details_of(std::initializer_list<std::pair<std::string_view, json::Value>> items) {
  json::Value v = json::Value::object();
  for (const auto& [key, value] : items) v[std::string(key)] = value;
  return v;
}

// One drift pass over one listing.
class DriftPass {
 public:
  DriftPass(Engine& e, const std::vector<FwRule>& listed, time::Timestamp now, bool complete)
      : e_(e),
        listed_(listed),
        now_(now),
        complete_(complete),
        group_(e.state.settings.rule_group),
        index_(drift_index(listed, group_)) {}

  bool changed() const { return changed_; }

  // The programs that another rule already blocks outbound get no notification: the firewall
  // decided for them.
  void refresh_firewall_programs() {
    std::set<std::string, std::less<>> programs;
    const auto& env = path::process_environment();
    for (const auto& r : listed_) {
      if (!r.enabled || r.direction != model::Direction::Out || r.action != model::Action::Block ||
          !r.application)
        continue;
      auto expanded = path::expand_env_vars(*r.application, env, "program");
      if (expanded) programs.insert(path::program_key(*expanded));
    }
    e_.firewall_programs = std::move(programs);
    std::erase_if(e_.notifications.pending, [&](const api::Notification& n) {
      return e_.firewall_programs.contains(path::program_key(n.program));
    });
  }

  // After a start in another rule group, kesp's rules are still in the group of the earlier run:
  // they move into the current one instead of counting as deleted. A rule that cannot be moved
  // counts as present, and the move is tried again at the next pass. True when all were moved.
  bool move_from_group(std::string_view from) {
    bool all_moved = true;
    for (const auto& r : listed_) {
      if (!in_group(r, from) || index_.contains(r.name)) continue;
      FwRule target = expected_by_name(r.name).value_or(r);
      target.grouping = group_;
      if (auto st = e_.deps.backend->replace_rule(r.name, target); !st) {
        all_moved = false;
        e_.raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                       text::format("cannot move rule '{}' into group '{}': {}", r.name, group_,
                                    st.error().message));
        index_.emplace(r.name, &r);
        continue;
      }
      moved_.push_back(std::move(target));
      index_.emplace(moved_.back().name, &moved_.back());
    }
    // The stored group becomes the current one, and the intent record can go.
    if (all_moved) changed_ = true;
    return all_moved;
  }

  // A rule of kesp's that a removal had set apart under a name of its own and was cut off
  // before removing: still in the firewall, still doing what it did.
  void remove_leftovers() {
    for (const auto& r : listed_) {
      if (!backend::is_removal_leftover(r)) continue;
      const auto id = backend::parse_kesp_id(r.description);
      const ObjectRef object = id ? rule_object(*id) : ObjectRef::system();
      if (auto st = e_.deps.backend->remove_rule(r.name); !st) {
        e_.raise_alert(AlertKind::ApplyFailed, object,
                       text::format("cannot remove rule '{}' left by an interrupted removal: {}",
                                    r.name, st.error().message));
        continue;
      }
      e_.audit(ctx_, "write.settle", object,
               details_of({{"firewall_name", r.name}, {"change", "removed"}}));
    }
  }

  Status check_managed() {
    auto& rules = e_.state.rules;
    // A removal leaves its place to the next rule, which is checked next.
    for (std::size_t i = 0; i < rules.size();) {
      // Read through the const side: a pass that changes nothing leaves the rules' stamp alone.
      const model::ManagedRule& rule = std::as_const(rules)[i];
      const auto found = index_.find(rule.firewall_name);
      if (found == index_.end()) {
        if (!complete_) {
          ++i;
          continue;
        }
        const model::ManagedRule gone = std::move(rules[i]);
        rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(i));
        e_.audit(
            ctx_, "drift.adopt", rule_object(gone.id),
            details_of({{"change", "deleted outside kesp"}, {"rule", json::to_value(gone.spec)}}));
        e_.raise_alert(
            AlertKind::DriftAdopted, rule_object(gone.id),
            text::format("rule '{}' was deleted outside kesp; removed from kesp", gone.spec.name));
        changed_ = true;
        if (gone.spec.program) {
          if (auto st = rederive(*gone.spec.program); !st) return st;
        }
        continue;
      }
      const FwRule& fw = *found->second;
      if (!fwrule::equivalent(fw, Engine::managed_fw_rule(group_, rule)))
        adopt_change(rules[i], fw);
      ++i;
    }
    return {};
  }

  void check_derived() {
    for (std::size_t k = 0; k < e_.state.derived.size(); ++k) {
      const model::DerivedRule& d = std::as_const(e_.state.derived)[k];
      if (d.status == model::DerivedStatus::Conflict) continue;
      // Made by this pass, after the listing: it is in the firewall.
      if (derived_before_ && !derived_before_->contains(d.id)) continue;
      const auto expected = e_.derived_fw_rule(d);
      if (!expected) continue;  // its wildcard is gone
      const auto found = index_.find(d.firewall_name);
      const bool deleted = found == index_.end();
      if (deleted && !complete_) continue;
      if (!deleted && fwrule::equivalent(*found->second, *expected)) continue;

      changed_ = true;
      const std::size_t earlier = count_change(e_.state.restore_attempts[d.id], now_);
      const ObjectRef object = derived_object(d.id);
      if (earlier >= kConflictAfter) {
        e_.state.derived[k].status = model::DerivedStatus::Conflict;
        e_.audit(ctx_, "derived.conflict", object,
                 details_of({{"program", d.program}, {"attempts", earlier + 1}}));
        e_.raise_alert(AlertKind::Conflict, object,
                       conflict_message(e_, d, deleted, earlier, now_));
        continue;
      }
      const Status st = deleted ? e_.deps.backend->add_rule(*expected)
                                : e_.deps.backend->replace_rule(d.firewall_name, *expected);
      if (!st) {
        e_.raise_alert(
            AlertKind::ApplyFailed, object,
            text::format("cannot restore rule for {}: {}", d.program, st.error().message));
        continue;
      }
      e_.audit(ctx_, "derived.restore", object,
               details_of({{"program", d.program}, {"was", deleted ? "deleted" : "modified"}}));
      e_.raise_alert(
          AlertKind::DriftRestored, object,
          text::format("rule for {} was changed outside kesp and has been restored", d.program));
    }
  }

  Status adopt_unknown() {
    std::unordered_set<std::string_view> known;
    known.reserve(e_.state.rules.size() + e_.state.derived.size());
    for (const auto& r : std::as_const(e_.state.rules)) known.insert(r.firewall_name);
    for (const auto& d : std::as_const(e_.state.derived)) known.insert(d.firewall_name);

    std::vector<const FwRule*> candidates;
    for (const auto& [name, rule] : index_) {
      if (known.contains(name)) continue;
      const auto source = backend::parse_source(rule->description);
      using Kind = backend::RuleSource::Kind;
      if (!source || source->kind() == Kind::Manual || source->kind() == Kind::Wildcard)
        candidates.push_back(rule);
    }
    if (candidates.empty()) return {};
    std::sort(candidates.begin(), candidates.end(),
              [](const FwRule* a, const FwRule* b) { return a->name < b->name; });

    std::unordered_set<uuid::Uuid> ids;
    for (const auto& r : std::as_const(e_.state.rules)) ids.insert(r.id);
    for (const FwRule* rule : candidates) {
      const auto source = backend::parse_source(rule->description);
      if (source && source->kind() == backend::RuleSource::Kind::Wildcard && derived_again(*rule)) {
        if (auto st = drop_stray_derived(*rule); !st) return st;
        continue;
      }
      adopt_as_manual(*rule, ids);
    }
    return {};
  }

  // The profile's settings and rules, put back under the restore limit.
  Result<bool> check_profile() {
    auto& s = e_.state.settings;
    if (!s.profile) {
      e_.profile_applied = false;
      return false;
    }
    auto policies = e_.deps.backend->read_policies();
    if (!policies) {
      e_.profile_applied = false;
      return err(std::move(policies.error()));
    }
    profile::ProfilePlan plan = profile::plan(*s.profile, *policies, listed_, group_);
    if (!complete_) {
      // A profile rule that the listing left out may be there; only changed ones count.
      std::erase_if(plan.add, [&](const FwRule& r) {
        return std::none_of(listed_.begin(), listed_.end(),
                            [&](const FwRule& l) { return l.name == r.name; });
      });
    }
    if (plan.policies.empty() && plan.add.empty() && plan.remove.empty()) {
      e_.profile_applied = true;
      return false;
    }
    e_.profile_applied = false;
    model::ProfileState& ps = e_.state.profile_state;
    if (ps.conflict) return false;

    const std::size_t earlier = count_change(ps.restore_attempts, e_.deps.clock->now());
    const std::string name(json::enum_text(*s.profile));
    json::Value missing = json::Value::array();
    for (const auto& r : plan.add) missing.push_back(r.name);
    const json::Value details = details_of({{"profile", name},
                                            {"policies", json::to_value(plan.policies)},
                                            {"missing_rules", std::move(missing)},
                                            {"extra_rules", json::to_value(plan.remove)}});
    const Caller caller = Caller::service(kProfileReason);
    if (earlier >= kConflictAfter) {
      ps.conflict = true;
      e_.audit(caller, "profile.conflict", ObjectRef::system(), details);
      e_.raise_alert(AlertKind::Conflict, ObjectRef::system(),
                     text::format("the firewall settings of profile '{}' were changed outside "
                                  "kesp {} times within 10 minutes; another program (e.g. Tarvel) "
                                  "keeps changing them. kesp stopped enforcing the profile; set "
                                  "the profile again to retry",
                                  name, earlier + 1));
      return true;
    }
    if (auto st = profile::apply(*e_.deps.backend, *s.profile, group_); !st) {
      e_.raise_alert(AlertKind::ApplyFailed, ObjectRef::system(),
                     text::format("cannot apply profile '{}': {}", name, st.error().message));
      return true;
    }
    e_.profile_applied = true;
    e_.audit(caller, "profile.restore", ObjectRef::system(), details);
    e_.raise_alert(AlertKind::DriftRestored, ObjectRef::system(),
                   text::format("the firewall settings of profile '{}' were changed outside kesp "
                                "and have been restored",
                                name));
    return true;
  }

 private:
  std::optional<FwRule> expected_by_name(std::string_view name) const {
    for (const auto& r : std::as_const(e_.state.rules))
      if (r.firewall_name == name) return Engine::managed_fw_rule(group_, r);
    for (const auto& d : std::as_const(e_.state.derived))
      if (d.firewall_name == name) return e_.derived_fw_rule(d);
    return std::nullopt;
  }

  void adopt_change(model::ManagedRule& rule, const FwRule& fw) {
    json::Value before = json::to_value(rule.spec);
    model::RuleSpec& spec = rule.spec;
    take_firewall_fields(spec, fw);
    ++rule.revision;
    rule.updated_at = now_;
    e_.audit(ctx_, "drift.adopt", rule_object(rule.id),
             details_of({{"change", "modified outside kesp"},
                         {"before", std::move(before)},
                         {"after", json::to_value(spec)}}));
    e_.raise_alert(AlertKind::DriftAdopted, rule_object(rule.id),
                   text::format("rule '{}' was modified outside kesp; change adopted", spec.name));
    changed_ = true;
  }

  void adopt_as_manual(const FwRule& fw, std::unordered_set<uuid::Uuid>& ids) {
    model::ManagedRule rule;
    const auto tagged = backend::parse_kesp_id(fw.description);
    rule.id = tagged && !ids.contains(*tagged) ? *tagged : e_.deps.ids->new_v4();
    ids.insert(rule.id);

    std::string_view label = fw.name;
    if (label.starts_with(backend::kNamePrefix)) label.remove_prefix(backend::kNamePrefix.size());
    label = text::trim(label);
    if (tagged) label = without_own_bracket(label, *tagged);
    rule.spec.name = std::string(text::truncate_chars(label, kMaxAdoptedLabelChars));
    const auto extra = fw.description.find(" :: ");
    if (extra != std::string::npos) rule.spec.description = fw.description.substr(extra + 4);
    take_firewall_fields(rule.spec, fw);
    rule.owner = rules_internal::own_owner(group_);
    rule.origin = model::Origin::Manual;
    rule.revision = 1;
    rule.created_at = now_;
    rule.updated_at = now_;
    rule.created_by = ctx_.client;
    rule.firewall_name = fw.name;

    // The views find a rule by the id in its description: one adopted under a new id, or from a
    // rule without tags, gets kesp's tags written back.
    const auto source = backend::parse_source(fw.description);
    if (tagged != rule.id || !source || source->kind() != backend::RuleSource::Kind::Manual) {
      if (auto st = e_.deps.backend->replace_rule(fw.name, Engine::managed_fw_rule(group_, rule));
          !st) {
        e_.raise_alert(
            AlertKind::ApplyFailed, rule_object(rule.id),
            text::format("cannot tag adopted rule '{}': {}", fw.name, st.error().message));
      }
    }
    const ObjectRef object = rule_object(rule.id);
    e_.audit(
        ctx_, "drift.adopt", object,
        details_of({{"change", "unknown rule in kesp group adopted"}, {"firewall_name", fw.name}}));
    e_.raise_alert(
        AlertKind::ForeignRuleAdopted, object,
        text::format("unknown rule '{}' in group '{}' adopted as manual rule", fw.name, group_));
    e_.state.rules.push_back(std::move(rule));
    changed_ = true;
  }

  // Whether a wildcard kesp holds derives the rule's program in the rule's direction, so that
  // the program keeps a rule of kesp's when this one goes.
  bool derived_again(const FwRule& fw) const {
    if (!fw.application) return false;
    return e_.winning_wildcard(path::program_key(*fw.application), fw.direction).has_value();
  }

  // A wildcard's rule whose record was lost (a save that failed before a restart), for a program
  // that a held wildcard derives. As a manual rule it would take its program from that wildcard
  // and outlive it; instead it goes, and its program is derived afresh.
  Status drop_stray_derived(const FwRule& fw) {
    const auto id = backend::parse_kesp_id(fw.description);
    const ObjectRef object = id ? derived_object(*id) : ObjectRef{ObjectType::Derived, {}};
    const std::string name = fw.name;
    const std::optional<std::string> program = fw.application;
    if (auto st = e_.deps.backend->remove_rule(name); !st) {
      e_.raise_alert(
          AlertKind::ApplyFailed, object,
          text::format("cannot remove unknown wildcard rule '{}': {}", name, st.error().message));
      return {};
    }
    json::Value details =
        details_of({{"change", "unknown wildcard rule removed"}, {"firewall_name", name}});
    if (program) details["program"] = *program;
    e_.audit(ctx_, "drift.adopt", object, std::move(details));
    changed_ = true;
    if (program) return rederive(*program);
    return {};
  }

  Status rederive(const std::string& program) {
    if (!derived_before_) {
      derived_before_.emplace();
      for (const auto& d : std::as_const(e_.state.derived)) derived_before_->insert(d.id);
    }
    if (auto made = e_.rederive({program}, ctx_); !made) return err(made.error());
    return {};
  }

  Engine& e_;
  const std::vector<FwRule>& listed_;
  const time::Timestamp now_;
  const bool complete_;
  const std::string group_;
  const Caller ctx_ = Caller::service(kDriftReason);
  DriftIndex index_;
  std::deque<FwRule> moved_;  // rules moved into the group, which the index points into
  // The derived rules there were before the pass first derived anew; unset until then.
  std::optional<std::unordered_set<uuid::Uuid>> derived_before_;
  bool changed_ = false;
};

}  // namespace

Status Engine::reconcile_drift() {
  KESP_CHECK_THREAD(owner_);
  if (!state.settings.enabled) return {};
  const time::Timestamp now = deps.clock->now();
  auto listed = deps.backend->list_rules();
  if (!listed) return err(std::move(listed.error()));
  // A reset removes kesp's rules only after it left its request: a listing without them finds
  // the request here, and the pass does not take them as deleted.
  if (deps.store->reset_requested()) {
    (void)honour_reset_request();
    return {};
  }
  const bool complete = deps.backend->skipped_in_last_listing() == 0;
  if (auto st = guard_detect(*listed); !st) return st;

  DriftPass pass(*this, *listed, now, complete);
  pass.refresh_firewall_programs();
  if (previous_rule_group && pass.move_from_group(*previous_rule_group))
    previous_rule_group.reset();
  if (interrupted_move_group && pass.move_from_group(*interrupted_move_group))
    interrupted_move_group.reset();
  pass.remove_leftovers();
  // What was changed before a failure stays changed, and is kept.
  auto stop = [&](Status st) {
    if (pass.changed()) (void)save_state();
    return st;
  };
  if (auto st = pass.check_managed(); !st) return stop(st);
  pass.check_derived();
  if (auto st = pass.adopt_unknown(); !st) return stop(st);
  const Result<bool> profile = pass.check_profile();
  const bool lists_changed = reconcile_lists_drift(*listed, true);

  last_reconcile = now;
  if (pass.changed() || lists_changed || profile.value_or(false)) {
    if (auto st = save_state(); !st) return st;
  }
  if (!profile) return err(profile.error());
  return {};
}

bool Engine::reconcile_lists_drift(const std::vector<model::FwRule>& rules, bool from_drift) {
  KESP_CHECK_THREAD(owner_);
  return jobs.reconcile_lists_drift && jobs.reconcile_lists_drift(*this, rules, from_drift);
}

void Engine::install_drift_job(EngineJobs& jobs) {
  jobs.reconcile_drift = [](Engine& e) { return e.reconcile_drift(); };
}

std::vector<api::KespError> Engine::fill_empty_firewall() {
  KESP_CHECK_THREAD(owner_);
  std::vector<api::KespError> errors;
  const std::string& group = state.settings.rule_group;
  auto add = [&](const FwRule& rule) {
    if (auto st = deps.backend->add_rule(rule); !st) errors.push_back(st.error());
  };
  for (const auto& rule : std::as_const(state.rules)) add(managed_fw_rule(group, rule));
  for (const auto& d : std::as_const(state.derived)) {
    if (d.status != model::DerivedStatus::Active) continue;
    if (auto fw = derived_fw_rule(d)) add(*fw);
  }
  if (const auto& p = state.settings.profile) {
    const Status applied = profile::apply(*deps.backend, *p, group);
    profile_applied = applied.has_value();
    if (!applied) errors.push_back(applied.error());
  }
  return errors;
}

}  // namespace kesp::core::engine
