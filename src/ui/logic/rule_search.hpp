// The rules page's search over lower-cased texts made once per load, so a keystroke only
// compares.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/api/rule_results.hpp"
#include "ui/logic/rule_filter.hpp"

namespace kesp::ui::logic {

// Per rule, its eight searched texts lower-cased and joined by NUL, so a match never spans two.
[[nodiscard]] std::vector<std::string> rule_search_texts(
    std::span<const core::api::RuleView> rules);

// matching_rules with the texts above (one per rule, same order); the same result.
[[nodiscard]] std::vector<std::size_t> matching_rules(std::span<const core::api::RuleView> rules,
                                                      std::span<const std::string> search_texts,
                                                      const RuleFilter& filter);

}  // namespace kesp::ui::logic
