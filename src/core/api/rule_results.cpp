#include "core/api/rule_results.hpp"

#include <algorithm>
#include <cstddef>

#include "core/text/unicode.hpp"

namespace kesp::core::api {

void sort_rules(std::vector<RuleView>& rules) {
  // The lower-cased names are computed once; the comparison runs many times per rule.
  struct Key {
    bool foreign;
    std::string name;
    std::size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i)
    keys.push_back(
        Key{rules[i].owner == model::Owner::Foreign, text::to_lower(rules[i].firewall_name), i});
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.foreign != b.foreign) return !a.foreign;
    return a.name < b.name;  // byte order; a prefix sorts first
  });
  std::vector<RuleView> sorted;
  sorted.reserve(rules.size());
  for (const auto& k : keys) sorted.push_back(std::move(rules[k.index]));
  rules = std::move(sorted);
}

}  // namespace kesp::core::api
