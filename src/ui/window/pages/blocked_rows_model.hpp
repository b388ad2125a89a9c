// The two lists of the blocked page: the open notifications and the blocked connections, one row
// per held record in the page state's order. Each starts over only when its records changed; the
// pending confirmation, the selection, the write rule and the ages change their rows in place.
#pragma once

#include <QAbstractListModel>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api/notification.hpp"
#include "core/api/rule_results.hpp"
#include "ui/row_menu/row_key.hpp"
#include "ui/window/pages/age_watch.hpp"

namespace kesp::ui::pages::blocked {
class BlockedState;
}

namespace kesp::ui::window::pages {

class NotificationRowsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role : std::uint16_t {
    NameRole = Qt::UserRole + 1,
    ProgramRole,
    ServicesRole,  // the services text; empty without services
    DetailRole,    // folder, direction and endpoint, attempts
    PublisherRole,
    HasPublisherRole,
    CanDecideRole,
    SelectedRole,
  };

  NotificationRowsModel(ui::pages::blocked::BlockedState& state, QObject* parent);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  void refresh();
  // The ages move on while the page shows.
  void set_active(bool active) { details_->set_active(active); }
  void catch_up() { details_->catch_up(); }

 private:
  [[nodiscard]] const std::vector<core::api::Notification>& items() const;
  void follow_details();

  ui::pages::blocked::BlockedState& state_;
  std::vector<core::api::Notification> shown_;
  // What the in-place roles were drawn from: the rows change only when one of these did.
  bool writable_ = false;
  std::optional<row_menu::RowKey> selected_;
  AgeWatch* details_;  // a child: the detail line, whose attempts end in their age
};

class BlockedRowsModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role : std::uint16_t {
    RowKeyRole = Qt::UserRole + 1,
    NameRole,
    ProgramRole,  // the full path; empty without a program
    HasProgramRole,
    FolderRole,
    DetailRole,  // direction, endpoint, host and pid, without the program's summary
    AgeRole,
    CountRole,  // "2×"; empty below two attempts
    WildcardRole,
    ListMarkerRole,
    LearnedRole,  // "learned · {}"; empty when not learned
    ArmedRole,
    WritableRole,
    SelectedRole,
    DecisionRole,      // "allowed by the rule "N" until 14:05"; empty when undecided
    DecisionToneRole,  // "allowed", "blocked" or empty
    AllowShownRole,
    AllowPossibleRole,
    AllowLabelRole,  // the confirm label while armed
    AllowTipRole,
  };

  BlockedRowsModel(ui::pages::blocked::BlockedState& state, QObject* parent);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

  void refresh();
  void set_active(bool active) { ages_->set_active(active); }
  void catch_up() { ages_->catch_up(); }
  // The row key of the record at this position; empty when there is none.
  [[nodiscard]] std::string key_at(int row) const;
  // The position of the row with that key; -1 without one.
  Q_INVOKABLE int rowOf(const QString& key) const;

 private:
  ui::pages::blocked::BlockedState& state_;
  std::vector<std::string> keys_;
  bool writable_ = false;
  std::optional<row_menu::RowKey> selected_;
  std::string armed_;  // the armed allow key, empty when none is armed
  std::uint64_t rules_serial_ = 0;
  std::vector<core::api::WildcardView> wildcards_;  // whose names the decisions show
  AgeWatch* ages_;                                  // a child
};

}  // namespace kesp::ui::window::pages
