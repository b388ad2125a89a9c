#include "ui/window/input_model.hpp"

#include "ui/page_host/text_input.hpp"

namespace kesp::ui::window {

InputModel::InputModel(app::KespApp& app, app::KespApp::Input which, QObject* parent)
    : QObject(parent), app_(app), which_(which) {
  connect(&app_.input(which_), &app::TextInput::changed, this, &InputModel::textChanged);
}

QString InputModel::text() const { return QString::fromStdString(app_.input(which_).text()); }

QString InputModel::placeholder() const {
  return QString::fromStdString(app_.input(which_).placeholder());
}

void InputModel::setText(const QString& text) {
  app_.set_input_text(app_.input(which_), text.toStdString());
}

void InputModel::confirm() { app_.input(which_).confirm(); }

void InputModel::focused() { app_.keyboard().note_focus(app::KespApp::Focus::on(which_)); }

}  // namespace kesp::ui::window
