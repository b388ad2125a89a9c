// The settings page's view of its state (ui/pages/settings), read by its body
// (views/SettingsPage.qml) as `model`: the four lookup templates with their errors, where they are
// stored, and the notification exceptions with their buttons.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

#include "ui/window/pages/page_model.hpp"
#include "ui/window/pages/variant_rows_model.hpp"

namespace kesp::ui::pages::settings {
class SettingsState;
}

namespace kesp::ui::window::pages {

class SettingsModel final : public PageModel {
  Q_OBJECT
  // "Check an IP address" ... "Read about a port", and the numbers of their inputs.
  Q_PROPERTY(QStringList lookupLabels READ lookup_labels CONSTANT)
  Q_PROPERTY(QVariantList lookupInputs READ lookup_inputs CONSTANT)
  // One per template: its error from the last save, or empty.
  Q_PROPERTY(QStringList lookupErrors READ lookup_errors NOTIFY changed)
  Q_PROPERTY(QString fileHint READ file_hint NOTIFY changed)
  Q_PROPERTY(int exceptionInput READ exception_input CONSTANT)
  // Each {text}.
  Q_PROPERTY(QObject* exceptions READ exceptions CONSTANT)
  Q_PROPERTY(bool noExceptions READ no_exceptions NOTIFY changed)
  // "Add" and the remove buttons.
  Q_PROPERTY(bool addEnabled READ add_enabled NOTIFY changed)
  Q_PROPERTY(bool removeEnabled READ remove_enabled NOTIFY changed)

 public:
  explicit SettingsModel(ui::pages::settings::SettingsState& state, QObject* parent = nullptr);

  [[nodiscard]] static QStringList lookup_labels();
  [[nodiscard]] static QVariantList lookup_inputs();
  [[nodiscard]] QStringList lookup_errors() const;
  [[nodiscard]] static QString file_hint();
  [[nodiscard]] static int exception_input();
  [[nodiscard]] QObject* exceptions() const { return exceptions_; }
  [[nodiscard]] bool no_exceptions() const;
  [[nodiscard]] bool add_enabled() const;
  [[nodiscard]] bool remove_enabled() const;

  Q_INVOKABLE void save();
  Q_INVOKABLE void reset();
  Q_INVOKABLE void addException();
  Q_INVOKABLE void removeException(const QString& entry);

 protected:
  void refresh() override;

 private:
  void on_current();
  ui::pages::settings::SettingsState& state_;
  VariantRowsModel* exceptions_;  // a child
};

}  // namespace kesp::ui::window::pages
