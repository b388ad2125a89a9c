// The firewall rules of the filter lists: one plan of every rule they need, and the pass that
// brings the firewall in line with it, after kesp's own changes and within drift repair.

#include <algorithm>
#include <unordered_map>

#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/restore_limit.hpp"
#include "core/engine/rule_equivalence.hpp"
#include "core/json/value.hpp"
#include "core/lists/sources.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using model::FwRule;
using model::ObjectRef;

// The two reasons let a reader of the audit tell a repair of outside changes from a pass that
// applies kesp's own.
constexpr std::string_view kRestoreReason = "filter list rules were changed outside kesp";
constexpr std::string_view kApplyReason = "filter lists changed";

// All three signs must agree: the group, compared without ASCII case, the name prefix, and a
// source parsed from the description that is of a list kind. Any other rule, even in the same
// group, is invisible to compare and so is never removed by the pass.
bool is_list_rule(const FwRule& rule, std::string_view rule_group) {
  if (!text::iequals_ascii(rule.grouping, rule_group)) return false;
  if (!rule.name.starts_with(backend::kNamePrefix)) return false;
  const auto source = backend::parse_source(rule.description);
  if (!source) return false;
  using Kind = backend::RuleSource::Kind;
  return source->kind() == Kind::List || source->kind() == Kind::Hash ||
         source->kind() == Kind::ListUpdater;
}

// Equal texts are equivalent without reading the address lists; most rules of a pass are.
bool same_text(const FwRule& a, const FwRule& b) {
  // A false result is not final: compare then asks fwrule::equivalent, which may still find
  // differently written rules equal.
  return a.application == b.application && a.service == b.service && a.direction == b.direction &&
         a.action == b.action && a.protocol == b.protocol && a.local_ports == b.local_ports &&
         a.remote_ports == b.remote_ports && a.enabled == b.enabled &&
         a.remote_addresses == b.remote_addresses;
}

// What the pass found to do, by planned rule or by name.
struct ListRuleDiff {
  // The pointers lead into the plan given to compare, so that plan must stay alive and unchanged
  // until the pass has used the diff. The removed names are copies and do not depend on the
  // listing.
  std::vector<const FwRule*> added;
  std::vector<const FwRule*> replaced;
  std::vector<std::string> removed;

  bool empty() const { return added.empty() && replaced.empty() && removed.empty(); }
};

// Matches rules by name. With A and B planned and A, A and C listed, B is added, A is replaced
// because two rules hold its name, and C is removed.
ListRuleDiff compare(const std::vector<FwRule>& plan, const std::vector<FwRule>& listed,
                     std::string_view rule_group) {
  // Name -> the last listed rule of it and how many rules hold it.
  std::unordered_map<std::string_view, std::pair<const FwRule*, std::size_t>> current;
  current.reserve(listed.size());
  for (const FwRule& rule : listed) {
    if (!is_list_rule(rule, rule_group)) continue;
    // A name seen for the first time starts with a null pointer and a count of zero, so the
    // increment below makes it one.
    auto& [last, count] = current[rule.name];
    last = &rule;
    ++count;
  }
  ListRuleDiff diff;
  std::unordered_map<std::string_view, bool> planned;
  planned.reserve(plan.size());
  for (const FwRule& rule : plan) {
    planned.emplace(rule.name, true);
    const auto it = current.find(rule.name);
    if (it == current.end()) {
      diff.added.push_back(&rule);
    } else if (it->second.second > 1 || (!same_text(*it->second.first, rule) &&
                                         !fwrule::equivalent(*it->second.first, rule))) {
      // A name held twice is replaced, which leaves one rule of it.
      diff.replaced.push_back(&rule);
    }
  }
  for (const auto& [name, held] : current)
    if (!planned.contains(name)) diff.removed.emplace_back(name);
  // The hash map gives no fixed order; sorting makes removals, and the failure text built from
  // them, come out the same each time.
  std::sort(diff.removed.begin(), diff.removed.end());
  return diff;
}

}  // namespace

std::optional<RangeSet> Engine::effective_list_ranges(std::string_view id) const {
  KESP_CHECK_THREAD(owner_);
  const auto it = list_ranges.find(id);
  if (it == list_ranges.end()) return std::nullopt;
  RangeSet out;
  out.ipv4 = ipset::subtract_ranges(ipset::subtract_ranges(it->second.ipv4, protected_ranges.ipv4),
                                    exception_ranges.ipv4);
  out.ipv6 = ipset::subtract_ranges(ipset::subtract_ranges(it->second.ipv6, protected_ranges.ipv6),
                                    exception_ranges.ipv6);
  return out;
}

std::map<std::string, FwRule> Engine::current_list_rules(const std::vector<FwRule>& rules,
                                                         std::string_view rule_group) {
  std::map<std::string, FwRule> out;
  // When several rules hold one name, the last one listed is kept, as in compare.
  for (const FwRule& rule : rules)
    if (is_list_rule(rule, rule_group)) out.insert_or_assign(rule.name, rule);
  return out;
}

std::vector<FwRule> Engine::hash_block_rules(const model::HashMatch& match,
                                             std::string_view rule_group) {
  std::vector<FwRule> out;
  const std::string key = path::program_key(match.path);
  for (const auto& [direction, word] :
       {std::pair{model::Direction::In, std::string_view("in")},
        std::pair{model::Direction::Out, std::string_view("out")}}) {
    // The id comes from the program key and the direction, not from the file's hash, so rebuilding
    // the plan gives the same program the same two ids, one for "in" and one for "out".
    const uuid::Uuid id = lists::sha256_uuid(text::format("hash:{}:{}", key, word));
    FwRule rule = backend::block_all_rule(
        rule_group, id, text::format("malware {} {}", path::file_name(match.path), word),
        backend::RuleSource::hash(match.sha256), direction);
    rule.application = match.path;
    out.push_back(std::move(rule));
  }
  return out;
}

// Reads only memory and state, never the firewall. An enabled IP list without cached ranges adds
// no rules of its own, yet still counts for the updater rule.
std::vector<FwRule> Engine::build_list_rule_plan() const {
  KESP_CHECK_THREAD(owner_);
  const std::string& group = state.settings.rule_group;
  std::vector<FwRule> plan;
  bool any_enabled = false;
  for (const auto& source : state.lists.sources) {
    if (!source.enabled) continue;
    any_enabled = true;
    if (source.kind != model::ListKind::Ip) continue;
    auto ranges = effective_list_ranges(source.id);
    if (!ranges) continue;
    auto rules = lists::ip_list_rules(source, group, ranges->ipv4, ranges->ipv6);
    std::move(rules.begin(), rules.end(), std::back_inserter(plan));
  }
  // Added once, however many lists are enabled, and for hash lists as well as IP lists.
  if (updater_program && any_enabled)
    plan.push_back(backend::list_updater_rule(group, *updater_program));
  for (const auto& match : state.lists.hash_matches) {
    auto rules = hash_block_rules(match, group);
    std::move(rules.begin(), rules.end(), std::back_inserter(plan));
  }
  return plan;
}

// Returns true only for a drift repair, even one with failures, or for a newly declared conflict.
// It returns false when nothing differs, when the rules cannot be read and when kesp's own changes
// are applied.
bool Engine::run_list_rule_pass(const std::vector<FwRule>* current, bool drift) {
  KESP_CHECK_THREAD(owner_);
  if (!state.settings.enabled) return false;
  // A difference counts as an outside change only if the last pass ended clean and the plan was
  // not dropped since. A dropped plan means kesp itself changed something, so the pass applies
  // instead of restoring.
  const bool restore = drift && list_rules_applied && list_rule_plan.has_value();
  // A conflict stops only the repairs; kesp's own changes still go through.
  if (restore && state.lists.conflict) return false;
  if (!list_rule_plan) list_rule_plan = ListRulePlan{build_list_rule_plan()};
  const std::vector<FwRule>& plan = list_rule_plan->rules;

  // Declared outside the branch because current points into it for the rest of the pass.
  Result<std::vector<FwRule>> listed_here;
  if (current == nullptr) {
    listed_here = deps.backend->list_rules();
    if (!listed_here) {
      report_list_rule_error("cannot read the rules: " + listed_here.error().message);
      return false;
    }
    current = &*listed_here;
  }
  ListRuleDiff diff = compare(plan, *current, state.settings.rule_group);
  // A listing that left unreadable rules out cannot tell that a rule is gone.
  if (restore && deps.backend->skipped_in_last_listing() > 0) diff.added.clear();
  if (diff.empty()) {
    list_rules_applied = true;
    return false;
  }

  const time::Timestamp now = deps.clock->now();
  const Caller caller = Caller::service(restore ? kRestoreReason : kApplyReason);
  json::Value details = json::Value::object();
  details["added"] = diff.added.size();
  details["replaced"] = diff.replaced.size();
  details["removed"] = diff.removed.size();

  if (restore) {
    const std::size_t earlier = count_change(state.lists.restore_attempts, now);
    // Only passes that found a difference get here, so quiet ones do not count. The alert says
    // earlier + 1 because the present change is not yet in that number.
    if (earlier >= kConflictAfter) {
      state.lists.conflict = true;
      audit(caller, "lists.conflict", ObjectRef::system(), std::move(details));
      raise_alert(model::AlertKind::Conflict, ObjectRef::system(),
                  text::format("the rules of filter lists were changed outside kesp {} times "
                               "within 10 minutes; another program keeps changing them. kesp "
                               "stopped restoring them; update or re-enable a list to retry",
                               earlier + 1));
      return true;
    }
  }

  // Adds first and removes last, so a list whose chunk count changes is never without rules.
  std::vector<std::string> failures;
  // A failed rule does not stop the pass; its message is collected and the remaining rules are
  // still tried.
  for (const FwRule* rule : diff.added)
    if (auto st = deps.backend->add_rule(*rule); !st)
      failures.push_back(text::format("{}: {}", rule->name, st.error().message));
  for (const FwRule* rule : diff.replaced)
    if (auto st = deps.backend->replace_rule(rule->name, *rule); !st)
      failures.push_back(text::format("{}: {}", rule->name, st.error().message));
  if (!diff.removed.empty()) {
    const std::vector<Status> removed = deps.backend->remove_rules(diff.removed);
    for (std::size_t i = 0; i < removed.size() && i < diff.removed.size(); ++i)
      if (!removed[i])
        failures.push_back(text::format("{}: {}", diff.removed[i], removed[i].error().message));
  }

  // The other three numbers say what was attempted; this one says how many of those did not
  // succeed.
  details["failed"] = failures.size();
  audit(caller, restore ? "lists.restore" : "lists.apply", ObjectRef::system(), std::move(details));
  if (failures.empty()) {
    if (restore)
      raise_alert(model::AlertKind::DriftRestored, ObjectRef::system(),
                  "rules of filter lists were changed outside kesp and have been restored");
    // Forgetting the last error lets the same failure raise an alert again if it returns after a
    // clean pass.
    last_list_rule_error.reset();
    // Only a clean pass makes the next difference someone else's doing.
    list_rules_applied = true;
  } else {
    std::string joined;
    for (const auto& f : failures) {
      if (!joined.empty()) joined += "; ";
      joined += f;
    }
    report_list_rule_error(std::move(joined));
    // The next pass then applies instead of restoring, so rules kesp failed to write are not
    // counted as outside changes and cannot lead to a conflict.
    list_rules_applied = false;
  }
  return restore;
}

// For changes made by kesp itself: dropping the plan forces a rebuild, and without the drift flag
// the pass neither counts toward a conflict nor is held back by one.
void Engine::refresh_list_rules() {
  KESP_CHECK_THREAD(owner_);
  list_rule_plan.reset();
  (void)run_list_rule_pass(nullptr, false);
}

void Engine::report_list_rule_error(std::string text) {
  KESP_CHECK_THREAD(owner_);
  // A failure that repeats with the same text raises one alert, not one per pass.
  if (last_list_rule_error == text) return;
  raise_alert(model::AlertKind::ApplyFailed, ObjectRef::system(),
              "cannot apply the rules of filter lists: " + text);
  last_list_rule_error = std::move(text);
}

void Engine::install_list_jobs(EngineJobs& jobs) {
  // Passes on the listing the caller already holds, so the pass does not read the firewall a
  // second time.
  jobs.reconcile_lists_drift = [](Engine& e, const std::vector<FwRule>& rules, bool drift) {
    return e.run_list_rule_pass(&rules, drift);
  };
}

}  // namespace kesp::core::engine
