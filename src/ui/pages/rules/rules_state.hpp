// The rules page's state: every rule the service holds (read a thousand at a time), the page's
// filter and the rows it leaves in display order, the selected rule and its details pane's
// actions (edit, switch on or off, delete on a second click, the guard's review decisions), and
// the sort of the table. Its editor is the window's shared rule editor (ui/editors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/model/enums.hpp"
#include "ui/editors/editors.hpp"
#include "ui/logic/rule_filter.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::pages::rules {

class RulesLoad;

class RulesState {
 public:
  RulesState(host::PageHost& host, editors::Editors& editors) : host_(host), editors_(editors) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }
  [[nodiscard]] editors::Editors& editors() const { return editors_; }

  // rules.list, page by page; asked for while a load runs, once more after it.
  void load();
  // The filter of the page and the search input's text in it; the rows are made again.
  void set_rule_filter(logic::RuleFilter filter);
  void set_query(std::string text);
  // The filter replaced without making the rows again (the caller does, once, afterwards). A
  // selected rule that the rows made leave out is no longer selected.
  void replace_filter(logic::RuleFilter filter) { rule_filter_ = std::move(filter); }
  void rebuild_rows();
  // The stored sort of the table, when there is one; the rows are made again in any case.
  void apply_sort();

  // A click on a rule's row: a pending delete belongs to the rule it was armed for.
  void select(std::string id);
  // The selection set as it stands (an armed confirmation for that rule stays armed).
  void keep_selected(std::string id) { selected_rule_ = std::move(id); }

  // The pane's buttons: nothing without a selected rule.
  void edit_selected_rule();
  void toggle_rule();
  // On the second click on the same rule within 4 s.
  void delete_rule();
  // The selected rule's review only.
  void review_decide(core::model::GuardDecision decision);
  // "Accept all": the pending reviews this window shows, by id.
  void accept_all_reviews();
  // The review ids, or every pending review when `ids` is none.
  void guard_decide(std::optional<std::vector<std::string>> ids, core::model::GuardDecision d);

  [[nodiscard]] static std::string delete_key(std::string_view id) {
    return "rule-delete:" + std::string(id);
  }

  [[nodiscard]] const std::vector<core::api::RuleView>& rules() const { return rules_; }
  [[nodiscard]] bool rules_loading() const { return rules_loading_; }
  [[nodiscard]] const std::vector<std::size_t>& rule_rows() const { return rule_rows_; }
  // Grows with every rebuild of rule_rows() (the rules table starts over then).
  [[nodiscard]] std::uint64_t rule_rows_generation() const { return rule_rows_generation_; }
  [[nodiscard]] const logic::RuleFilter& rule_filter() const { return rule_filter_; }
  [[nodiscard]] const std::optional<std::string>& selected_rule() const { return selected_rule_; }
  // The selected rule's record; null without one. A rebuild of the rows that leaves it out drops
  // the selection.
  [[nodiscard]] const core::api::RuleView* selected_rule_view() const;
  // The held rule of that id; null without one.
  [[nodiscard]] const core::api::RuleView* find(std::string_view id) const;
  // The shown rows' keys in display order, and the row of a rule among them.
  [[nodiscard]] std::vector<row_menu::RowKey> row_keys() const;
  [[nodiscard]] std::optional<std::size_t> position(std::string_view id) const;

 private:
  friend class RulesLoad;
  void on_rules_loaded(bridge::CallResult<core::api::RulesListResult>& result);

  host::PageHost& host_;
  editors::Editors& editors_;
  std::vector<core::api::RuleView> rules_;
  bool rules_loading_ = false;
  bool rules_reload_pending_ = false;
  std::vector<std::size_t> rule_rows_;
  std::uint64_t rule_rows_generation_ = 0;
  // The searched texts of rules_, made again after a load or a sort.
  std::vector<std::string> rule_search_texts_;
  bool rule_search_stale_ = true;
  logic::RuleFilter rule_filter_;
  std::optional<std::string> selected_rule_;
};

}  // namespace kesp::ui::pages::rules
