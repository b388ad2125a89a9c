// The intent record of firewall changes, and the start's settling of the rules it names: a
// change whose state was saved is finished, one whose state was not is taken back, so that the
// drift pass that follows sees no gap a kill left and adopts nothing kesp itself wrote.

#include "core/engine/write_intent.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/profile.hpp"
#include "core/engine/rule_equivalence.hpp"
#include "core/engine/rules_internal.hpp"
#include "core/json/value.hpp"
#include "core/store/state_store.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using backend::RuleSource;

// Rules that nothing but kesp's own writes puts in or takes out, and that the drift pass would
// otherwise take for a change made outside kesp. Filter-list and hash rules are settled by their
// own check at every start.
bool settled_at_start(const model::FwRule& rule) {
  if (!rule.name.starts_with(backend::kNamePrefix)) return false;
  const auto source = backend::parse_source(rule.description);
  if (!source) return true;
  switch (source->kind()) {
    case RuleSource::Kind::Manual:
    case RuleSource::Kind::Wildcard:
    case RuleSource::Kind::Profile:
      return true;
    case RuleSource::Kind::List:
    case RuleSource::Kind::Hash:
    case RuleSource::Kind::ListUpdater:
      return false;
  }
  return false;
}

}  // namespace

Result<store::FirewallIntentRecord> WriteIntent::take_left() {
  auto left = record_->load();
  if (!left) return left;
  for (const auto& name : left->rules) noted_.insert(text::ascii_lower(name));
  groups_.insert(left->groups.begin(), left->groups.end());
  policies_ = left->policies;
  return left;
}

Status WriteIntent::write(const store::FirewallIntentRecord& more) {
  if (more.empty()) return {};
  const bool flush = !flushed_;
  if (auto st = record_->note(more, flush); !st) return st;
  flushed_ = true;
  for (const auto& name : more.rules) noted_.insert(text::ascii_lower(name));
  groups_.insert(more.groups.begin(), more.groups.end());
  policies_ = policies_ || more.policies;
  return {};
}

Status WriteIntent::note_rules(std::span<const std::string> names) {
  store::FirewallIntentRecord more;
  for (const auto& name : names) {
    if (!name.starts_with(backend::kNamePrefix)) continue;
    const std::string key = text::ascii_lower(name);
    if (noted_.contains(key)) continue;
    if (std::any_of(more.rules.begin(), more.rules.end(),
                    [&](const std::string& n) { return text::iequals_ascii(n, name); }))
      continue;
    more.rules.push_back(name);
  }
  return write(more);
}

Status WriteIntent::note_added(const model::FwRule& rule) {
  if (!settled_at_start(rule)) return {};
  return note_rule(rule.name);
}

Status WriteIntent::note_policies() {
  if (policies_) return {};
  store::FirewallIntentRecord more;
  more.policies = true;
  return write(more);
}

Status WriteIntent::note_group(std::string_view group) {
  if (groups_.contains(group)) return {};
  store::FirewallIntentRecord more;
  more.groups.emplace_back(group);
  return write(more);
}

void WriteIntent::saved() {
  if (noted_.empty() && !policies_ && groups_.empty()) return;
  // A record that stays names rules the state now holds as they are; the next start finds
  // them settled.
  if (!record_->clear()) return;
  noted_.clear();
  groups_.clear();
  policies_ = false;
  flushed_ = false;
}

void Engine::settle_interrupted_writes() {
  KESP_CHECK_THREAD(owner_);
  if (!intent_) return;
  auto left = intent_->take_left();
  if (!left) {
    raise_alert(
        model::AlertKind::ApplyFailed, model::ObjectRef::system(),
        text::format("cannot read the firewall changes of the last run: {}", left.error().message));
    return;
  }
  const std::string& group = state.settings.rule_group;
  // Only one of kesp's groups can hold kesp's rules.
  for (const auto& g : left->groups)
    if (backend::is_kesp_group(g) && !text::iequals_ascii(g, group) &&
        !(previous_rule_group && text::iequals_ascii(g, *previous_rule_group)))
      interrupted_move_group = g;
  // Named before the first rule moves, so that a start after a kill looks for them there.
  if (previous_rule_group) {
    if (auto st = intent_->note_group(group); !st)
      raise_alert(model::AlertKind::ApplyFailed, model::ObjectRef::system(),
                  text::format("cannot note the move of kesp's rules into group '{}': {}", group,
                               st.error().message));
  }
  if (left->rules.empty() && !left->policies) return;
  const auto fail = [&](std::string_view name, const api::KespError& e) {
    raise_alert(
        model::AlertKind::ApplyFailed, model::ObjectRef::system(),
        text::format("cannot settle rule '{}' after an interrupted run: {}", name, e.message));
  };
  auto listed = deps.backend->list_rules();
  if (!listed) {
    fail(left->rules.empty() ? std::string("(network settings)") : left->rules.front(),
         listed.error());
    return;
  }

  // What the saved state wants under each name; a derived rule in conflict is left as it is.
  struct Wanted {
    std::optional<model::FwRule> rule;
    model::ObjectRef object;
  };
  std::map<std::string, Wanted, std::less<>> wanted;
  for (const auto& rule : std::as_const(state.rules))
    wanted.emplace(text::ascii_lower(rule.firewall_name),
                   Wanted{managed_fw_rule(group, rule), rules_internal::rule_object(rule.id)});
  for (const auto& d : std::as_const(state.derived)) {
    const std::string key = text::ascii_lower(d.firewall_name);
    const model::ObjectRef object = rules_internal::derived_object(d.id);
    if (d.status == model::DerivedStatus::Conflict) {
      wanted.emplace(key, Wanted{std::nullopt, object});
      continue;
    }
    if (auto fw = derived_fw_rule(d)) wanted.emplace(key, Wanted{std::move(fw), object});
  }

  // With kesp off, or a reset asked for, kesp puts nothing in the firewall.
  const bool puts_in = state.settings.enabled && !deps.store->reset_requested();
  const Caller caller = Caller::service("interrupted firewall write settled at start");
  const auto settled = [&](std::string_view name, const model::ObjectRef& object,
                           std::string_view change) {
    json::Value details = json::Value::object();
    details["firewall_name"] = std::string(name);
    details["change"] = std::string(change);
    audit(caller, "write.settle", object, std::move(details));
    start_notes.push_back(
        text::format("rule '{}' {} after an interrupted firewall write", name, change));
  };
  // The removal takes kesp's rules of the name only; one of a filter list or a hash match that
  // shares it is that check's to settle.
  const auto remove = [&](std::string_view name, const std::vector<model::FwRule>& mine) {
    if (!std::all_of(mine.begin(), mine.end(), settled_at_start)) {
      start_notes.push_back(
          text::format("rule '{}' left as it is after an interrupted firewall write: a filter "
                       "list or a hash match holds a rule of kesp's under its name",
                       name));
      return false;
    }
    Status st;
    for (std::size_t i = 0; st && i < mine.size(); ++i) st = deps.backend->remove_rule(name);
    if (!st) fail(name, st.error());
    return st.has_value();
  };

  bool profile_rules = false;
  std::set<std::string, std::less<>> done;
  for (const auto& name : left->rules) {
    const std::string key = text::ascii_lower(name);
    if (!done.insert(key).second) continue;
    // Another program's rule of the name is never kesp's to settle, whatever the record names;
    // kesp's own rule is settled beside it.
    const std::vector<model::FwRule> mine = backend::own_rules_named(*listed, name);
    const auto want = wanted.find(key);
    if (auto others = backend::others_named(*listed, name);
        !others.empty() && (want != wanted.end() || !mine.empty())) {
      // Named as kesp's rule is named, not as the record spells it.
      std::string own = name;
      if (!mine.empty()) {
        own = mine.front().name;
      } else if (want->second.rule) {
        own = want->second.rule->name;
      }
      start_notes.push_back(
          text::format("rule '{}': {} rule(s) of other programs under its name left as they are",
                       own, others.size()));
      report_namesakes(backend::Namesakes{std::move(own), std::move(others)});
    }
    if (want != wanted.end()) {
      if (!want->second.rule) continue;  // in conflict: the user decides
      const model::FwRule& rule = *want->second.rule;
      // As the drift pass compares, and what kesp writes besides: the description carries the
      // rule's own.
      const model::FwRule* one = mine.size() == 1 ? &mine.front() : nullptr;
      if (one != nullptr && one->name == rule.name && one->description == rule.description &&
          text::iequals_ascii(one->grouping, rule.grouping) && one->profiles == rule.profiles &&
          fwrule::equivalent(*one, rule))
        continue;
      if (!mine.empty() && !remove(rule.name, mine)) continue;
      if (!puts_in) {
        if (!mine.empty()) settled(rule.name, want->second.object, "removed");
        continue;
      }
      if (auto st = deps.backend->add_rule(rule); !st) {
        fail(rule.name, st.error());
      } else {
        settled(rule.name, want->second.object, mine.empty() ? "put back" : "replaced");
      }
      continue;
    }
    if (std::none_of(mine.begin(), mine.end(), settled_at_start)) continue;
    const bool of_profile = std::any_of(mine.begin(), mine.end(), [](const auto& r) {
      const auto source = backend::parse_source(r.description);
      return source && source->kind() == RuleSource::Kind::Profile;
    });
    // The profile's own rules are the profile's to settle, below.
    if (of_profile && state.settings.profile && puts_in) {
      profile_rules = true;
      continue;
    }
    const auto id = backend::parse_kesp_id(mine.front().description);
    if (remove(name, mine))
      settled(name, id ? rules_internal::rule_object(*id) : model::ObjectRef::system(), "removed");
  }

  // The network settings and the profile's rules as the saved profile has them.
  if ((left->policies || profile_rules) && state.settings.profile && puts_in) {
    if (auto st = profile::apply(*deps.backend, *state.settings.profile, group); !st) {
      fail("(network settings)", st.error());
    } else {
      profile_applied = true;
    }
  }
}

}  // namespace kesp::core::engine
