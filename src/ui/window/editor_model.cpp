/*
 * Translates the app's editor state into the values the dialog binds to, and hands the dialog's
 * choices back to the app. It keeps no copy: each getter reads the editors afresh, and every
 * change of the app is passed on so that QML reads them again. Both kinds of editor share the
 * getters, with the rule editor taking precedence. The getters therefore ask wildcard() first and
 * open() second, and only then touch the rule editor, because either editor may be absent.
 */
#include "ui/window/editor_model.hpp"

#include "core/text/format.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/preview_text.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/logic/rule_texts.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window {

namespace model = core::model;

namespace {

// The fields of the wildcard form that show an error under them.
bool wildcard_form_field(std::string_view field) {
  // An error on another field is not lost: form_error() picks it up, except for "confirm_broad",
  // which broad_error() shows for the check box.
  return field == "name" || field == "pattern" || field == "priority" || field == "description";
}

}  // namespace

EditorModel::EditorModel(app::KespApp& app, QObject* parent) : QObject(parent), app_(app) {
  // Signal to signal, as there is nothing here to refresh first. The app is held by reference and
  // has to outlive this object.
  connect(&app_, &app::KespApp::changed, this, &EditorModel::changed);
}

bool EditorModel::open() const {
  return app_.editors().rule_editor().has_value() || app_.editors().wildcard_editor().has_value();
}

// False as soon as a rule editor exists, even beside a wildcard editor. Hence open() without
// wildcard() means that the rule editor is set, which the dereferences in the other getters rely
// on.
bool EditorModel::wildcard() const {
  return !app_.editors().rule_editor() && app_.editors().wildcard_editor().has_value();
}

QString EditorModel::title() const {
  if (app_.editors().rule_editor()) return q(app_.editors().rule_editor()->title);
  if (app_.editors().wildcard_editor()) return q(app_.editors().wildcard_editor()->title);
  return {};
}

QString EditorModel::save_label() const {
  if (wildcard())
    return app_.editors().wildcard_editor()->saving ? QStringLiteral("Saving…")
                                                    : QStringLiteral("Save");
  // Past this line the rule editor is certain to exist, so the two reads below need no check of
  // their own.
  if (!open()) return {};
  if (app_.editors().rule_editor()->saving) return QStringLiteral("Saving…");
  return app_.editors().rule_editor()->target ? QStringLiteral("Save")
                                              : QStringLiteral("Create rule");
}

bool EditorModel::save_enabled() const { return app_.editors().editor_save_enabled(); }

int EditorModel::direction() const {
  if (wildcard())
    return app_.editors().wildcard_editor()->direction == model::Direction::In ? 0 : 1;
  // The condition groups as (open and In), so a closed editor reports 1, Out.
  return open() && app_.editors().rule_editor()->direction == model::Direction::In ? 0 : 1;
}

int EditorModel::action() const {
  if (wildcard()) return app_.editors().wildcard_editor()->action == model::Action::Block ? 1 : 0;
  // Here a closed editor reports 0, Allow.
  return open() && app_.editors().rule_editor()->action == model::Action::Block ? 1 : 0;
}

// The pointer leads into the editor's own state, so callers use it at once and do not keep it past
// a change.
const std::vector<logic::FieldError>* EditorModel::errors() const {
  if (wildcard()) return &app_.editors().wildcard_editor()->errors;
  if (!open()) return nullptr;
  return &app_.editors().rule_editor()->errors;
}

bool EditorModel::form_field(std::string_view field) const {
  return wildcard() ? wildcard_form_field(field) : logic::rule_form_field(field);
}

// Inserting under a key that is already there replaces its message, so of two errors on one field
// the later one is shown. The preview's finding on the pattern is added last and only where no
// save error holds that key.
QVariantMap EditorModel::field_errors() const {
  QVariantMap out;
  if (const auto* all = errors())
    for (const auto& e : *all)
      if (form_field(e.field)) out.insert(q(e.field), q(e.message));
  // While typing, what the preview found wrong with the pattern, unless a save said more.
  if (wildcard() && !out.contains(QStringLiteral("pattern")))
    if (const auto& found = app_.editors().wildcard_editor()->pattern_error)
      out.insert(QStringLiteral("pattern"), q(*found));
  return out;
}

// Shows the first error that has no field to stand under; further ones stay hidden until it is
// gone. "confirm_broad" is skipped because it belongs to the check box.
QString EditorModel::form_error() const {
  if (const auto* all = errors())
    for (const auto& e : *all)
      if (!form_field(e.field) && e.field != "confirm_broad") return q(e.message);
  return {};
}

// Keeps the low 31 bits so that the number never turns negative as an int: 0x80000001 becomes 1.
// With no editor open it is 0.
int EditorModel::opening() const {
  if (wildcard()) return static_cast<int>(app_.editors().wildcard_editor()->opening & 0x7fffffff);
  return open() ? static_cast<int>(app_.editors().rule_editor()->opening & 0x7fffffff) : 0;
}

bool EditorModel::wildcard_enabled() const {
  return wildcard() && app_.editors().wildcard_editor()->enabled;
}

bool EditorModel::broad_shown() const { return wildcard() && app_.editors().broad_box_shown(); }

bool EditorModel::broad_checked() const {
  return wildcard() && app_.editors().wildcard_editor()->broad_confirmed;
}

QString EditorModel::broad_label() const {
  if (!wildcard()) return {};
  return q(logic::broad_box_label(app_.editors().wildcard_editor()->preview));
}

QString EditorModel::broad_error() const {
  if (!wildcard()) return {};
  for (const auto& e : app_.editors().wildcard_editor()->errors)
    if (e.field == "confirm_broad") return q(e.message);
  return {};
}

// An error outranks a preview that is still held, so an old list is not shown beside a newer
// failure.
QString EditorModel::preview_state() const {
  if (!wildcard()) return QStringLiteral("hint");
  const auto& w = *app_.editors().wildcard_editor();
  if (w.preview_error) return QStringLiteral("error");
  return w.preview ? QStringLiteral("list") : QStringLiteral("hint");
}

// A pattern error changes the hint, since asking for a pattern would mislead someone who has
// already typed one.
QString EditorModel::preview_hint() const {
  if (wildcard() && app_.editors().wildcard_editor()->pattern_error)
    return QStringLiteral("Nothing to preview until the pattern is mended.");
  return QStringLiteral("Type a pattern to see the matching programs.");
}

QString EditorModel::preview_error() const {
  if (!wildcard() || !app_.editors().wildcard_editor()->preview_error) return {};
  return q(*app_.editors().wildcard_editor()->preview_error);
}

QString EditorModel::preview_count() const {
  if (!wildcard() || !app_.editors().wildcard_editor()->preview) return {};
  return q(logic::preview_count_text(*app_.editors().wildcard_editor()->preview));
}

QString EditorModel::preview_base() const {
  if (!wildcard() || !app_.editors().wildcard_editor()->preview) return {};
  return q(core::text::format("base {}", app_.editors().wildcard_editor()->preview->base));
}

// The order of the tests matters: the editor must exist before its preview is looked at, and the
// preview before its flag. The other preview getters guard themselves the same way.
bool EditorModel::preview_broad() const {
  return wildcard() && app_.editors().wildcard_editor()->preview &&
         app_.editors().wildcard_editor()->preview->broad;
}

QStringList EditorModel::preview_matches() const {
  QStringList out;
  if (!wildcard() || !app_.editors().wildcard_editor()->preview) return out;
  for (const auto& m : app_.editors().wildcard_editor()->preview->matches) out.push_back(q(m));
  return out;
}

bool EditorModel::preview_truncated() const {
  return wildcard() && app_.editors().wildcard_editor()->preview &&
         app_.editors().wildcard_editor()->preview->truncated;
}

// The two editors differ only in the width handed to the size calculation; the viewport is treated
// alike for both.
QVariantMap EditorModel::size(int viewport_width, int viewport_height) const {
  const auto s =
      logic::editor_dialog_size(viewport_width, viewport_height,
                                wildcard() ? logic::kWildcardEditorWidth : logic::kRuleEditorWidth);
  return {{"width", s.width}, {"maxHeight", s.max_height}};
}

void EditorModel::save() {
  // Asked again here because QML can call save() by other ways than the button, whose disabled
  // state would not stop those.
  if (!app_.editors().editor_save_enabled()) return;
  if (wildcard()) {
    app_.editors().save_wildcard();
  } else {
    app_.editors().save_rule();
  }
}

void EditorModel::cancel() { app_.editors().close_editor(); }

void EditorModel::setDirection(int direction) {
  // Any value but 0 counts as Out, matching the numbers direction() gives.
  const auto d = direction == 0 ? model::Direction::In : model::Direction::Out;
  if (wildcard()) {
    app_.editors().set_wildcard_editor_direction(d);
  } else {
    app_.editors().set_rule_editor_direction(d);
  }
}

void EditorModel::setAction(int action) {
  // Any value but 1 counts as Allow, so an unexpected number does not turn into Block.
  const auto a = action == 1 ? model::Action::Block : model::Action::Allow;
  if (wildcard()) {
    app_.editors().set_wildcard_editor_action(a);
  } else {
    app_.editors().set_rule_editor_action(a);
  }
}

void EditorModel::setWildcardEnabled(bool checked) {
  app_.editors().on_wildcard_enabled_clicked(checked);
}

void EditorModel::setBroad(bool checked) { app_.editors().on_broad_confirm_clicked(checked); }

void EditorModel::focusElsewhere() { app_.keyboard().note_focus(app::KespApp::Focus{}); }

}  // namespace kesp::ui::window
