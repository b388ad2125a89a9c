// One of the window's text inputs as a QML text field sees it: the text both ways, the
// placeholder, Enter, and where the focus went.
#pragma once

#include <QObject>
#include <QString>

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window {

class InputModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
  Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
  Q_PROPERTY(int index READ index CONSTANT)

 public:
  InputModel(app::KespApp& app, app::KespApp::Input which, QObject* parent);

  [[nodiscard]] QString text() const;
  [[nodiscard]] QString placeholder() const;
  [[nodiscard]] int index() const { return static_cast<int>(which_); }

  Q_INVOKABLE void setText(const QString& text);
  Q_INVOKABLE void confirm();
  // The field took the keyboard focus.
  Q_INVOKABLE void focused();

 signals:
  void textChanged();

 private:
  app::KespApp& app_;
  app::KespApp::Input which_;
};

}  // namespace kesp::ui::window
