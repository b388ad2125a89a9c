/*
 * Compares the rules of other programs with the guard's lists, counting equal rules by
 * fingerprint. The accepted list holds one entry per accepted copy, in sorted order, so two
 * identical rules need two entries. `diff` rebuilds that list and brings the pending and disabled
 * records in line with it, while the smaller functions adjust it after a decision. Everything
 * happens in the arguments; saving and auditing are left to the caller.
 */
#include "core/engine/guard/guard.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/engine/guard/review_ids.hpp"
#include "core/json/codec.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::engine::guard {

namespace {

// `first` points into the vector given to `diff`, so a group must not outlive that call.
struct Group {
  std::size_t count = 0;
  const model::FwRule* first = nullptr;
};

struct Candidate {
  std::size_t count = 0;
  const model::FwRule* rule = nullptr;
};

// A rule without a group is never trusted, even if the trusted list held an empty name.
bool trusted_group(const model::FwRule& rule, const std::vector<std::string>& trusted) {
  if (rule.grouping.empty()) return false;
  return std::any_of(trusted.begin(), trusted.end(),
                     [&](const std::string& g) { return text::iequals_ascii(g, rule.grouping); });
}

json::Value optional_text(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value();
}

}  // namespace

std::string review_id(std::string_view fingerprint) {
  std::string id(kReviewPrefix);
  id += fingerprint;
  return id;
}

DiffResult diff(model::GuardState& guard, const std::vector<model::FwRule>& foreign,
                time::Timestamp now) {
  // Each fingerprint computed once; the ordered map gives the accepted list its order.
  std::map<std::string, Group, std::less<>> groups;
  for (const auto& rule : foreign) {
    Group& g = groups[rule.fingerprint()];
    if (g.count++ == 0) g.first = &rule;
  }
  // The keys are views into `guard.accepted`, so the new list is built apart and assigned only
  // after the last lookup.
  std::unordered_map<std::string_view, std::size_t> accepted_count;
  accepted_count.reserve(guard.accepted.size());
  for (const auto& fp : guard.accepted) ++accepted_count[fp];

  DiffResult out;
  std::vector<std::string> accepted;
  accepted.reserve(foreign.size());
  std::map<std::string_view, Candidate, std::less<>> candidates;
  for (const auto& [fp, g] : groups) {
    const auto it = accepted_count.find(fp);
    const std::size_t a = it == accepted_count.end() ? 0 : it->second;
    // With three copies present and one accepted, an untrusted rule keeps 1 entry and has 2
    // pending, while a trusted one keeps 3. With five accepted and three present, 3 stay, so a
    // copy that returns later needs review again.
    std::size_t keep = g.count;
    if (a < g.count) {
      if (trusted_group(*g.first, guard.trusted_groups)) {
        out.trusted.push_back(*g.first);
      } else {
        keep = a;
        candidates.emplace(fp, Candidate{g.count - a, g.first});
      }
    }
    accepted.insert(accepted.end(), keep, fp);
  }
  guard.accepted = std::move(accepted);

  // A known pending rule gets its new count but keeps its first-seen time. Erasing its candidate
  // leaves only the new ones for the loop below.
  std::erase_if(guard.pending, [&](model::PendingRule& p) {
    const auto it = candidates.find(p.fingerprint);
    if (it == candidates.end()) return true;
    p.count = it->second.count;
    p.rule = *it->second.rule;
    candidates.erase(it);
    return false;
  });

  for (const auto& [fp, c] : candidates)
    out.new_pending.push_back(model::PendingRule{std::string(fp), *c.rule, c.count, now});
  std::stable_sort(out.new_pending.begin(), out.new_pending.end(),
                   [](const auto& a, const auto& b) { return a.rule.name < b.rule.name; });
  guard.pending.insert(guard.pending.end(), out.new_pending.begin(), out.new_pending.end());

  std::erase_if(guard.disabled,
                [&](const model::GuardedRule& d) { return !groups.contains(d.fingerprint); });
  return out;
}

void accept_copies(std::vector<std::string>& accepted, std::string_view fingerprint,
                   std::size_t n) {
  if (n == 0) return;
  accepted.insert(accepted.end(), n, std::string(fingerprint));
  std::sort(accepted.begin(), accepted.end());
}

void drop_copies(std::vector<std::string>& accepted, std::string_view fingerprint, std::size_t n) {
  std::size_t dropped = 0;
  // The counter is captured by reference, so it stays right even if the algorithm copies the
  // predicate.
  std::erase_if(accepted, [&](const std::string& fp) {
    if (dropped == n || fp != fingerprint) return false;
    ++dropped;
    return true;
  });
}

// The disabled records and trusted groups are left as they are.
void reset_accepted(model::GuardState& guard, const std::vector<model::FwRule>& foreign) {
  guard.accepted.clear();
  guard.accepted.reserve(foreign.size());
  for (const auto& rule : foreign) guard.accepted.push_back(rule.fingerprint());
  std::sort(guard.accepted.begin(), guard.accepted.end());
  guard.pending.clear();
}

json::Value rule_details(const model::FwRule& rule) {
  json::Value d = json::Value::object();
  d["name"] = rule.name;
  d["group"] = rule.grouping;
  d["program"] = optional_text(rule.application);
  d["service"] = optional_text(rule.service);
  d["direction"] = std::string(json::enum_text(rule.direction));
  d["action"] = std::string(json::enum_text(rule.action));
  d["protocol"] = rule.protocol;
  d["local_ports"] = rule.local_ports;
  d["remote_ports"] = rule.remote_ports;
  d["remote_addresses"] = rule.remote_addresses;
  d["enabled"] = rule.enabled;
  return d;
}

}  // namespace kesp::core::engine::guard
