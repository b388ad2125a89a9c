/*
 * Builds and recognises the profile rules, and gives the firewall back in a fixed order: policies,
 * rules, then the audit policy. restore_policies drives the release and calls restore_rules, which
 * picks its rules with is_profile_rule. Both append to the same `failed` list, so a partial
 * release reports its counts along with what went wrong.
 */
#include "core/backend/profile_restore.hpp"

#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/json/codec.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::backend::profile {

std::vector<model::FwRule> high_rules(std::string_view group) {
  return {block_all_rule(group, kHighInboundId, kHighInboundLabel, RuleSource::profile(),
                         model::Direction::In),
          block_all_rule(group, kHighOutboundId, kHighOutboundLabel, RuleSource::profile(),
                         model::Direction::Out)};
}

bool is_profile_rule(const model::FwRule& rule, std::string_view group) {
  if (!text::iequals_ascii(rule.grouping, group)) return false;
  if (!rule.name.starts_with(kNamePrefix)) return false;
  const auto source = parse_source(rule.description);
  // The source is tested before it is read, so a description that yields none makes the rule not a
  // profile rule.
  return source && *source == RuleSource::profile();
}

ReleaseReport restore_policies(FirewallBackend& backend, const model::Snapshot& snapshot,
                               std::string_view group, const SetAuditPolicy& set_audit_policy) {
  ReleaseReport report;
  for (const auto& policy : snapshot.policies) {
    if (auto st = backend.write_policies(policy); st) {
      ++report.policies_restored;
    } else {
      report.failed.push_back(
          text::format("policy {}: {}", json::enum_text(policy.network), st.error().message));
    }
  }
  report.rules_removed = restore_rules(backend, group, report.failed);
  // Asks whether a value was recorded, not whether it is true: a recorded false is written back as
  // well, and without a value audit_restored stays false.
  if (snapshot.audit_failure) {
    if (auto st = set_audit_policy(*snapshot.audit_failure); st) {
      report.audit_restored = true;
    } else {
      report.failed.push_back(text::format("audit policy: {}", st.error().message));
    }
  }
  return report;
}

std::uint64_t restore_rules(FirewallBackend& backend, std::string_view group,
                            std::vector<std::string>& failed) {
  auto rules = backend.list_rules();
  if (!rules) {
    failed.push_back(text::format("list rules: {}", rules.error().message));
    return 0;
  }
  // Counts successful calls, one for each listed rule. With two profile rules of one name the
  // first call takes both and the second succeeds with nothing left, which still gives 2.
  std::uint64_t removed = 0;
  for (const auto& rule : *rules) {
    if (!is_profile_rule(rule, group)) continue;
    if (auto st = backend.remove_rule(rule.name); st) {
      ++removed;
    } else {
      failed.push_back(text::format("{}: {}", rule.name, st.error().message));
    }
  }
  return removed;
}

}  // namespace kesp::core::backend::profile
