/*
 * Makes a lower-cased search text for each rule and finds the rules that fit a filter by substring
 * search in it. The caller builds the texts first and hands them back with the same rules in the
 * same order, because rule and text are paired by index alone. The result holds indices into the
 * rules, in ascending order.
 */
#include "ui/logic/rule_search.hpp"

#include <string_view>

#include "core/text/unicode.hpp"

namespace kesp::ui::logic {

std::vector<std::string> rule_search_texts(std::span<const core::api::RuleView> rules) {
  std::vector<std::string> out;
  out.reserve(rules.size());
  for (const auto& rule : rules) {
    std::string joined;
    const std::string_view texts[] = {
        rule.name,
        rule.firewall_name,
        rule.program ? std::string_view(*rule.program) : std::string_view(),
        rule.service ? std::string_view(*rule.service) : std::string_view(),
        rule.description,
        rule.remote_addresses,
        rule.remote_ports,
        rule.local_ports,
    };
    for (std::string_view t : texts) {
      // Each text ends in a NUL, even an empty or absent one. Name "ab" and firewall name "cd"
      // start the string as "ab\0cd\0", so the query "bc" finds nothing.
      joined += core::text::to_lower(t);
      joined.push_back('\0');
    }
    out.push_back(std::move(joined));
  }
  return out;
}

std::vector<std::size_t> matching_rules(std::span<const core::api::RuleView> rules,
                                        std::span<const std::string> search_texts,
                                        const RuleFilter& filter) {
  const std::string query = core::text::to_lower(core::text::trim(filter.query));
  // A NUL in the query would match across the joins: the plain walk answers that one.
  if (search_texts.size() != rules.size() || query.find('\0') != std::string::npos)
    return matching_rules(rules, filter);
  RuleFilter buttons = filter;
  // The words are looked up in search_texts below, so this copy leaves rule_matches_filter just
  // the other criteria to judge.
  buttons.query.clear();
  std::vector<std::size_t> out;
  out.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (!rule_matches_filter(rules[i], buttons)) continue;
    if (query.empty() || search_texts[i].find(query) != std::string::npos) out.push_back(i);
  }
  return out;
}

}  // namespace kesp::ui::logic
