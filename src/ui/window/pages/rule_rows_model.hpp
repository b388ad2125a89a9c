// The rows of the rules table: one per visible rule, in display order. Changed as a whole only
// when the visible list is rebuilt; a new selection changes the two rows concerned.
#pragma once

#include <QAbstractListModel>
#include <cstdint>
#include <optional>
#include <string>

namespace kesp::ui::pages::rules {
class RulesState;
}

namespace kesp::ui::window::pages {

class RuleRowsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role : std::uint16_t {
    NameRole = Qt::UserRole + 1,
    ProgramRole,
    EnabledRole,
    DirectionRole,
    ActionRole,
    OwnerRole,
    LearnedRole,
    ReviewRole,  // "", "to review" or "guard: off"
    SelectedRole,
  };

  RuleRowsModel(ui::pages::rules::RulesState& state, QObject* parent);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  // After a change of the page's state: every row after a rebuild, else the rows whose selection
  // changed.
  void refresh();

 private:
  // The display row of the rule with this id; none when it is not shown.
  [[nodiscard]] std::optional<int> row_of(const std::optional<std::string>& id) const;

  ui::pages::rules::RulesState& state_;
  // The rows the view was last told of: the visible list changes before the view hears of it.
  int count_;
  std::uint64_t generation_;
  std::optional<std::string> selected_;
};

}  // namespace kesp::ui::window::pages
