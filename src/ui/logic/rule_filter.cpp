/*
 * Selects the rules a filter lets through and words the message for an empty result. Plain field
 * comparisons run first, and the text search, which lower-cases up to eight fields, only for rules
 * that pass them. The single-rule check and the list version apply the same two steps, so a new
 * condition belongs in the shared helpers.
 */
#include "ui/logic/rule_filter.hpp"

#include <string_view>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::logic {

namespace {

namespace model = core::model;

bool passes_without_query(const core::api::RuleView& rule, const RuleFilter& f) {
  using F = RuleFilter;
  // Only Foreign is excluded here, so the two owner choices together cover every rule.
  if (f.owner == F::Owner::Kesp && rule.owner == model::Owner::Foreign) return false;
  if (f.owner == F::Owner::Foreign && rule.owner != model::Owner::Foreign) return false;
  if (f.direction == F::Direction::In && rule.direction != model::Direction::In) return false;
  if (f.direction == F::Direction::Out && rule.direction != model::Direction::Out) return false;
  if (f.action == F::Action::Allow && rule.action != model::Action::Allow) return false;
  if (f.action == F::Action::Block && rule.action != model::Action::Block) return false;
  if (f.learned_only && rule.origin != model::Origin::Learning) return false;
  // A rule without a review is rejected as well; testing for it first keeps the dereference valid.
  if (f.review_only && (!rule.review || rule.review->state != model::ReviewState::Pending))
    return false;
  return true;
}

// Expects a query already lower-cased by query_key; a capital letter in it would not be found.
bool contains_query(const core::api::RuleView& rule, std::string_view query) {
  const std::string_view program = rule.program ? std::string_view(*rule.program) : "";
  const std::string_view service = rule.service ? std::string_view(*rule.service) : "";
  // Each field is searched alone, so a match cannot run from one into the next.
  const std::string_view texts[] = {
      rule.name,        rule.firewall_name,    program,           service,
      rule.description, rule.remote_addresses, rule.remote_ports, rule.local_ports,
  };
  for (std::string_view t : texts) {
    if (core::text::to_lower(t).find(query) != std::string::npos) return true;
  }
  return false;
}

std::string query_key(const RuleFilter& f) {
  return core::text::to_lower(core::text::trim(f.query));
}

}  // namespace

bool rule_matches_filter(const core::api::RuleView& rule, const RuleFilter& filter) {
  if (!passes_without_query(rule, filter)) return false;
  const std::string query = query_key(filter);
  return query.empty() || contains_query(rule, query);
}

std::vector<std::size_t> matching_rules(std::span<const core::api::RuleView> rules,
                                        const RuleFilter& filter) {
  // Computed once for the whole list instead of per rule.
  const std::string query = query_key(filter);
  std::vector<std::size_t> out;
  out.reserve(rules.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (passes_without_query(rules[i], filter) &&
        (query.empty() || contains_query(rules[i], query)))
      out.push_back(i);
  }
  // Ascending positions in `rules`, valid only while that sequence is unchanged.
  return out;
}

std::string empty_rules_text(const RuleFilter& filter, std::size_t total) {
  if (total == 0) return "No rules yet.";
  using F = RuleFilter;
  // review_only is left out because it changes the subject of the sentence instead, as in "No rule
  // waiting for review matches these filters."
  const bool narrowed = filter.owner != F::Owner::All || filter.direction != F::Direction::Any ||
                        filter.action != F::Action::Any || filter.learned_only;
  // Trimmed but not lower-cased, so the message quotes the query in the user's own spelling.
  const std::string_view query = core::text::trim(filter.query);
  const std::string_view none = filter.review_only ? "No rule waiting for review" : "No rule";
  if (!query.empty())
    return core::text::format("{} matches \"{}\"{}.", none, safe_text(query),
                              narrowed ? " with these filters" : "");
  if (narrowed) return core::text::format("{} matches these filters.", none);
  // With no query and no narrowing, review_only is the one setting left that can empty a non-empty
  // list.
  return "No rule is waiting for review.";
}

}  // namespace kesp::ui::logic
