/*
 * Shows the visible rules as a list without holding a copy: a row number leads through the state's
 * list of visible positions into the full rule list. Only the count, generation and selection the
 * view last heard of are kept. refresh() compares them with the state and reports the difference,
 * so it has to run after a change of the state.
 */
#include "ui/window/pages/rule_rows_model.hpp"

#include <algorithm>

#include "ui/logic/record_text.hpp"
#include "ui/logic/rule_texts.hpp"
#include "ui/logic/wire_words.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

RuleRowsModel::RuleRowsModel(ui::pages::rules::RulesState& state, QObject* parent)
    : QAbstractListModel(parent),
      state_(state),
      count_(static_cast<int>(state.rule_rows().size())),
      generation_(state.rule_rows_generation()),
      selected_(state.selected_rule()) {}

// The list is flat, so an item has no rows below it. For the list itself count_ answers, not the
// state's size, because Qt expects the count to change only between a begin and an end call.
int RuleRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count_;
}

QVariant RuleRowsModel::data(const QModelIndex& index, int role) const {
  const auto& rows = state_.rule_rows();
  const auto& rules = state_.rules();
  // The state can already hold fewer rows than the view was told of; until refresh() runs, such a
  // row yields an empty value.
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows.size())
    return {};
  const std::size_t at = rows[static_cast<std::size_t>(index.row())];
  if (at >= rules.size()) return {};
  const core::api::RuleView& rule = rules[at];
  switch (role) {
    case NameRole:
      return q(rule.name);
    case ProgramRole:
      // Whole: the row cuts it to its width, keeping the file name.
      return q(logic::rule_program_text(rule));
    case EnabledRole:
      return rule.enabled;
    case DirectionRole:
      return q(logic::direction_label(rule.direction));
    case ActionRole:
      return q(logic::action_label(rule.action));
    case OwnerRole:
      return q(logic::owner_text(rule.owner));
    case LearnedRole:
      return rule.origin == core::model::Origin::Learning;
    case ReviewRole:
      // Without a review the role is an empty string; a review in any state but Disabled reads as
      // still to do.
      if (!rule.review) return QString();
      return rule.review->state == core::model::ReviewState::Disabled ? QStringLiteral("guard: off")
                                                                      : QStringLiteral("to review");
    case SelectedRole:
      return state_.selected_rule() && *state_.selected_rule() == rule.id;
    default:
      return {};
  }
}

QHash<int, QByteArray> RuleRowsModel::roleNames() const {
  return {{NameRole, "name"},           {ProgramRole, "program"}, {EnabledRole, "ruleEnabled"},
          {DirectionRole, "direction"}, {ActionRole, "action"},   {OwnerRole, "owner"},
          {LearnedRole, "learned"},     {ReviewRole, "review"},   {SelectedRole, "selected"}};
}

// Searches the visible rows only, so a rule hidden by the filter has no row even though it exists.
std::optional<int> RuleRowsModel::row_of(const std::optional<std::string>& id) const {
  if (!id) return std::nullopt;
  const auto& rows = state_.rule_rows();
  const auto& rules = state_.rules();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i] < rules.size() && rules[rows[i]].id == *id) return static_cast<int>(i);
  return std::nullopt;
}

void RuleRowsModel::refresh() {
  if (state_.rule_rows_generation() != generation_) {
    // Rows dropped or added at the end and the rest changed in place, not a reset: the view
    // keeps its delegates and its place, where a reset would make every delegate anew (the
    // larger part of a search keystroke) and scroll back to the top.
    generation_ = state_.rule_rows_generation();
    selected_ = state_.selected_rule();
    const int now = static_cast<int>(state_.rule_rows().size());
    // Going from 10 rows to 7 removes rows 7 to 9 and reports 0 to 6 as changed; going from 7 to
    // 10 inserts 7 to 9 and reports the same 0 to 6.
    const int kept = std::min(now, count_);
    if (now < count_) {
      beginRemoveRows({}, now, count_ - 1);
      count_ = now;
      endRemoveRows();
    } else if (now > count_) {
      beginInsertRows({}, count_, now - 1);
      count_ = now;
      endInsertRows();
    }
    // Naming no roles makes the view read all of them again, the selection included, so the
    // comparison below can be skipped.
    if (kept > 0) emit dataChanged(index(0), index(kept - 1));
    return;
  }
  if (state_.selected_rule() == selected_) return;
  // The old selection is looked up in the present rows before it is overwritten; either lookup may
  // find nothing, as when a selection is first made or cleared.
  const auto before = row_of(selected_);
  selected_ = state_.selected_rule();
  const auto after = row_of(selected_);
  for (const auto& row : {before, after}) {
    if (!row) continue;
    const QModelIndex at = index(*row);
    emit dataChanged(at, at, {SelectedRole});
  }
}

}  // namespace kesp::ui::window::pages
