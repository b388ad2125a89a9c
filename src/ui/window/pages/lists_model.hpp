// The lists page's view of its state (ui/pages/lists), read by its body (views/ListsPage.qml) as
// `model`: the filter lists with their states, the notices, the malware-hash checks, the
// never-block exceptions and the add-a-list form. Row buttons act through the id or hash they were
// drawn with, so a reload meanwhile cannot turn a click onto another list.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include "ui/window/pages/page_model.hpp"
#include "ui/window/pages/variant_rows_model.hpp"

namespace kesp::ui::pages::lists {
class ListsState;
}

namespace kesp::ui::window::pages {

class ListsModel final : public PageModel {
  Q_OBJECT
  // Kesp is enabled: the writes may be sent.
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  // "Update all": kesp enabled and some list enabled.
  Q_PROPERTY(bool updateAllEnabled READ update_all_enabled NOTIFY changed)
  // Why the update buttons are off while the service makes no download; empty otherwise.
  Q_PROPERTY(QString updateTip READ update_tip NOTIFY changed)
  // No lists view yet.
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(QStringList notices READ notices NOTIFY changed)
  // Each {id, name, kind, word, tone, status, error, on, canUpdate, removable, removeLabel,
  // confirming, needsKey, selected}.
  Q_PROPERTY(QObject* rows READ rows CONSTANT)
  // The hash section: shown while a hashes view is held.
  Q_PROPERTY(bool hashShown READ hash_shown NOTIFY changed)
  Q_PROPERTY(QString hashSummary READ hash_summary NOTIFY changed)
  Q_PROPERTY(bool noMatches READ no_matches NOTIFY changed)
  // Each {sha, path, detail, allowLabel, pending, selected}.
  Q_PROPERTY(QObject* matches READ matches CONSTANT)
  // Each {sha, text}.
  Q_PROPERTY(QObject* hashExceptions READ hash_exceptions CONSTANT)
  Q_PROPERTY(int addKind READ add_kind NOTIFY changed)
  Q_PROPERTY(QString keyPage READ key_page CONSTANT)
  // The numbers of the page's inputs for KTextField.
  Q_PROPERTY(int exceptionsInput READ exceptions_input CONSTANT)
  Q_PROPERTY(int keyInput READ key_input CONSTANT)
  Q_PROPERTY(int nameInput READ name_input CONSTANT)
  Q_PROPERTY(int addressInput READ address_input CONSTANT)

 public:
  static constexpr int kTickMs = 1000;

  explicit ListsModel(ui::pages::lists::ListsState& state, QObject* parent = nullptr);

  [[nodiscard]] bool enabled() const;
  [[nodiscard]] bool update_all_enabled() const;
  [[nodiscard]] QString update_tip() const;
  [[nodiscard]] bool loading() const;
  [[nodiscard]] QStringList notices() const;
  [[nodiscard]] QObject* rows() const { return rows_; }
  [[nodiscard]] bool hash_shown() const;
  [[nodiscard]] QString hash_summary() const;
  [[nodiscard]] bool no_matches() const;
  [[nodiscard]] QObject* matches() const { return matches_; }
  [[nodiscard]] QObject* hash_exceptions() const { return hash_exceptions_; }
  [[nodiscard]] int add_kind() const;
  [[nodiscard]] static QString key_page();
  [[nodiscard]] static int exceptions_input();
  [[nodiscard]] static int key_input();
  [[nodiscard]] static int name_input();
  [[nodiscard]] static int address_input();

  Q_INVOKABLE void updateAll();
  Q_INVOKABLE void updateList(const QString& id);
  Q_INVOKABLE void switchList(const QString& id, const QString& name, bool on);
  Q_INVOKABLE void removeList(const QString& id);
  Q_INVOKABLE void saveKey(const QString& id);
  Q_INVOKABLE void saveExceptions();
  Q_INVOKABLE void setAddKind(int kind);
  Q_INVOKABLE void addList();
  Q_INVOKABLE void allowHash(const QString& sha);
  Q_INVOKABLE void disallowHash(const QString& sha);
  Q_INVOKABLE void listClicked(const QString& id);
  Q_INVOKABLE void matchClicked(const QString& sha);

 protected:
  void refresh() override;

 private:
  ui::pages::lists::ListsState& state_;
  void on_current();
  [[nodiscard]] QVariantList make_rows() const;
  [[nodiscard]] QVariantList make_matches() const;
  [[nodiscard]] QVariantList make_hash_exceptions() const;

  VariantRowsModel* rows_;             // a child
  VariantRowsModel* matches_;          // a child
  VariantRowsModel* hash_exceptions_;  // a child
  QTimer tick_;
};

}  // namespace kesp::ui::window::pages
