/*
 * Pins which rules a filter lets through, that matches come back as positions in list order, and
 * what an empty list tells the user. Two of the three tests are tables: a row carries a filter and
 * the expected outcome, and in the first table also a change to one shared base rule, so that a
 * row differs from the base only in what it tests. The checks in the loops are EXPECT, so a
 * failing row prints its label or expected text and the later rows still run.
 */
#include "ui/logic/rule_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui::logic {
namespace {

namespace api = core::api;
namespace model = core::model;
using F = RuleFilter;

// The name and the remote ports both hold "443", and both names hold "tcp", so a case about one
// searched field has to overwrite the others first.
api::RuleView rule() {
  api::RuleView r;
  r.id = "foreign:0000000000000001";
  r.name = "Allow TCP 443";
  r.firewall_name = "kesp-allow-tcp";
  r.owner = model::Owner::Kesp;
  r.direction = model::Direction::Out;
  r.action = model::Action::Allow;
  r.protocol = model::Protocol::tcp();
  r.remote_ports = "80,443";
  return r;
}

TEST(RuleFilter, EachFilterAndTheQuery) {
  struct Case {
    const char* what;
    std::function<void(api::RuleView&)> change;
    F filter;
    bool shown;
  };
  // Starts from the default filter and lets the row change only the settings it is about.
  auto with = [](auto set) {
    F f;
    set(f);
    return f;
  };
  const std::vector<Case> cases = {
      {"no filter", [](auto&) {}, F{}, true},
      {"kesp takes kesp-test", [](auto& r) { r.owner = model::Owner::KespTest; },
       with([](F& f) { f.owner = F::Owner::Kesp; }), true},
      {"kesp drops foreign", [](auto& r) { r.owner = model::Owner::Foreign; },
       with([](F& f) { f.owner = F::Owner::Kesp; }), false},
      {"foreign only", [](auto&) {}, with([](F& f) { f.owner = F::Owner::Foreign; }), false},
      {"direction in", [](auto&) {}, with([](F& f) { f.direction = F::Direction::In; }), false},
      {"action block", [](auto&) {}, with([](F& f) { f.action = F::Action::Block; }), false},
      {"action allow", [](auto&) {}, with([](F& f) { f.action = F::Action::Allow; }), true},
      {"learned only, manual", [](auto& r) { r.origin = model::Origin::Manual; },
       with([](F& f) { f.learned_only = true; }), false},
      {"learned only, learned", [](auto& r) { r.origin = model::Origin::Learning; },
       with([](F& f) { f.learned_only = true; }), true},
      {"review only, disabled review",
       [](auto& r) {
         // A review is present here but not pending, so having a review is not enough for
         // review_only.
         r.review = api::RuleReview{"review:1", model::ReviewState::Disabled};
       },
       with([](F& f) { f.review_only = true; }), false},
      {"review only, pending review",
       [](auto& r) {
         r.review = api::RuleReview{"review:1", model::ReviewState::Pending};
       },
       with([](F& f) { f.review_only = true; }), true},
      {"trimmed, lower-cased query", [](auto&) {}, with([](F& f) { f.query = "  TCP "; }), true},
      {"the protocol is not searched",
       [](auto& r) {
         // Both names contain "tcp" in the base rule. Once they are replaced, only the protocol
         // still says tcp, and the query must miss.
         r.name = "web";
         r.firewall_name = "x";
       },
       with([](F& f) { f.query = "tcp"; }), false},
      {"remote ports", [](auto&) {}, with([](F& f) { f.query = "443"; }), true},
      {"local ports",
       [](auto& r) {
         // The base name and remote ports would match "443" by themselves, so they are overwritten
         // to leave local_ports as the only source of the match.
         r.name = "x";
         r.remote_ports = "";
         r.local_ports = "443";
       },
       with([](F& f) { f.query = "443"; }), true},
      {"no program or service", [](auto& r) { r.name = "x"; }, with([](F& f) { f.query = "c:\\"; }),
       false},
      {"the program", [](auto& r) { r.program = "C:\\Tools\\Ä.exe"; },
       with([](F& f) { f.query = "tools\\ä"; }), true},
      {"the id is not searched", [](auto&) {}, with([](F& f) { f.query = "foreign:"; }), false},
  };
  for (const Case& c : cases) {
    // A fresh base rule for each row keeps one row's change out of the next.
    api::RuleView r = rule();
    c.change(r);
    EXPECT_EQ(rule_matches_filter(r, c.filter), c.shown) << c.what;
  }
}

TEST(RuleFilter, MatchingRulesKeepTheListOrder) {
  std::vector<api::RuleView> rules(4, rule());
  // The base rule goes out, so turning entries 1 and 3 leaves 0 and 2 as the ones to skip.
  rules[1].direction = model::Direction::In;
  rules[3].direction = model::Direction::In;
  F in;
  in.direction = F::Direction::In;
  EXPECT_EQ(matching_rules(rules, in), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(matching_rules(rules, F{}).size(), 4u);
}

TEST(RuleFilter, AnEmptyListSaysWhy) {
  const auto with = [](auto change) {
    F f;
    change(f);
    return f;
  };
  struct Case {
    F filter;
    // The count before filtering: 0 gives "No rules yet." even when a query is set.
    std::size_t total;
    std::string said;
  };
  const std::vector<Case> cases = {
      {F{}, 0, "No rules yet."},
      {with([](F& f) { f.query = "zz"; }), 0, "No rules yet."},
      {with([](F& f) { f.review_only = true; }), 4, "No rule is waiting for review."},
      {with([](F& f) { f.query = "  zoom "; }), 4, "No rule matches \"zoom\"."},
      {with([](F& f) {
         f.query = "zoom";
         f.action = F::Action::Block;
       }),
       4, "No rule matches \"zoom\" with these filters."},
      {with([](F& f) {
         // The review filter changes the subject of the sentence and does not count as "these
         // filters"; compare the Block row above, which adds them.
         f.query = "zoom";
         f.review_only = true;
       }),
       4, "No rule waiting for review matches \"zoom\"."},
      {with([](F& f) { f.owner = F::Owner::Foreign; }), 4, "No rule matches these filters."},
      {with([](F& f) {
         // A second filter beside the review one brings "these filters" back.
         f.learned_only = true;
         f.review_only = true;
       }),
       4, "No rule waiting for review matches these filters."},
      {with([](F& f) { f.query = "a\nb"; }), 4, "No rule matches \"a\\nb\"."},
  };
  for (const Case& c : cases) EXPECT_EQ(empty_rules_text(c.filter, c.total), c.said) << c.said;
}

}  // namespace
}  // namespace kesp::ui::logic
