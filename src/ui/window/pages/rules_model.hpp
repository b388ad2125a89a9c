// The rules page's view of its state (ui/pages/rules), read by its body (views/RulesPage.qml) as
// `model`: the filter bar, the rows (a list model), the count and the details pane of the selected
// rule.
#pragma once

#include <QString>
#include <QVariantList>

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::pages::rules {
class RulesState;
}

namespace kesp::ui::window::pages {

class RuleRowsModel;

class RulesModel final : public PageModel {
  Q_OBJECT
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  Q_PROPERTY(QString countText READ count_text NOTIFY changed)
  // What the list says while it shows no row (empty while it shows some, or loads).
  Q_PROPERTY(QString emptyText READ empty_text NOTIFY changed)
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(bool newRuleEnabled READ new_rule_enabled NOTIFY changed)
  // The filter: owner 0 All, 1 kesp, 2 Foreign; direction 0 In, 1 Out, 2 Any; action 0 Allow,
  // 1 Block, 2 Any.
  Q_PROPERTY(int owner READ owner NOTIFY changed)
  Q_PROPERTY(int direction READ direction NOTIFY changed)
  Q_PROPERTY(int action READ action NOTIFY changed)
  Q_PROPERTY(bool learnedOnly READ learned_only NOTIFY changed)
  Q_PROPERTY(bool reviewOnly READ review_only NOTIFY changed)
  Q_PROPERTY(QString reviewLabel READ review_label NOTIFY changed)
  Q_PROPERTY(bool acceptAllShown READ accept_all_shown NOTIFY changed)
  // The details pane: shown only with a selected rule that is in the list.
  Q_PROPERTY(bool hasDetails READ has_details NOTIFY changed)
  Q_PROPERTY(QString detailName READ detail_name NOTIFY changed)
  // "pending", "disabled" (a review), "derived", "foreign" or "own".
  Q_PROPERTY(QString detailKind READ detail_kind NOTIFY changed)
  Q_PROPERTY(QString detailNote READ detail_note NOTIFY changed)
  // Each {caption, value}, in the pane's order; "words" true where the value breaks only
  // between words, "path" true where it breaks only after its separators.
  Q_PROPERTY(QVariantList detailRows READ detail_rows NOTIFY changed)
  Q_PROPERTY(QString toggleLabel READ toggle_label NOTIFY changed)
  Q_PROPERTY(QString deleteLabel READ delete_label NOTIFY changed)
  // The last request to bring a row into view, and its serial.
  Q_PROPERTY(int scrollIndex READ scroll_index NOTIFY scrollRequested)
  Q_PROPERTY(int scrollSerial READ scroll_serial NOTIFY scrollRequested)

 public:
  explicit RulesModel(ui::pages::rules::RulesState& state, QObject* parent = nullptr);

  [[nodiscard]] QObject* rows() const;
  [[nodiscard]] QString count_text() const;
  [[nodiscard]] QString empty_text() const;
  [[nodiscard]] bool enabled() const;
  [[nodiscard]] bool new_rule_enabled() const;
  [[nodiscard]] int owner() const;
  [[nodiscard]] int direction() const;
  [[nodiscard]] int action() const;
  [[nodiscard]] bool learned_only() const;
  [[nodiscard]] bool review_only() const;
  [[nodiscard]] QString review_label() const;
  [[nodiscard]] bool accept_all_shown() const;
  [[nodiscard]] bool has_details() const;
  [[nodiscard]] QString detail_name() const;
  [[nodiscard]] QString detail_kind() const;
  [[nodiscard]] QString detail_note() const;
  [[nodiscard]] QVariantList detail_rows() const;
  [[nodiscard]] QString toggle_label() const;
  [[nodiscard]] QString delete_label() const;
  [[nodiscard]] int scroll_index() const { return scroll_index_; }
  [[nodiscard]] int scroll_serial() const { return scroll_serial_; }

  Q_INVOKABLE void setOwner(int owner);
  Q_INVOKABLE void setDirection(int direction);
  Q_INVOKABLE void setAction(int action);
  Q_INVOKABLE void toggleLearned();
  Q_INVOKABLE void toggleReview();
  Q_INVOKABLE void acceptAll();
  Q_INVOKABLE void newRule();
  // A left or right click on the row at this display position; nothing when it is gone.
  Q_INVOKABLE void rowClicked(int row);
  // A right click on that row at (x, y) in the window: selects it and opens its menu there.
  Q_INVOKABLE void rowRightClicked(int row, double x, double y);
  Q_INVOKABLE void editRule();
  Q_INVOKABLE void toggleRule();
  Q_INVOKABLE void deleteRule();
  // 0 accept, 1 disable, 2 enable.
  Q_INVOKABLE void review(int decision);

 signals:
  void scrollRequested();

 protected:
  void refresh() override;

 private:
  ui::pages::rules::RulesState& state_;
  RuleRowsModel* rows_;  // a child
  std::uint64_t scroll_seen_ = 0;
  int scroll_index_ = -1;
  int scroll_serial_ = 0;
};

}  // namespace kesp::ui::window::pages
