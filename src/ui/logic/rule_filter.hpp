// Which rules the rules page shows for its filters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/api/rule_results.hpp"

namespace kesp::ui::logic {

struct RuleFilter {
  enum class Owner : std::uint8_t { All, Kesp, Foreign };
  enum class Direction : std::uint8_t { In, Out, Any };
  enum class Action : std::uint8_t { Allow, Block, Any };

  std::string query;  // the search field as typed
  bool learned_only = false;
  bool review_only = false;  // only rules whose review is pending
  Owner owner = Owner::All;
  Direction direction = Direction::Any;
  Action action = Action::Any;

  friend bool operator==(const RuleFilter&, const RuleFilter&) = default;
};

// Owner (kesp takes kesp-test too), direction, action, learned, review, then the trimmed,
// lower-cased query as a part of the name, firewall name, program, service, description, remote
// addresses, remote ports or local ports.
[[nodiscard]] bool rule_matches_filter(const core::api::RuleView& rule, const RuleFilter& filter);

// What the rules list says while it shows no row of `total` rules: "No rules yet.", "No rule is
// waiting for review.", "No rule matches "{query}"[ with these filters].", "No rule matches
// these filters." ("No rule waiting for review …" with the review filter).
[[nodiscard]] std::string empty_rules_text(const RuleFilter& filter, std::size_t total);

// The positions of the matching rules, in list order.
[[nodiscard]] std::vector<std::size_t> matching_rules(std::span<const core::api::RuleView> rules,
                                                      const RuleFilter& filter);

}  // namespace kesp::ui::logic
