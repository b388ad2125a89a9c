/*
 * Connects the settings page to its state: getters read the state when asked, and the buttons pass
 * straight on to it. The notification exceptions go through one row model, which refresh() updates
 * in place. Adding and removing check the same condition that enables their buttons, so a late
 * click does nothing once changes are no longer possible.
 */
#include "ui/window/pages/settings_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>

#include "ui/lookups/lookups.hpp"
#include "ui/pages/settings/settings_state.hpp"
#include "ui/ui_settings/ui_settings.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

namespace {

using Input = ui::pages::host::Input;

}  // namespace

SettingsModel::SettingsModel(ui::pages::settings::SettingsState& state, QObject* parent)
    : PageModel(state.host(), Page::Settings, parent),
      state_(state),
      exceptions_(new VariantRowsModel(this)) {
  // The row model belongs to its C++ parent; this mark keeps the QML engine from ever deleting it.
  QQmlEngine::setObjectOwnership(exceptions_, QQmlEngine::CppOwnership);
  connect(this, &PageModel::currentChanged, this, &SettingsModel::on_current);
  // The connection reports only later switches, so a page that is already current has to open its
  // form here.
  on_current();
  refresh();
}

void SettingsModel::on_current() {
  if (!current()) return;
  state_.open_form();
  state_.take_exception_refocus();
}

void SettingsModel::refresh() {
  QVariantList rows;
  // Without notifications the list is set to empty, in step with no_exceptions(), which is then
  // true.
  if (const auto& n = state_.host().notifications())
    for (const std::string& e : n->exceptions) rows.push_back(QVariantMap{{"text", q(e)}});
  exceptions_->set_rows(std::move(rows));
}

QStringList SettingsModel::lookup_labels() {
  QStringList out;
  for (const auto kind : lookups::kAllKinds) out.push_back(q(lookups::kind_label(kind)));
  return out;
}

// The order has to match lookups::kAllKinds, from which lookup_labels() builds its list, so that
// one index means the same template in both.
QVariantList SettingsModel::lookup_inputs() {
  return {static_cast<int>(Input::LookupIp), static_cast<int>(Input::LookupSha256),
          static_cast<int>(Input::LookupWhois), static_cast<int>(Input::LookupPort)};
}

QStringList SettingsModel::lookup_errors() const {
  QStringList out;
  // A template without an error still adds an empty string: leaving it out would shift the later
  // errors onto the wrong templates.
  for (const auto& e : state_.lookup_errors()) out.push_back(e ? q(*e) : QString());
  return out;
}

QString SettingsModel::file_hint() {
  const auto file = ui_settings::path();
  return QStringLiteral("Stored for your user in ") +
         (file ? q(ui_settings::path_text(*file)) : QStringLiteral("(APPDATA is not set)"));
}

int SettingsModel::exception_input() { return static_cast<int>(Input::ExceptionNew); }

bool SettingsModel::no_exceptions() const {
  const auto& n = state_.host().notifications();
  return !n || n->exceptions.empty();
}

bool SettingsModel::add_enabled() const { return state_.exception_changes_possible(); }

bool SettingsModel::remove_enabled() const { return state_.exception_changes_possible(); }

void SettingsModel::save() { state_.save(); }

void SettingsModel::reset() { state_.reset(); }

void SettingsModel::addException() {
  if (add_enabled()) state_.add_exception();
}

void SettingsModel::removeException(const QString& entry) {
  if (remove_enabled()) state_.remove_exception(entry.toStdString());
}

}  // namespace kesp::ui::window::pages
