// The blocked page's view of its state (ui/pages/blocked), read by its body
// (views/BlockedPage.qml) as `model`: the open notifications with their box, the description with
// the table's sort, the blocked list or its notices, and the rows' actions.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <string>

#include "core/uuid/uuid.hpp"
#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::pages::blocked {
class BlockedState;
}

namespace kesp::ui::window::pages {

class NotificationRowsModel;
class BlockedRowsModel;

class BlockedModel final : public PageModel {
  Q_OBJECT
  Q_PROPERTY(QObject* notes READ notes CONSTANT)
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  // "none" (no list yet, or no open notification), "off" or "box".
  Q_PROPERTY(QString notesState READ notes_state NOTIFY changed)
  Q_PROPERTY(int noteCount READ note_count NOTIFY changed)
  Q_PROPERTY(QString notesTitle READ notes_title NOTIFY changed)
  Q_PROPERTY(QString description READ description NOTIFY changed)
  // "loading", "empty", "list" or "notice".
  Q_PROPERTY(QString listState READ list_state NOTIFY changed)
  // The sort control: "Sort: {}", the menu's entries ("Default order" first), the checked entry
  // (-1 for none), whether a sort is stored and descending.
  Q_PROPERTY(QString sortLabel READ sort_label NOTIFY changed)
  Q_PROPERTY(QStringList sortEntries READ sort_entries CONSTANT)
  Q_PROPERTY(int sortChecked READ sort_checked NOTIFY changed)
  Q_PROPERTY(bool sortStored READ sort_stored NOTIFY changed)
  Q_PROPERTY(bool sortDesc READ sort_desc NOTIFY changed)
  Q_PROPERTY(int scrollIndex READ scroll_index NOTIFY scrollRequested)
  Q_PROPERTY(int scrollList READ scroll_list NOTIFY scrollRequested)

 public:
  explicit BlockedModel(ui::pages::blocked::BlockedState& state, QObject* parent = nullptr);

  [[nodiscard]] QObject* notes() const;
  [[nodiscard]] QObject* rows() const;
  [[nodiscard]] QString notes_state() const;
  [[nodiscard]] int note_count() const;
  [[nodiscard]] QString notes_title() const;
  [[nodiscard]] QString description() const;
  [[nodiscard]] QString list_state() const;
  [[nodiscard]] QString sort_label() const;
  [[nodiscard]] static QStringList sort_entries();
  [[nodiscard]] int sort_checked() const;
  [[nodiscard]] bool sort_stored() const;
  [[nodiscard]] bool sort_desc() const;
  [[nodiscard]] int scroll_index() const { return scroll_index_; }
  // 0 the notifications, 1 the blocked list.
  [[nodiscard]] int scroll_list() const { return scroll_list_; }

  // The notification rows' buttons, by position: 0 allow, 1 block.
  Q_INVOKABLE void decide(int row, int decision);
  Q_INVOKABLE void noteClicked(int row);
  // A right press at (x, y) in the window: the row is selected and its menu opens there.
  Q_INVOKABLE void noteRightClicked(int row, double x, double y);
  // The More-actions menu of the notification at this position: [{label, enabled, separator}],
  // empty when it is gone. The program path and id are kept for runMore, so a list refresh
  // while the menu is open changes nothing.
  Q_INVOKABLE QVariantList openMore(int row);
  Q_INVOKABLE void runMore(int item);
  // The blocked rows' buttons, by the row key the row was drawn with.
  Q_INVOKABLE void allow(const QString& rowKey);
  Q_INVOKABLE void wildcard(const QString& rowKey);
  Q_INVOKABLE void blockedClicked(const QString& rowKey);
  Q_INVOKABLE void blockedRightClicked(const QString& rowKey, double x, double y);
  // An entry of the sort menu (0 the service's order) and the direction button.
  Q_INVOKABLE void chooseSort(int entry);
  Q_INVOKABLE void flipSort();

 signals:
  void scrollRequested();

 protected:
  void refresh() override;

 private:
  ui::pages::blocked::BlockedState& state_;
  NotificationRowsModel* notes_;  // a child
  BlockedRowsModel* rows_;        // a child
  std::optional<std::pair<std::string, core::uuid::Uuid>> menu_for_;
  std::uint64_t scroll_seen_ = 0;
  int scroll_index_ = -1;
  int scroll_list_ = 1;
};

}  // namespace kesp::ui::window::pages
