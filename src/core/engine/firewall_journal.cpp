/*
 * Passes firewall calls to an inner backend and, while recording, keeps what is needed to reverse
 * each successful change. record() opens a run; the run ends with forget(), which keeps the
 * changes in the firewall, or with undo(), which reverses them newest first. Writing calls share
 * one order: note the intent where one is set, read what is about to be lost, call the backend,
 * then append to changes_. While show_before_ is set, the reading calls use the same list to
 * present the firewall as it was before the run. Versions handed out are the journal's own,
 * because that view can change while the backend does not.
 */
#include "core/engine/firewall_journal.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/backend/rule_tags.hpp"
#include "core/engine/write_intent.hpp"
#include "core/json/codec.hpp"
#include "core/model/enum_names.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

// Joins what was left undone with the backend's reason, as in "rule 'a' stayed in the firewall:
// busy".
std::string stayed(std::string_view what, const api::KespError& error) {
  return text::format("{}: {}", what, error.message);
}

}  // namespace

// Starting again while a run is open drops its changes, which can then no longer be undone.
void FirewallJournal::record() {
  changes_.clear();
  recording_ = true;
}

// Accepts the run: the firewall keeps its changes, and a later undo() finds nothing to do.
void FirewallJournal::forget() {
  changes_.clear();
  recording_ = false;
}

// Collects the rules that a call by this name may hit, from a listing read before the call. exact
// tells whether all of them carry precisely this spelling; it is also true when none was found.
FirewallJournal::Candidates FirewallJournal::candidates(const std::vector<model::FwRule>& listing,
                                                        std::string_view name, bool foreign) {
  Candidates c;
  c.rules =
      foreign ? backend::others_named(listing, name) : backend::own_rules_named(listing, name);
  c.exact = std::all_of(c.rules.begin(), c.rules.end(),
                        [&](const model::FwRule& r) { return r.name == name; });
  c.foreign = foreign;
  return c;
}

std::vector<model::FwRule> FirewallJournal::taken(const Candidates& before, std::string_view name) {
  // With a single spelling there is no doubt about what a successful call took, so a second
  // listing is saved.
  if (before.exact) return before.rules;
  // Whether the backend matched the other spellings too shows only in what is left.
  auto after = inner_->list_rules();
  // Without a second listing, everything that could have gone is taken as gone.
  if (!after) return before.rules;
  // The difference between the two listings is what went: if "A" and "a" were there before and
  // only "A" is left, the result is "a".
  return backend::missing_rules(before.rules, before.foreign
                                                  ? backend::others_named(*after, name)
                                                  : backend::own_rules_named(*after, name));
}

// Keeps the rules that share a name with one of kesp's but are not its own. Names without kesp's
// prefix are ignored.
void FirewallJournal::note_namesakes(const std::vector<model::FwRule>& listing,
                                     std::string_view name) {
  if (!name.starts_with(backend::kNamePrefix)) return;
  auto others = backend::others_named(listing, name);
  if (!others.empty()) namesakes_.push_back({std::string(name), std::move(others)});
}

// A listing depends on the backend's version, on show_before_ and, while that is set, on the
// number of changes. Any difference in these gives a new version; otherwise the last one is
// returned again. Switching show_before_ on therefore changes the version even though the firewall
// stayed the same.
std::optional<std::uint64_t> FirewallJournal::rules_version() const {
  const auto inner = inner_->rules_version();
  if (!inner) return std::nullopt;
  const Seen now{*inner, show_before_, show_before_ ? changes_.size() : 0};
  if (seen_ != now) {
    seen_ = now;
    ++version_;
    constexpr std::size_t kKeptVersions = 8;
    // The oldest pair goes first. A caller holding a version that is no longer kept gets no edits
    // from rule_edits_since().
    if (given_.size() == kKeptVersions) given_.erase(given_.begin());
    given_.emplace_back(version_, now);
  }
  return version_;
}

// Translates a version given out earlier into the backend's own and asks for the edits since.
// Nothing is returned when the current view or the earlier one is the altered view, since the
// backend's edits do not describe that.
std::optional<backend::RuleEdits> FirewallJournal::rule_edits_since(std::uint64_t version) const {
  const auto now = rules_version();
  // This call also fills seen_, which is read further down; a version is never returned without
  // it.
  if (!now || show_before_) return std::nullopt;
  const auto then =
      std::find_if(given_.begin(), given_.end(), [&](const auto& g) { return g.first == version; });
  if (then == given_.end() || then->second.before) return std::nullopt;
  auto edits = inner_->rule_edits_since(then->second.inner);
  // A change between the two readings belongs to no version given yet.
  if (!edits || edits->version != seen_->inner) return std::nullopt;
  // The caller must get a version from this class's numbering, or it could not pass it back in the
  // next call.
  edits->version = *now;
  return edits;
}

Result<std::vector<model::FwRule>> FirewallJournal::list_rules() {
  auto listing = inner_->list_rules();
  if (!listing || !show_before_ || changes_.empty()) return listing;
  auto& rules = *listing;
  // The changes taken back in memory, newest first, in one pass over the listing: rules the
  // changes put in are dropped (the same rule where it is there, else one of its name), rules
  // they took are put back, enable calls are turned back.
  std::unordered_map<std::string, std::vector<const model::FwRule*>> put_in;
  // This and the two neighbouring collections split the run by effect. put_in and enabled point
  // into changes_, which must not be modified while they are in use.
  std::vector<model::FwRule> taken_out;
  std::vector<const Change*> enabled;
  for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
    if (c->kind == Kind::Added || c->kind == Kind::Replaced)
      put_in[c->rule.name].push_back(&c->rule);
    if (c->kind == Kind::Removed || c->kind == Kind::Replaced)
      taken_out.insert(taken_out.end(), c->gone.begin(), c->gone.end());
    if (c->kind == Kind::Enabled) enabled.push_back(&*c);
  }
  // A rule put in and taken out again by the same changes, in either order, leaves the listing
  // as it stands.
  std::erase_if(taken_out, [&](const model::FwRule& t) {
    // A rule that was added and then removed is absent from the listing and must not come back;
    // one removed and then added again is present and must stay. Striking it from both collections
    // gives the right result in either case.
    const auto it = put_in.find(t.name);
    if (it == put_in.end()) return false;
    auto& pending = it->second;
    const auto same = std::find_if(pending.begin(), pending.end(),
                                   [&](const model::FwRule* p) { return *p == t; });
    if (same == pending.end()) return false;
    // Each match is used up, so two equal rules need two entries to cancel.
    pending.erase(same);
    return true;
  });
  const auto drop_exact = [&](const model::FwRule& r) {
    const auto it = put_in.find(r.name);
    if (it == put_in.end()) return false;
    auto& pending = it->second;
    const auto same = std::find_if(pending.begin(), pending.end(),
                                   [&](const model::FwRule* p) { return *p == r; });
    if (same == pending.end()) return false;
    pending.erase(same);
    return true;
  };
  // Exact matches have to go before the pass by name. Otherwise that pass could drop an older rule
  // of the same name and leave the added one standing.
  std::erase_if(rules, drop_exact);
  // What the backend changed on the way in (a rule that reads back otherwise) goes by name.
  std::erase_if(rules, [&](const model::FwRule& r) {
    const auto it = put_in.find(r.name);
    if (it == put_in.end() || it->second.empty()) return false;
    // One entry pays for one dropped rule, so further rules of that name remain listed.
    it->second.pop_back();
    return true;
  });
  for (const Change* c : enabled) {
    // Builds the rule as it looks after the call, since that is the form found in the listing.
    model::FwRule now = c->rule;
    now.enabled = c->enabled;
    for (auto& r : rules)
      if (r == now) r.enabled = c->rule.enabled;
  }
  // Rules put back go to the end, so the order of the listing can differ from the one before the
  // run.
  rules.insert(rules.end(), std::make_move_iterator(taken_out.begin()),
               std::make_move_iterator(taken_out.end()));
  return listing;
}

Result<std::vector<model::NetworkPolicy>> FirewallJournal::read_policies() {
  auto policies = inner_->read_policies();
  if (!policies || !show_before_) return policies;
  // Newest first lets the oldest record win. If a policy went from A to B to C, the journal holds
  // A and B; B is applied first, then A, which is the value before the run.
  for (auto c = changes_.rbegin(); c != changes_.rend(); ++c) {
    if (c->kind != Kind::Policy) continue;
    for (auto& p : *policies)
      if (p.network == c->policy.network) p = c->policy;
  }
  return policies;
}

Status FirewallJournal::add_rule(const model::FwRule& rule) {
  if (intent_ != nullptr)
    if (auto noted = intent_->note_added(rule); !noted) return noted;
  auto st = inner_->add_rule(rule);
  // Only a success is recorded; undoing an add that failed could remove a rule that was there
  // before.
  if (st && recording_) changes_.push_back(Change{Kind::Added, rule, {}, false, {}});
  return st;
}

Status FirewallJournal::remove_rule(std::string_view name) {
  if (intent_ != nullptr)
    if (auto noted = intent_->note_rule(name); !noted) return noted;
  if (!recording_) return inner_->remove_rule(name);
  // What goes must be known before it goes, or it could not be put back.
  auto listing = inner_->list_rules();
  // While recording, a removal that could not be undone is refused rather than carried out.
  if (!listing) return err(std::move(listing.error()));
  note_namesakes(*listing, name);
  const Candidates before = candidates(*listing, name);
  auto st = inner_->remove_rule(name);
  // If no rule was listed under the name there is nothing to put back, and the backend's answer is
  // returned without a record.
  if (st && !before.rules.empty())
    changes_.push_back(Change{Kind::Removed, {}, taken(before, name), false, {}});
  return st;
}

// Gives one status per name, in the order of the names. When the note or the listing fails, no
// rule is touched and every name gets that same error.
std::vector<Status> FirewallJournal::remove_rules(std::span<const std::string> names) {
  if (intent_ != nullptr)
    if (auto noted = intent_->note_rules(names); !noted)
      return std::vector<Status>(names.size(), err(noted.error()));
  if (!recording_) return inner_->remove_rules(names);
  // One listing serves the whole batch and must be read before the first removal.
  auto listing = inner_->list_rules();
  if (!listing) return std::vector<Status>(names.size(), err(listing.error()));
  std::vector<Candidates> before;
  before.reserve(names.size());
  for (const auto& n : names) {
    note_namesakes(*listing, n);
    before.push_back(candidates(*listing, n));
  }
  std::vector<Status> outcomes = inner_->remove_rules(names);
  for (std::size_t i = 0; i < outcomes.size() && i < names.size(); ++i) {
    // Each name is judged by itself: if "a" goes and "b" fails, only "a" is recorded.
    if (outcomes[i] && !before[i].rules.empty())
      changes_.push_back(Change{Kind::Removed, {}, taken(before[i], names[i]), false, {}});
  }
  return outcomes;
}

Status FirewallJournal::remove_foreign_rule(std::string_view name) {
  if (!recording_) return inner_->remove_foreign_rule(name);
  auto listing = inner_->list_rules();
  if (!listing) return err(std::move(listing.error()));
  // The last argument selects the rules that are not kesp's own, both here and in the comparison
  // made by taken().
  const Candidates before = candidates(*listing, name, true);
  auto st = inner_->remove_foreign_rule(name);
  if (st && !before.rules.empty())
    changes_.push_back(Change{Kind::Removed, {}, taken(before, name), false, {}});
  return st;
}

Result<std::size_t> FirewallJournal::set_enabled_matching(const model::FwRule& rule, bool enabled) {
  if (intent_ != nullptr)
    if (auto noted = intent_->note_added(rule); !noted) return err(std::move(noted.error()));
  auto changed = inner_->set_enabled_matching(rule, enabled);
  // A call that matched no rule changed nothing. Recording it could make undo() switch rules that
  // already had the new flag.
  if (changed && *changed > 0 && recording_)
    changes_.push_back(Change{Kind::Enabled, rule, {}, enabled, {}});
  return changed;
}

Status FirewallJournal::replace_rule(std::string_view name, const model::FwRule& rule) {
  if (intent_ != nullptr) {
    // A rule replaced under its own name is named as the rule that goes in.
    if (!text::iequals_ascii(name, rule.name))
      if (auto noted = intent_->note_rule(name); !noted) return noted;
    if (auto noted = intent_->note_added(rule); !noted) return noted;
  }
  if (!recording_) return inner_->replace_rule(name, rule);
  auto listing = inner_->list_rules();
  if (!listing) return err(std::move(listing.error()));
  note_namesakes(*listing, name);
  const Candidates before = candidates(*listing, name);
  auto st = inner_->replace_rule(name, rule);
  // Recorded even when nothing was taken, because the rule that went in still has to come out on
  // undo.
  if (st) changes_.push_back(Change{Kind::Replaced, rule, taken(before, name), false, {}});
  return st;
}

Status FirewallJournal::write_policies(const model::NetworkPolicy& policy) {
  if (intent_ != nullptr)
    if (auto noted = intent_->note_policies(); !noted) return noted;
  if (!recording_) return inner_->write_policies(policy);
  auto policies = inner_->read_policies();
  if (!policies) return err(std::move(policies.error()));
  // The backend's old policy for this network is what undo() writes back. A network it does not
  // list leaves no record.
  const auto old = std::find_if(policies->begin(), policies->end(),
                                [&](const auto& p) { return p.network == policy.network; });
  auto st = inner_->write_policies(policy);
  if (st && old != policies->end()) changes_.push_back(Change{Kind::Policy, {}, {}, false, *old});
  return st;
}

// Reverses one change by calling the backend directly, so that the reversal is neither recorded
// nor noted as an intent. Returns one message for each step that failed; an empty result means
// that the change is fully undone.
std::vector<std::string> FirewallJournal::undo_one(const Change& change) {
  std::vector<std::string> failed;
  // Puts back what a removal or replacement took; each rule that cannot be added is named.
  const auto restore = [&](std::span<const model::FwRule> rules) {
    for (const auto& r : rules) {
      if (auto st = inner_->add_rule(r); !st)
        failed.push_back(
            stayed(text::format("rule '{}' is missing from the firewall", r.name), st.error()));
    }
  };
  switch (change.kind) {
    case Kind::Added:
      // The backend has separate calls for kesp's own rules and for others, so the added rule
      // itself decides which one removes it.
      if (auto st = backend::is_kesp_managed(change.rule)
                        ? inner_->remove_rule(change.rule.name)
                        : inner_->remove_foreign_rule(change.rule.name);
          !st)
        failed.push_back(
            stayed(text::format("rule '{}' stayed in the firewall", change.rule.name), st.error()));
      break;
    case Kind::Removed:
      restore(change.gone);
      break;
    case Kind::Replaced:
      // A replacement that took nothing was in effect an addition and is undone by removal.
      // Otherwise the first rule taken goes back in place of the new one, and restore() adds the
      // others: with r1 and r2 taken, r1 replaces and r2 is added.
      if (change.gone.empty()) {
        if (auto st = inner_->remove_rule(change.rule.name); !st)
          failed.push_back(stayed(
              text::format("rule '{}' stayed in the firewall", change.rule.name), st.error()));
      } else if (auto st = inner_->replace_rule(change.rule.name, change.gone.front()); !st) {
        failed.push_back(
            stayed(text::format("rule '{}' stayed in the firewall as changed", change.rule.name),
                   st.error()));
      } else {
        restore(std::span(change.gone).subspan(1));
      }
      break;
    case Kind::Enabled: {
      // The rules the call changed now carry its flag; the same call with the flag back finds
      // them again.
      model::FwRule now = change.rule;
      // If a disabled rule was enabled, the search is for the enabled form and the flag written
      // back is the disabled one.
      now.enabled = change.enabled;
      if (auto st = inner_->set_enabled_matching(now, change.rule.enabled); !st)
        failed.push_back(
            stayed(text::format("rule '{}' stayed {} in the firewall", change.rule.name,
                                change.enabled ? "enabled" : "disabled"),
                   st.error()));
      break;
    }
    case Kind::Policy:
      if (auto st = inner_->write_policies(change.policy); !st)
        failed.push_back(stayed(text::format("the settings of the {} network stayed changed",
                                             json::enum_text(change.policy.network)),
                                st.error()));
      break;
  }
  return failed;
}

// Newest first matters when changes build on each other: if A was replaced by B and B then
// removed, B must return before it can be replaced by A. A failing step does not stop the rest.
// The list is emptied beforehand, so a second call does nothing.
std::vector<std::string> FirewallJournal::undo() {
  std::vector<Change> changes = std::exchange(changes_, {});
  recording_ = false;
  std::vector<std::string> failed;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    auto more = undo_one(*it);
    failed.insert(failed.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  }
  return failed;
}

}  // namespace kesp::core::engine
