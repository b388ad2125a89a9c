// Derived rules: the concrete firewall rules that wildcards make, one per program and direction
// that a wildcard wins. Re-derivation brings them in line after anything that can move a
// program's owner.

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/rules_internal.hpp"
#include "core/engine/wildcard_candidates.hpp"
#include "core/json/value.hpp"
#include "core/path/path.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using derived_internal::Candidates;
using derived_internal::dir_index;
using derived_internal::wins_over;
using model::DerivedRule;
using model::Direction;
using model::WildcardRule;
using rules_internal::derived_object;
using rules_internal::wildcard_object;

// The order a program's directions are handled in: inbound first, so a failed inbound removal also
// leaves outbound untouched in that turn.
constexpr std::array<Direction, 2> kDirections = {Direction::In, Direction::Out};

// The part that the create and delete audits have in common. The callers add their own field
// afterwards: `direction` on create, `why` on delete.
json::Value derived_details(const DerivedRule& d) {
  json::Value v = json::Value::object();
  v["wildcard_id"] = d.wildcard_id.to_string();
  v["program"] = d.program;
  return v;
}

}  // namespace

// Names the wildcard that should own a program in one direction, or none. An enabled managed rule
// for the same key and direction shadows every wildcard, so it is looked for first; a disabled one
// does not count. This walks all rules and wildcards on each call, while `rederive_each` asks
// `Candidates` instead, and both must give the same answer.
std::optional<uuid::Uuid> Engine::winning_wildcard(std::string_view program_key,
                                                   model::Direction direction) const {
  KESP_CHECK_THREAD(owner_);
  for (const auto& rule : std::as_const(state.rules))
    if (rule.spec.enabled && rule.spec.direction == direction && rule.spec.program &&
        path::program_key(*rule.spec.program) == program_key)
      return std::nullopt;
  const WildcardRule* best = nullptr;
  for (const auto& w : state.wildcards) {
    if (!w.spec.enabled || w.spec.direction != direction) continue;
    // The compiled pattern lives in a map beside the state. A wildcard that has no entry there
    // cannot win, even if it is enabled.
    auto it = wildcard_patterns.find(w.id);
    if (it == wildcard_patterns.end() || !it->second.matches_key(program_key)) continue;
    if (best == nullptr || wins_over(w, *best)) best = &w;
  }
  if (best == nullptr) return std::nullopt;
  return best->id;
}

// Builds the firewall form from the wildcard's current spec, since a derived rule stores only its
// own identity, program and direction. Without the wildcard there is no action, protocol, port or
// address to copy, so the answer is empty.
std::optional<model::FwRule> Engine::derived_fw_rule(const model::DerivedRule& rule) const {
  KESP_CHECK_THREAD(owner_);
  const auto w = std::find_if(state.wildcards.begin(), state.wildcards.end(),
                              [&](const WildcardRule& x) { return x.id == rule.wildcard_id; });
  if (w == state.wildcards.end()) return std::nullopt;
  model::FwRule fw;
  fw.name = rule.firewall_name;
  fw.description =
      backend::description(rule.id, backend::RuleSource::wildcard(w->id), w->spec.description);
  fw.grouping = state.settings.rule_group;
  fw.application = rule.program;
  fw.service = std::nullopt;
  fw.direction = rule.direction;
  fw.action = w->spec.action;
  fw.enabled = true;  // a disabled wildcard has no derived rules
  fw.protocol = w->spec.protocol.number();
  fw.local_ports = w->spec.local_ports;
  fw.remote_ports = w->spec.remote_ports;
  fw.remote_addresses = w->spec.remote_addresses;
  fw.profiles = model::FwRule::kAllProfiles;
  return fw;
}

// Makes one concrete rule, first in the firewall and then in the state. It checks neither that the
// wildcard wins nor that the program already has a derived rule in this direction; that is the
// caller's part. False means nothing was stored.
bool Engine::create_derived_rule(const uuid::Uuid& wildcard_id, std::string_view program,
                                 model::Direction direction, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  const auto w = std::find_if(state.wildcards.begin(), state.wildcards.end(),
                              [&](const WildcardRule& x) { return x.id == wildcard_id; });
  if (w == state.wildcards.end()) return false;

  DerivedRule d;
  d.id = deps.ids->new_v4();
  d.wildcard_id = wildcard_id;
  d.direction = direction;
  d.program = std::string(program);
  d.program_key = path::program_key(program);
  d.created_at = deps.clock->now();
  d.status = model::DerivedStatus::Active;
  // The name carries the rule's id, so the id must be set first. It is stored with the rule
  // because later removals find the firewall rule by this name.
  d.firewall_name =
      backend::rule_name(text::format("{} ({})", path::file_name(program), w->spec.name), d.id);

  auto fw = derived_fw_rule(d);
  if (!fw) return false;
  // The firewall goes first, so a refused add leaves no record of a rule that does not exist. The
  // refusal becomes an alert on the wildcard and not an error, and a later re-derivation finds the
  // place still empty and tries again.
  if (auto st = deps.backend->add_rule(*fw); !st) {
    raise_alert(model::AlertKind::ApplyFailed, wildcard_object(wildcard_id),
                text::format("cannot create rule for {}: {}", program, st.error().message));
    return false;
  }

  json::Value details = derived_details(d);
  details["direction"] = std::string(json::enum_text(direction));
  audit(caller, "derived.create", derived_object(d.id), std::move(details));
  (void)drop_notifications(d.program_key);
  // Has to come before the push below, which moves `d` away.
  queue_hash_path(d.program);
  state.derived.push_back(std::move(d));
  return true;
}

// Removes one derived rule by its position. If the firewall refuses, the record stays, so the
// state still names a rule that may be in force. On success every later position shifts down by
// one, so a caller must not reuse positions it took earlier.
Status Engine::delete_derived_rule(std::size_t index, const Caller& caller, std::string_view why) {
  KESP_CHECK_THREAD(owner_);
  if (index >= state.derived.size())
    return err(api::KespError(api::ErrorCode::Internal, "derived rule index out of range"));
  if (auto st = deps.backend->remove_rule(state.derived[index].firewall_name); !st) return st;
  // Taken out before the erase, because the restore attempts and the audit below still need the
  // id, wildcard and program.
  const DerivedRule d = std::move(state.derived[index]);
  state.derived.erase(state.derived.begin() + static_cast<std::ptrdiff_t>(index));
  state.restore_attempts.erase(d.id);
  json::Value details = derived_details(d);
  details["why"] = std::string(why);
  audit(caller, "derived.delete", derived_object(d.id), std::move(details));
  return {};
}

// The strict form of `rederive_each`: it stops at the first failed removal and returns that error
// in place of the count. What the pass did before the failure stays done.
Result<std::size_t> Engine::rederive(const std::vector<std::string>& programs,
                                     const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  RederivePass pass = rederive_each(programs, caller, true);
  for (auto& outcome : pass.each)
    if (!outcome) return err(std::move(outcome.error()));
  return pass.created;
}

// Compares, for each program and direction, the rule that exists with the wildcard that should
// win, and creates, replaces, removes or keeps accordingly. `each` holds one outcome per program
// handled, in the order given, so it is shorter than `programs` when the pass stops early. Derived
// rules of programs not in the list are left alone.
Engine::RederivePass Engine::rederive_each(const std::vector<std::string>& programs,
                                           const Caller& caller, bool stop_at_error) {
  KESP_CHECK_THREAD(owner_);
  RederivePass pass;
  if (programs.empty()) return pass;
  pass.each.reserve(programs.size());
  const Candidates candidates(*this);

  // Positions in `state.derived` of the live derived rules of each requested key, per direction,
  // in stored order. Deleted rules are only marked during the pass and taken out at its end, so
  // positions stay valid and a pass over many programs stays linear.
  struct Slots {
    std::array<std::deque<std::size_t>, 2> at;
  };
  std::unordered_map<std::string, Slots> slots;
  slots.reserve(programs.size());
  // Keyed by program key, so a program listed twice shares one entry. Its second turn finds the
  // rules its first turn made and adds 0 to the count.
  for (const auto& p : programs) slots.try_emplace(path::program_key(p));
  for (std::size_t i = 0; i < state.derived.size(); ++i) {
    auto it = slots.find(state.derived[i].program_key);
    if (it != slots.end()) it->second.at[dir_index(state.derived[i].direction)].push_back(i);
  }
  // Runs parallel to `state.derived`: `dead[i]` speaks of the rule at position i. Each rule
  // appended during the pass must append a flag here too, as `create` does.
  std::vector<bool> dead(state.derived.size(), false);
  bool any_dead = false;

  // Marks the rule only after the firewall has let it go; on failure it stays live and unmarked.
  // The reference `d` holds because nothing is erased until `compact`.
  auto remove_at = [&](std::size_t i, std::string_view why) -> Status {
    const DerivedRule& d = state.derived[i];
    if (auto st = deps.backend->remove_rule(d.firewall_name); !st) return st;
    dead[i] = true;
    any_dead = true;
    state.restore_attempts.erase(d.id);
    json::Value details = derived_details(d);
    details["why"] = std::string(why);
    audit(caller, "derived.delete", derived_object(d.id), std::move(details));
    return {};
  };
  // Keeps the flags and the slots in step with the append inside `create_derived_rule`. With 3
  // stored rules the new one gets position 3 and `dead` grows to 4.
  auto create = [&](const uuid::Uuid& winner, const std::string& program, Direction direction,
                    Slots& s) -> bool {
    if (!create_derived_rule(winner, program, direction, caller)) return false;
    dead.push_back(false);
    s.at[dir_index(direction)].push_back(state.derived.size() - 1);
    return true;
  };
  auto compact = [&] {
    if (!any_dead) return;
    std::size_t i = 0;
    // The predicate ignores the rule it is given and counts instead, so it depends on being asked
    // once per rule, from front to back.
    state.derived.erase_if([&](const DerivedRule&) { return dead[i++]; });
  };

  // A failed removal ends the program's turn with its error; the programs after it are still
  // handled unless the caller stops at the first error.
  for (const auto& program : programs) {
    const std::string key = path::program_key(program);
    Slots& s = slots[key];
    std::size_t created = 0;
    Status failed;
    for (const Direction direction : kDirections) {
      const auto winner = candidates.winner(key, direction);
      auto& at = s.at[dir_index(direction)];
      if (at.empty()) {
        // A refused add has already raised its alert and simply is not counted, so the program's
        // outcome is still a success, perhaps with 0 created.
        if (winner && create(*winner, program, direction, s)) ++created;
        continue;
      }
      const std::size_t first = at.front();
      DerivedRule& found = state.derived[first];
      // Nothing wins any more: the wildcard is gone, disabled or no longer matches, or an enabled
      // managed rule now covers this direction.
      if (!winner) {
        if (auto st = remove_at(first, "no longer matched"); !st) {
          failed = std::move(st);
          break;
        }
        at.pop_front();
      } else if (found.wildcard_id == *winner) {
        // The right wildcard already owns the rule, so the firewall is not called. The disk is
        // asked only about a rule that carries a missing mark.
        if (found.missing_since && deps.program_files->is_file(program)) {
          found.missing_since.reset();
          pass.changed = true;
        }
      } else {
        // The old rule goes before the new one is made, so a failed removal leaves the old owner
        // in place and never two rules. If the add is then refused, the direction stays empty
        // until a later pass.
        if (auto st = remove_at(first, "superseded"); !st) {
          failed = std::move(st);
          break;
        }
        at.pop_front();
        if (create(*winner, program, direction, s)) ++created;
      }
    }
    // Counted even when the turn fails. If inbound was created and the outbound removal then
    // fails, `created` rises by 1 while the program's outcome is the error.
    pass.created += created;
    if (created > 0) pass.changed = true;
    if (!failed) {
      pass.each.emplace_back(err(std::move(failed.error())));
      // Leaves the loop and not the method, because the rules already marked dead must still be
      // taken out below.
      if (stop_at_error) break;
      continue;
    }
    pass.each.emplace_back(created);
  }
  // A pass that only removed has created nothing, so removals have to report the change
  // themselves.
  if (any_dead) pass.changed = true;
  compact();
  return pass;
}

// Removes all derived rules of one wildcard in a single firewall call. A partial failure is kept
// exact: rules whose removal succeeded leave the state and are audited, the others stay, and the
// first error is returned. If the third of five fails, four are gone and the answer is still an
// error. With no rules it returns 0 without calling the firewall.
Result<std::size_t> Engine::delete_derived_rules_of(const uuid::Uuid& wildcard_id,
                                                    const Caller& caller, std::string_view why) {
  KESP_CHECK_THREAD(owner_);
  std::vector<DerivedRule> copies;
  for (const auto& d : std::as_const(state.derived))
    if (d.wildcard_id == wildcard_id) copies.push_back(d);
  if (copies.empty()) return std::size_t{0};

  std::vector<std::string> names;
  names.reserve(copies.size());
  for (const auto& d : copies) names.push_back(d.firewall_name);
  // Outcomes are matched to `copies` by position, so the names must go out in the same order.
  const std::vector<Status> outcomes = deps.backend->remove_rules(names);

  std::unordered_set<uuid::Uuid> removed;
  std::optional<api::KespError> first_error;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // A missing outcome counts as a failure: the rule may still be in the firewall.
    const bool ok = i < outcomes.size() && outcomes[i].has_value();
    if (!ok) {
      if (!first_error)
        first_error = i < outcomes.size()
                          ? outcomes[i].error()
                          : api::KespError(api::ErrorCode::Backend,
                                           "remove rules: the firewall gave no outcome");
      continue;
    }
    removed.insert(copies[i].id);
  }
  state.derived.erase_if([&](const DerivedRule& d) { return removed.contains(d.id); });
  // Works from the copies, as the stored rules were erased just above.
  for (const auto& d : copies) {
    if (!removed.contains(d.id)) continue;
    state.restore_attempts.erase(d.id);
    json::Value details = derived_details(d);
    details["why"] = std::string(why);
    audit(caller, "derived.delete", derived_object(d.id), std::move(details));
  }
  if (first_error) return err(std::move(*first_error));
  return removed.size();
}

// Re-derives the programs the caller names together with the executables now on disk that match
// the wildcard. The named ones matter when the wildcard is disabled or deleted: nothing is listed
// then, but their rules must still pass to another owner or go. While the engine is switched off
// it does nothing and reports success.
Status Engine::apply_wildcard(const uuid::Uuid& wildcard_id, std::vector<std::string> programs,
                              const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  if (!state.settings.enabled) return {};
  const auto w = std::find_if(state.wildcards.begin(), state.wildcards.end(),
                              [&](const WildcardRule& x) { return x.id == wildcard_id; });
  if (w != state.wildcards.end() && w->spec.enabled) {
    if (auto it = wildcard_patterns.find(wildcard_id); it != wildcard_patterns.end()) {
      auto found = deps.program_files->list_executables(it->second);
      programs.insert(programs.end(), std::make_move_iterator(found.paths.begin()),
                      std::make_move_iterator(found.paths.end()));
    }
  }
  if (auto derived = rederive(programs, caller); !derived) return err(derived.error());
  (void)refresh_missing_programs();
  return {};
}

// Sets or clears the missing mark of each derived rule by whether its program is a file now. The
// rules themselves stay, in the state and in the firewall. The result tells whether a mark
// changed.
bool Engine::refresh_missing_programs() {
  KESP_CHECK_THREAD(owner_);
  const time::Timestamp now = deps.clock->now();
  bool changed = false;
  for (std::size_t i = 0; i < state.derived.size(); ++i) {
    const DerivedRule& d = std::as_const(state.derived)[i];
    if (deps.program_files->is_file(d.program)) {
      if (!d.missing_since) continue;
      state.derived[i].missing_since.reset();
      // An existing mark is never renewed, so it keeps the time the program was first found
      // missing.
      changed = true;
    } else if (!d.missing_since) {
      state.derived[i].missing_since = now;
      changed = true;
    }
  }
  return changed;
}

}  // namespace kesp::core::engine
