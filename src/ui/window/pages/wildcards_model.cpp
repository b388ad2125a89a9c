/*
 * Builds the wildcard rows from the page state, the selection and the pending delete
 * confirmations, and turns row clicks back into calls on that state. Rows travel to QML with their
 * id as text, and each handler parses it back. The handlers that write check the enabled state
 * again themselves, so they don't rely on the buttons being greyed out.
 */
#include "ui/window/pages/wildcards_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>
#include <optional>

#include "core/text/format.hpp"
#include "ui/logic/rule_texts.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

namespace {

// Text that is no UUID gives nullopt, on which the callers do nothing.
std::optional<core::uuid::Uuid> wildcard_id_of(const QString& text) {
  auto id = core::uuid::Uuid::parse(text.toStdString());
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

WildcardsModel::WildcardsModel(ui::pages::wildcards::WildcardsState& state, QObject* parent)
    : PageModel(state.host(), Page::Wildcards, parent),
      state_(state),
      rows_(new VariantRowsModel(this)) {
  QQmlEngine::setObjectOwnership(rows_, QQmlEngine::CppOwnership);
  // Fills the list at once, so the page has its rows before the first refresh().
  rows_->set_rows(make_rows());
}

QObject* WildcardsModel::rows() const { return rows_; }

void WildcardsModel::refresh() { rows_->set_rows(make_rows()); }

bool WildcardsModel::enabled() const { return host().kesp_enabled(); }

bool WildcardsModel::edit_enabled() const {
  // The editors hold one wildcard editor at most, so while it is open neither a new wildcard nor
  // an edit may start.
  return host().kesp_enabled() && !state_.editors().wildcard_editor().has_value();
}

QVariantList WildcardsModel::make_rows() const {
  using core::text::format;
  const auto& selected = host().selected_row();
  QVariantList out;
  for (const auto& w : state_.wildcards()) {
    // The confirmation is looked up under a key made from this wildcard's id, so only its own
    // button changes to "Confirm delete".
    const bool armed = host().confirm_pending(state_.wildcard_delete_key(w.id));
    const bool is_selected =
        selected && *selected == row_menu::RowKey::of_uuid(row_menu::RowKind::Wildcard, w.id);
    out.push_back(QVariantMap{
        {"id", q(w.id.to_string())},
        {"name", q(w.spec.name)},
        {"words", q(format("{} {}", logic::direction_label(w.spec.direction),
                           logic::action_label(w.spec.action)))},
        {"priority", q(format("priority {}", w.spec.priority))},
        {"derived", q(format("{} derived", w.derived_count))},
        {"broad", w.broad},
        {"disabled", !w.spec.enabled},
        {"pattern", q(w.spec.pattern)},
        {"toggleLabel", w.spec.enabled ? QStringLiteral("Disable") : QStringLiteral("Enable")},
        {"deleteLabel", armed ? QStringLiteral("Confirm delete") : QStringLiteral("Delete")},
        {"armed", armed},
        {"selected", is_selected},
    });
  }
  return out;
}

void WildcardsModel::newWildcard() {
  if (edit_enabled()) state_.editors().open_editor(editors::NewWildcard{});
}

void WildcardsModel::edit(const QString& id) {
  if (!edit_enabled()) return;
  if (const auto u = wildcard_id_of(id)) state_.edit_wildcard(*u);
}

void WildcardsModel::toggle(const QString& id) {
  if (!enabled()) return;
  if (const auto u = wildcard_id_of(id)) state_.toggle_wildcard(*u);
}

// No confirmation is tracked here: the click goes to the state, and a pending one comes back as
// "armed" through make_rows().
void WildcardsModel::remove(const QString& id) {
  if (!enabled()) return;
  if (const auto u = wildcard_id_of(id)) state_.delete_wildcard(*u);
}

// Selecting has no enabled() check, so rows can be selected while kesp is disabled.
void WildcardsModel::rowClicked(const QString& id) {
  if (const auto u = wildcard_id_of(id))
    host().select_row(row_menu::RowKey::of_uuid(row_menu::RowKind::Wildcard, *u));
}

}  // namespace kesp::ui::window::pages
