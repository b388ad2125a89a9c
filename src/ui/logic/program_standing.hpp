// What the firewall decides for a program in one direction, read from its rules as rules.list
// gives them, and what "Allow" must do to make it allowed for good. An enabled block rule wins
// over every allow rule, so allowing a program kesp blocks means taking that rule away, and a
// rule that kesp may not change keeps the program blocked whatever kesp adds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/model/enums.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::ui::logic {

struct Standing {
  enum class Kind : std::uint8_t {
    Undecided,      // no enabled rule of the program's own
    Allowed,        // an enabled allow rule for all its traffic, no block rule
    Blocked,        // an enabled block rule, which kesp may replace
    BlockedLocked,  // an enabled block rule that kesp may not change (another program's, a list's)
  };
  Kind kind = Kind::Undecided;
  // The rule that decides: the first winning block rule, else the allow rule. None when undecided.
  std::optional<core::api::RuleView> rule;
};

// The decision in force for `program` in `direction` among `rules` (any listing; the rules of
// other programs and directions are passed over).
[[nodiscard]] Standing standing_of(std::string_view program, core::model::Direction direction,
                                   std::span<const core::api::RuleView> rules);

// The row's line for it: "allowed by rule "N"", "… until 14:05", "… until restart",
// "allowed by wildcard "W"" (by the wildcard's rule "N" when `wildcards` lacks it),
// "blocked by rule "N""; empty when undecided.
[[nodiscard]] std::string standing_text(const Standing& s, core::time::Timestamp now,
                                        std::span<const core::api::WildcardView> wildcards = {});

// What "Allow" does, by what it finds.
struct AllowPlan {
  enum class Kind : std::uint8_t {
    Create,   // a new permanent allow rule
    Replace,  // the new allow rule, then kesp's block rules removed
    Lift,     // the timed (or switched off) allow rule made a permanent one
    Nothing,  // allowed already, or blocked by a rule kesp may not change: `refusal` says which
  };
  Kind kind = Kind::Create;
  std::optional<core::api::RuleCreateParams> create;
  std::vector<std::string> remove;  // ids, after the create
  std::optional<core::api::RuleUpdateParams> update;
  std::string done_text;  // the status line once every step went through
  // Why nothing is done; for Replace the first half of the sentence that asks for the
  // replacement (the caller says how, see changed_plan_text).
  std::string refusal;
  std::string remove_failed;  // before the error of a removal that failed
  bool blocked = false;  // for Nothing: the program stays blocked (an error), else allowed already
};

// The plan for allowing `program` in `direction`, given its current rules.
[[nodiscard]] AllowPlan allow_plan(std::string_view program, core::model::Direction direction,
                                   std::span<const core::api::RuleView> rules);

// The allow button of a blocked row for that plan: hidden once the program is allowed for good,
// disabled (its tooltip saying why) while a rule kesp may not change blocks it.
struct AllowButton {
  bool shown = true;
  bool possible = true;
  std::string label;  // "Allow", "Replace rule", "Allow for good"
  std::string armed_label;
  std::string tip;
};
[[nodiscard]] AllowButton allow_button(const AllowPlan& plan, core::model::Direction direction);

// The sentence that stops an allow the user confirmed for another plan than the one the fresh
// rules call for (a block rule appeared meanwhile, or went); `replace_hint` ends the question of
// a replacement ("\"Replace rule\" allows it.").
[[nodiscard]] std::string changed_plan_text(std::string_view program, const AllowPlan& fresh,
                                            std::string_view replace_hint);

// What a new block rule leaves of the allow that `rules` give the program in `direction`: "the
// rule "N" that allowed it stays, but the block rule wins over it", or for a block for a while
// "… stays and allows it again afterwards"; empty when nothing allowed it.
[[nodiscard]] std::string allow_left_text(std::string_view program,
                                          core::model::Direction direction,
                                          std::span<const core::api::RuleView> rules, bool timed);

// The params of the look before an allow: the program's rules in that direction.
[[nodiscard]] core::api::RulesListParams program_rules_params(std::string_view program,
                                                              core::model::Direction direction);

}  // namespace kesp::ui::logic
