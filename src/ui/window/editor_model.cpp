#include "ui/window/editor_model.hpp"

#include "ui/app/kesp_app.hpp"
#include "ui/logic/rule_texts.hpp"

namespace kesp::ui::window {

namespace model = core::model;

EditorModel::EditorModel(app::KespApp& app, QObject* parent) : QObject(parent), app_(app) {
  connect(&app_, &app::KespApp::changed, this, &EditorModel::changed);
}

bool EditorModel::open() const { return app_.rule_editor().has_value(); }

QString EditorModel::title() const {
  return open() ? QString::fromStdString(app_.rule_editor()->title) : QString();
}

QString EditorModel::save_label() const {
  if (!open()) return {};
  if (app_.rule_editor()->saving) return QStringLiteral("Saving…");
  return app_.rule_editor()->target ? QStringLiteral("Save") : QStringLiteral("Create rule");
}

bool EditorModel::save_enabled() const { return app_.editor_save_enabled(); }

int EditorModel::direction() const {
  return open() && app_.rule_editor()->direction == model::Direction::In ? 0 : 1;
}

int EditorModel::action() const {
  return open() && app_.rule_editor()->action == model::Action::Block ? 1 : 0;
}

QString EditorModel::error_field() const {
  if (!open() || !app_.rule_editor()->error) return {};
  const auto& e = *app_.rule_editor()->error;
  return logic::rule_form_field(e.field) ? QString::fromStdString(e.field) : QString();
}

QString EditorModel::error_message() const {
  if (!open() || !app_.rule_editor()->error) return {};
  return QString::fromStdString(app_.rule_editor()->error->message);
}

QString EditorModel::form_error() const {
  if (!open() || !app_.rule_editor()->error) return {};
  const auto& e = *app_.rule_editor()->error;
  return logic::rule_form_field(e.field) ? QString() : QString::fromStdString(e.message);
}

int EditorModel::opening() const {
  return open() ? static_cast<int>(app_.rule_editor()->opening & 0x7fffffff) : 0;
}

QVariantMap EditorModel::size(int viewport_width, int viewport_height) const {
  const auto s =
      logic::editor_dialog_size(viewport_width, viewport_height, logic::kRuleEditorWidth);
  return {{"width", s.width}, {"maxHeight", s.max_height}};
}

void EditorModel::save() {
  if (app_.editor_save_enabled()) app_.save_rule();
}

void EditorModel::cancel() { app_.close_editor(); }

void EditorModel::setDirection(int direction) {
  app_.set_rule_editor_direction(direction == 0 ? model::Direction::In : model::Direction::Out);
}

void EditorModel::setAction(int action) {
  app_.set_rule_editor_action(action == 1 ? model::Action::Block : model::Action::Allow);
}

void EditorModel::focusElsewhere() { app_.note_focus(app::KespApp::Focus{}); }

}  // namespace kesp::ui::window
