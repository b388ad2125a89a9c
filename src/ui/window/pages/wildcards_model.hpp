// The wildcards page's view of its state (ui/pages/wildcards), read by its body
// (views/WildcardsPage.qml) as `model`: the rows in the service's order and the buttons' states.
// Each row carries its wildcard's id, and the row buttons act through it, so a list reloaded
// meanwhile cannot turn a click onto another wildcard.
#pragma once

#include <QString>
#include <QVariantList>

#include "ui/window/pages/page_model.hpp"
#include "ui/window/pages/variant_rows_model.hpp"

namespace kesp::ui::pages::wildcards {
class WildcardsState;
}

namespace kesp::ui::window::pages {

class WildcardsModel final : public PageModel {
  Q_OBJECT
  // Kesp is enabled: the writes may be sent.
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  // "New wildcard" and every "Edit": also not while the wildcard editor is open.
  Q_PROPERTY(bool editEnabled READ edit_enabled NOTIFY changed)
  // Each {id, name, words, priority, derived, broad, disabled, pattern, toggleLabel, deleteLabel,
  // armed, selected}.
  Q_PROPERTY(QObject* rows READ rows CONSTANT)

 public:
  explicit WildcardsModel(ui::pages::wildcards::WildcardsState& state, QObject* parent = nullptr);

  [[nodiscard]] bool enabled() const;
  [[nodiscard]] bool edit_enabled() const;
  [[nodiscard]] QObject* rows() const;

  Q_INVOKABLE void newWildcard();
  Q_INVOKABLE void edit(const QString& id);
  Q_INVOKABLE void toggle(const QString& id);
  Q_INVOKABLE void remove(const QString& id);
  Q_INVOKABLE void rowClicked(const QString& id);

 protected:
  void refresh() override;

 private:
  [[nodiscard]] QVariantList make_rows() const;
  ui::pages::wildcards::WildcardsState& state_;
  VariantRowsModel* rows_;  // a child
};

}  // namespace kesp::ui::window::pages
