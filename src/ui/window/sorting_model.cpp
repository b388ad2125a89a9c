/*
 * Answers QML's questions about how a table is sorted and passes the user's sort actions on to the
 * KespApp. The readers look at the app's current settings on each call, and nothing is kept here
 * but a revision counter. An action goes to the app, whose change signal raises the counter and is
 * sent on, so that bindings ask again. A table name that does not parse gives an empty result, or
 * makes the action do nothing.
 */
#include "ui/window/sorting_model.hpp"

#include <optional>

#include "ui/app/kesp_app.hpp"
#include "ui/logic/sort_controls.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window {

namespace {

std::optional<sorting::SortTable> table_of(const QString& name) {
  return sorting::SortTable::parse(name.toStdString());
}

}  // namespace

SortingModel::SortingModel(app::KespApp& app, QObject* parent) : QObject(parent), app_(app) {
  connect(&app_, &app::KespApp::changed, this, [this] {
    // The counter grows before the signal goes out, because a binding that reads it again while
    // the signal runs must see the new number.
    ++revision_;
    emit changed();
  });
}

QString SortingModel::menuLabel(const QString& table) const {
  const auto t = table_of(table);
  return t ? q(logic::sort_menu_label(app_.ui_settings().sort, *t)) : QString();
}

QVariantList SortingModel::menuEntries(const QString& table) const {
  QVariantList out;
  const auto t = table_of(table);
  if (!t) return out;
  for (const auto& e : logic::sort_menu(app_.ui_settings().sort, *t))
    out.push_back(QVariantMap{{"label", q(e.label)}, {"checked", e.checked}});
  return out;
}

void SortingModel::choose(const QString& table, int entry) {
  const auto t = table_of(table);
  // A negative entry is stopped before the cast, which would turn -1 into the largest size_t.
  if (t && entry >= 0) app_.choose_sort(*t, static_cast<std::size_t>(entry));
}

QVariantMap SortingModel::direction(const QString& table) const {
  const auto t = table_of(table);
  if (!t) return {};
  const auto d = logic::sort_direction(app_.ui_settings().sort, *t);
  return {{"enabled", d.enabled}, {"desc", d.desc}, {"tip", q(d.tooltip)}};
}

void SortingModel::flip(const QString& table) {
  if (const auto t = table_of(table)) app_.flip_sort(*t);
}

QVariantMap SortingModel::header(const QString& table, const QString& key) const {
  const auto t = table_of(table);
  if (!t) return {};
  const auto cell = logic::sort_header(app_.ui_settings().sort, *t, key.toStdString());
  return {{"label", q(cell.label)}, {"sorted", cell.sorted}};
}

void SortingModel::click(const QString& table, const QString& key) {
  if (const auto t = table_of(table)) app_.on_sort_click(*t, key.toStdString());
}

QString SortingModel::caption(const QString& table) const {
  const auto t = table_of(table);
  if (!t) return {};
  const auto c = logic::sort_caption(app_.ui_settings().sort, *t);
  return c ? q(*c) : QString();
}

}  // namespace kesp::ui::window
