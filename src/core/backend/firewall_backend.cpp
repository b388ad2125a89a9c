/*
 * Filters rule listings by name and supplies the default removal and replacement that a backend
 * inherits. The defaults are built on the virtual calls list_rules, remove_rule and add_rule, so
 * they follow whatever a backend does there. In replace_rule the parts meet: it lists, removes and
 * adds, and after a failed add missing_rules works out what to put back.
 */
#include "core/backend/firewall_backend.hpp"

#include <algorithm>

#include "core/backend/rule_tags.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::backend {

std::vector<model::FwRule> rules_named(const std::vector<model::FwRule>& rules,
                                       std::string_view name) {
  std::vector<model::FwRule> out;
  for (const auto& r : rules) {
    if (text::iequals_ascii(r.name, name)) out.push_back(r);
  }
  return out;
}

std::vector<model::FwRule> own_rules_named(const std::vector<model::FwRule>& rules,
                                           std::string_view name) {
  std::vector<model::FwRule> out;
  for (const auto& r : rules) {
    if (text::iequals_ascii(r.name, name) && is_kesp_own(r)) out.push_back(r);
  }
  return out;
}

std::vector<model::FwRule> others_named(const std::vector<model::FwRule>& rules,
                                        std::string_view name) {
  std::vector<model::FwRule> out;
  for (const auto& r : rules) {
    if (text::iequals_ascii(r.name, name) && !is_kesp_own(r)) out.push_back(r);
  }
  return out;
}

std::vector<model::FwRule> missing_rules(std::vector<model::FwRule> before,
                                         std::vector<model::FwRule> after) {
  std::vector<model::FwRule> gone;
  for (auto& r : before) {
    auto it = std::find(after.begin(), after.end(), r);
    if (it == after.end()) {
      gone.push_back(std::move(r));
    } else {
      // A match uses up one rule of `after`, so copies are counted: {a, a, b} against {a, b} gives
      // one a as gone.
      after.erase(it);
    }
  }
  return gone;
}

std::vector<Status> FirewallBackend::remove_rules(std::span<const std::string> names) {
  std::vector<Status> outcomes;
  outcomes.reserve(names.size());
  for (const auto& n : names) outcomes.push_back(remove_rule(n));
  return outcomes;
}

Status FirewallBackend::remove_foreign_rule(std::string_view name) {
  // The parameter hides the method of the same name, hence this->name().
  return err(api::ErrorCode::Unsupported,
             text::format("the {} backend does not remove other programs' rules ('{}')",
                          this->name(), name));
}

Status FirewallBackend::replace_rule(std::string_view name, const model::FwRule& rule) {
  // Without knowing what the name stands for now, a failed add could not be undone.
  auto before = list_rules();
  if (!before) return err(std::move(before.error()));
  // The candidates are found loosely; the rules actually gone are told apart by a second listing.
  const std::vector<model::FwRule> old = rules_named(*before, name);

  // Removal goes first because it works by name: after the add it could take the new rule too.
  if (auto removed = remove_rule(name); !removed) return removed;
  auto added = add_rule(rule);
  if (added) return added;

  std::vector<model::FwRule> to_restore = old;
  // The full set of loose matches stays as the fallback for when this second listing fails.
  if (auto after = list_rules()) to_restore = missing_rules(old, rules_named(*after, name));
  for (const auto& r : to_restore) {
    // Best effort: the caller learns of the add's failure either way.
    (void)add_rule(r);
  }
  return added;
}

}  // namespace kesp::core::backend
