// The sort controls as QML sees them (`app.sorting`): per table (by its stored name) the menu
// button's label and entries, the direction button, the header cells and the caption; and the
// clicks on them. Bindings read `revision`, which grows with every change of the KespApp, so they
// ask again.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace kesp::ui::app {
class KespApp;
}

namespace kesp::ui::window {

class SortingModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  SortingModel(app::KespApp& app, QObject* parent);

  [[nodiscard]] int revision() const { return revision_; }

  // "Sort: {}".
  Q_INVOKABLE QString menuLabel(const QString& table) const;
  // Each {label, checked}, "Default order" first.
  Q_INVOKABLE QVariantList menuEntries(const QString& table) const;
  Q_INVOKABLE void choose(const QString& table, int entry);
  // {enabled, desc, tip}.
  Q_INVOKABLE QVariantMap direction(const QString& table) const;
  Q_INVOKABLE void flip(const QString& table);
  // {label, sorted}.
  Q_INVOKABLE QVariantMap header(const QString& table, const QString& key) const;
  Q_INVOKABLE void click(const QString& table, const QString& key);
  // "sorted by …", or empty.
  Q_INVOKABLE QString caption(const QString& table) const;

 signals:
  void changed();

 private:
  app::KespApp& app_;
  int revision_ = 0;
};

}  // namespace kesp::ui::window
