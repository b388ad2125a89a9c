/*
 * Feeds the blocked page from two child row models, one for notifications and one for blocked
 * connections, and forwards the page's actions to the page state and the host. A refresh updates
 * both children first and then looks for a scroll request aimed at either list. Notification
 * actions arrive as row positions and are looked up in the host's list at the time of the call,
 * while blocked rows are named by their key. The More menu takes two calls: openMore() remembers
 * the notification and runMore() acts on it.
 */
#include "ui/window/pages/blocked_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>

#include "core/text/format.hpp"
#include "ui/logic/blocked_page.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/sort_controls.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/sorting/sort_table.hpp"
#include "ui/window/pages/blocked_rows_model.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

namespace api = core::api;
namespace model = core::model;

namespace {

constexpr sorting::SortTable kBlockedTable = sorting::SortTable::Blocked;

// Null when there is no list, notifications are disabled or the row is out of range. The pointer
// goes into the host's own list, so use it within the call and copy whatever must outlive a
// refresh, as openMore() does.
const api::Notification* blocked_note_at(const ui::pages::host::PageHost& a, int row) {
  const auto& n = a.notifications();
  if (!n || !n->enabled || row < 0 || static_cast<std::size_t>(row) >= n->items.size())
    return nullptr;
  return &n->items[static_cast<std::size_t>(row)];
}

}  // namespace

BlockedModel::BlockedModel(ui::pages::blocked::BlockedState& state, QObject* parent)
    : PageModel(state.host(), Page::Blocked, parent),
      state_(state),
      notes_(new NotificationRowsModel(state, this)),
      rows_(new BlockedRowsModel(state, this)) {
  QQmlEngine::setObjectOwnership(notes_, QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(rows_, QQmlEngine::CppOwnership);
  // The ages of both lists move on while the page shows.
  const auto shown = [this] {
    notes_->set_active(current());
    rows_->set_active(current());
  };
  connect(this, &PageModel::currentChanged, this, shown);
  // Run once by hand, because the signal only tells of later changes.
  shown();
}

QObject* BlockedModel::notes() const { return notes_; }
QObject* BlockedModel::rows() const { return rows_; }

void BlockedModel::refresh() {
  notes_->refresh();
  rows_->refresh();
  notes_->catch_up();
  rows_->catch_up();
  const auto& request = host().scroll_request();
  // One serial serves both lists, since the host holds a single request. Index and list are both
  // set before the signal, as the page reads the two together in answer to it.
  if (request && request->serial != scroll_seen_ &&
      (request->list == ui::pages::host::ScrollList::Blocked ||
       request->list == ui::pages::host::ScrollList::Notifications)) {
    scroll_seen_ = request->serial;
    scroll_index_ = static_cast<int>(request->index);
    scroll_list_ = request->list == ui::pages::host::ScrollList::Blocked ? 1 : 0;
    emit scrollRequested();
  }
}

QString BlockedModel::notes_state() const {
  switch (logic::notification_area(host().notifications())) {
    case logic::NotificationArea::Off:
      return QStringLiteral("off");
    case logic::NotificationArea::Box:
      return QStringLiteral("box");
    case logic::NotificationArea::Nothing:
      break;
  }
  return QStringLiteral("none");
}

// Counts the rows the child model shows, not the host's list, so the title agrees with the rows
// drawn even before the next refresh.
int BlockedModel::note_count() const { return notes_->rowCount(); }

QString BlockedModel::notes_title() const {
  return q(core::text::format("Waiting for a decision: {}",
                              logic::plural(static_cast<std::uint64_t>(note_count()), "program")));
}

QString BlockedModel::description() const {
  return q(logic::blocked_description(host().ui_settings().sort));
}

QString BlockedModel::list_state() const {
  switch (logic::blocked_area(state_.blocked())) {
    case logic::BlockedArea::Loading:
      return QStringLiteral("loading");
    case logic::BlockedArea::List:
      return QStringLiteral("list");
    case logic::BlockedArea::Empty:
      return QStringLiteral("empty");
    case logic::BlockedArea::Notice:
      break;
  }
  return QStringLiteral("notice");
}

QString BlockedModel::sort_label() const {
  return q(logic::sort_menu_label(host().ui_settings().sort, kBlockedTable));
}

QStringList BlockedModel::sort_entries() {
  QStringList out;
  // Only the labels are kept, so the menu is built without a stored sort. sort_checked() builds it
  // with the stored one to find the mark.
  for (const auto& e : logic::sort_menu({}, kBlockedTable)) out.push_back(q(e.label));
  return out;
}

int BlockedModel::sort_checked() const {
  const auto entries = logic::sort_menu(host().ui_settings().sort, kBlockedTable);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].checked) return static_cast<int>(i);
  return -1;  // a column the table does not know checks nothing
}

bool BlockedModel::sort_stored() const {
  return logic::sort_direction(host().ui_settings().sort, kBlockedTable).enabled;
}

bool BlockedModel::sort_desc() const {
  return logic::sort_direction(host().ui_settings().sort, kBlockedTable).desc;
}

void BlockedModel::decide(int row, int decision) {
  const api::Notification* n = blocked_note_at(host(), row);
  // Any value but 0 and 1 is refused here, so that the choice below cannot take a stray number for
  // a block.
  if (n == nullptr || decision < 0 || decision > 1) return;
  // The same condition as CanDecideRole: a notification with one service can be decided here, one
  // with two or more cannot.
  if (!state_.blocked_writes_possible() || n->services.size() >= 2) return;
  state_.decide_notification(n->id,
                             decision == 0 ? model::Decision::Allow : model::Decision::Block);
}

void BlockedModel::noteClicked(int row) {
  if (const api::Notification* n = blocked_note_at(host(), row))
    host().select_row(row_menu::RowKey::of_uuid(row_menu::RowKind::Notification, n->id));
}

void BlockedModel::noteRightClicked(int row, double x, double y) {
  if (const api::Notification* n = blocked_note_at(host(), row))
    host().on_row_right_click(row_menu::RowKey::of_uuid(row_menu::RowKind::Notification, n->id),
                              {x, y});
}

QVariantList BlockedModel::openMore(int row) {
  const api::Notification* n = blocked_note_at(host(), row);
  if (n == nullptr) {
    // Forgets the earlier notification, so a runMore() that still follows does nothing instead of
    // acting on the previous program.
    menu_for_.reset();
    return {};
  }
  menu_for_ = std::pair{n->program, n->id};
  QVariantList out;
  for (const auto& item : state_.notification_more_menu(n->program))
    out.push_back(QVariantMap{
        {"label", q(item.label)}, {"enabled", item.enabled}, {"separator", item.separator_before}});
  return out;
}

void BlockedModel::runMore(int item) {
  if (!menu_for_ || item < 0) return;
  // Copies, not references, so path and id stay valid even if the action changes menu_for_.
  const auto [path, id] = *menu_for_;
  const auto items = state_.notification_more_menu(path);
  // The menu is built again from the stored path to turn the position into an action. With 3
  // entries, item 2 is the last one accepted and 3 is dropped.
  if (static_cast<std::size_t>(item) >= items.size()) return;
  state_.run_notification_more(items[static_cast<std::size_t>(item)].action, path, id);
}

void BlockedModel::allow(const QString& rowKey) {
  if (!state_.blocked_writes_possible()) return;
  state_.allow_blocked_program(rowKey.toStdString());
}

void BlockedModel::wildcard(const QString& rowKey) {
  if (!state_.blocked_writes_possible()) return;
  state_.open_blocked_wildcard(rowKey.toStdString());
}

void BlockedModel::blockedClicked(const QString& rowKey) {
  host().select_row(row_menu::RowKey::of_text(row_menu::RowKind::Blocked, rowKey.toStdString()));
}

void BlockedModel::blockedRightClicked(const QString& rowKey, double x, double y) {
  host().on_row_right_click(
      row_menu::RowKey::of_text(row_menu::RowKind::Blocked, rowKey.toStdString()), {x, y});
}

void BlockedModel::chooseSort(int entry) {
  // A negative entry must stop here, because the cast would turn -1 into the largest std::size_t.
  if (entry >= 0) host().choose_sort(kBlockedTable, static_cast<std::size_t>(entry));
}

void BlockedModel::flipSort() { host().flip_sort(kBlockedTable); }

}  // namespace kesp::ui::window::pages
