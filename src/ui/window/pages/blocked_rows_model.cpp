/*
 * Supplies two list models, one for open notifications and one for blocked connections. The first
 * holds a copy of its list and resets when that differs from the host's. The second holds only row
 * keys and reads the records from the page state on each data() call; its refresh turns changed
 * keys into row removals and insertions where it can, and into a reset otherwise. Both remember
 * the outside state their rows depend on, so a refresh that finds nothing changed emits nothing.
 * Ages and details are kept current by age watches that know the rows by position.
 */
#include "ui/window/pages/blocked_rows_model.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/text/format.hpp"
#include "core/time/timestamp.hpp"
#include "ui/logic/blocked_page.hpp"
#include "ui/logic/program_standing.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/logic/traffic_text.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

namespace api = core::api;
namespace model = core::model;

namespace {

// items() returns a reference, so its empty case needs a vector that outlives the call.
const std::vector<api::Notification> kNoBlockedNotes;

bool selected(const ui::pages::host::PageHost& a, const row_menu::RowKey& key) {
  return a.selected_row() && *a.selected_row() == key;
}

// Every row of `m`, for the roles that change in place.
void all_blocked_rows_changed(QAbstractListModel& m, const QList<int>& roles) {
  const int n = m.rowCount();
  // Without rows there is no valid index to name: n - 1 would be -1.
  if (n > 0) emit m.dataChanged(m.index(0), m.index(n - 1), roles);
}

// How `now` follows from `was` as rows gone and rows come: the runs of positions removed from
// `was` (last first) and then inserted into the list that stays (first first). None when the
// rows that stay are in another order, or none stays: only a new start shows that.
struct RowRuns {
  std::vector<std::pair<int, int>> removed;
  std::vector<std::pair<int, int>> inserted;
};
std::optional<RowRuns> row_runs(const std::vector<std::string>& was,
                                const std::vector<std::string>& now) {
  // The sets hold views into the two key vectors, which must stay unchanged until the runs are
  // made. The result holds positions only, so it may outlive them.
  const std::unordered_set<std::string_view> in_was(was.begin(), was.end());
  const std::unordered_set<std::string_view> in_now(now.begin(), now.end());
  std::vector<std::string_view> stayed_was;
  std::vector<std::string_view> stayed_now;
  for (const auto& k : was)
    if (in_now.contains(k)) stayed_was.push_back(k);
  for (const auto& k : now)
    if (in_was.contains(k)) stayed_now.push_back(k);
  // From {a, b, c, d} to {b, x, d} the rows b and d stay in order, which gives removed (2,2),
  // (0,0) and inserted (1,1). From {a, b} to {b, a} both stay but in another order, so there are
  // no runs.
  if (stayed_was.empty() || stayed_was != stayed_now) return std::nullopt;
  // Positions run by run: [first, last] where each of them is (not) in the other list.
  const auto runs = [](const std::vector<std::string>& keys, const auto& kept) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < static_cast<int>(keys.size()); ++i) {
      if (kept.contains(keys[static_cast<std::size_t>(i)])) continue;
      // A position right after the last run extends it, so 3, 4, 6 become (3,4) and (6,6), and the
      // views get one signal for each run instead of one for each row.
      if (!out.empty() && out.back().second == i - 1) {
        out.back().second = i;
      } else {
        out.emplace_back(i, i);
      }
    }
    return out;
  };
  RowRuns r{runs(was, in_now), runs(now, in_was)};
  // Removing from the end leaves the positions of the earlier runs valid. Taken first to last,
  // each removal would shift all runs after it.
  std::reverse(r.removed.begin(), r.removed.end());
  return r;
}

// The allow key of a held record that the gate holds armed now; empty when none is.
std::string armed_allow_key(const ui::pages::blocked::BlockedState& a) {
  if (!a.blocked()) return {};
  for (const auto& r : a.blocked()->items) {
    // A record without a program has no allow key, so it cannot be armed.
    if (!r.program) continue;
    std::string key = ui::pages::blocked::BlockedState::allow_key(*r.program);
    if (a.host().confirm_pending(key)) return key;
  }
  return {};
}

}  // namespace

// ---- notifications ----

NotificationRowsModel::NotificationRowsModel(ui::pages::blocked::BlockedState& state,
                                             QObject* parent)
    : QAbstractListModel(parent),
      state_(state),
      shown_(items()),
      details_(new AgeWatch(
          state.host(),
          [this](std::size_t row, core::time::Timestamp, core::time::Timestamp now) {
            // Reads shown_ by row, so shown_ must already hold the new list when follow_details()
            // hands over its times.
            return q(logic::notification_detail(shown_[row], now));
          },
          [this](std::size_t row, const QString&) {
            const QModelIndex at = index(static_cast<int>(row));
            // The new text is not stored here. The signal makes the view ask data() again, which
            // takes the text from details_.
            emit dataChanged(at, at, {DetailRole});
          },
          this)) {
  follow_details();
}

void NotificationRowsModel::follow_details() {
  std::vector<core::time::Timestamp> times;
  times.reserve(shown_.size());
  for (const auto& n : shown_) times.push_back(n.last_time);
  details_->follow(std::move(times));
}

// No list yet and notifications turned off both read as an empty list, so rowCount() gives 0 for
// either.
const std::vector<api::Notification>& NotificationRowsModel::items() const {
  const auto& n = state_.host().notifications();
  return n && n->enabled ? n->items : kNoBlockedNotes;
}

int NotificationRowsModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent means a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant NotificationRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= shown_.size())
    return {};
  const api::Notification& n = shown_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case NameRole:
      return q(n.program_name);
    case ProgramRole:
      return q(n.program);
    case ServicesRole:
      return q(logic::services_text(n).value_or(""));
    case DetailRole:
      return details_->text(static_cast<std::size_t>(index.row()));
    case PublisherRole:
      return q(n.publisher.value_or(""));
    case HasPublisherRole:
      return n.publisher.has_value();
    case CanDecideRole:
      // Must agree with the check in BlockedModel::decide(), or a button would be offered whose
      // press does nothing.
      return state_.blocked_writes_possible() && n.services.size() < 2;
    case SelectedRole:
      return selected(state_.host(),
                      row_menu::RowKey::of_uuid(row_menu::RowKind::Notification, n.id));
    default:
      return {};
  }
}

QHash<int, QByteArray> NotificationRowsModel::roleNames() const {
  return {{NameRole, "name"},
          {ProgramRole, "program"},
          {ServicesRole, "servicesText"},
          {DetailRole, "detail"},
          {PublisherRole, "publisher"},
          {HasPublisherRole, "hasPublisher"},
          {CanDecideRole, "canDecide"},
          {SelectedRole, "selected"}};
}

void NotificationRowsModel::refresh() {
  // Compares whole records, so a changed field in one notification also resets the list. The copy
  // in shown_ is what makes this comparison possible, and it keeps data() on the old rows until
  // the reset begins.
  if (items() != shown_) {
    beginResetModel();
    shown_ = items();
    follow_details();
    // The reset makes the views read all roles again, so these are noted as seen. Otherwise the
    // next refresh would report them a second time.
    writable_ = state_.blocked_writes_possible();
    selected_ = state_.host().selected_row();
    endResetModel();
    return;
  }
  if (writable_ == state_.blocked_writes_possible() && selected_ == state_.host().selected_row())
    return;
  writable_ = state_.blocked_writes_possible();
  selected_ = state_.host().selected_row();
  // The list itself is unchanged here, so the rows and their delegates stay and only the two roles
  // that depend on outside state are read again.
  all_blocked_rows_changed(*this, {CanDecideRole, SelectedRole});
}

// ---- blocked connections ----

BlockedRowsModel::BlockedRowsModel(ui::pages::blocked::BlockedState& state, QObject* parent)
    : QAbstractListModel(parent),
      state_(state),
      ages_(new AgeWatch(
          state.host(),
          [](std::size_t, core::time::Timestamp t, core::time::Timestamp now) {
            return q(logic::relative_time(t, now));
          },
          [this](std::size_t row, const QString&) {
            const QModelIndex at = index(static_cast<int>(row));
            emit dataChanged(at, at, {AgeRole});
          },
          this)) {
  // Starts from no keys. If records are held already, no row stays, so row_runs() gives nothing
  // and the first fill is a reset.
  refresh();
}

int BlockedRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(keys_.size());
}

std::string BlockedRowsModel::key_at(int row) const {
  return row >= 0 && static_cast<std::size_t>(row) < keys_.size()
             ? keys_[static_cast<std::size_t>(row)]
             : std::string();
}

// Searches from the front and returns the first match, or -1 when the row is gone.
int BlockedRowsModel::rowOf(const QString& key) const {
  const std::string wanted = key.toStdString();
  for (std::size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == wanted) return static_cast<int>(i);
  return -1;
}

QVariant BlockedRowsModel::data(const QModelIndex& index, int role) const {
  const auto& held = state_.blocked();
  // keys_ changes only in refresh(), while the state's list may be replaced or dropped before
  // that. A row must therefore exist in both before either is indexed.
  if (!held || !index.isValid() || index.row() < 0 ||
      static_cast<std::size_t>(index.row()) >= held->items.size() ||
      static_cast<std::size_t>(index.row()) >= keys_.size())
    return {};
  const model::BlockedConnection& r = held->items[static_cast<std::size_t>(index.row())];
  // Empty when the record has no program, so the roles that need one test r.program and not the
  // path.
  const std::string path = r.program.value_or("");
  switch (role) {
    case RowKeyRole:
      return q(keys_[static_cast<std::size_t>(index.row())]);
    case NameRole:
      return q(logic::blocked_program_name(r));
    case ProgramRole:
      return q(path);
    case HasProgramRole:
      return r.program.has_value();
    case FolderRole:
      return q(logic::parent_folder(path));
    case DetailRole:
      return q(logic::blocked_connection_text(r, std::nullopt));
    case AgeRole:
      return ages_->text(static_cast<std::size_t>(index.row()));
    case CountRole:
      // A single attempt shows no count: 1 gives an empty text, 2 gives "2×".
      return r.count >= 2 ? q(core::text::format("{}×", r.count)) : QString();
    case WildcardRole:
      return r.matched_wildcard_id.has_value();
    case ListMarkerRole:
      return q(logic::list_marker(r.lists).value_or(""));
    case LearnedRole:
      return r.learned ? q(core::text::format("learned · {}", *r.learned)) : QString();
    case ArmedRole:
      return r.program.has_value() &&
             state_.host().confirm_pending(ui::pages::blocked::BlockedState::allow_key(path));
    case DecisionRole:
      return q(
          logic::standing_text(state_.standing(r), state_.host().now(), state_.host().wildcards()));
    case DecisionToneRole:
      switch (state_.standing(r).kind) {
        case logic::Standing::Kind::Allowed:
          return QStringLiteral("allowed");
        case logic::Standing::Kind::Blocked:
        // A locked block has the same tone as a plain one; the difference can only show in the
        // DecisionRole text.
        case logic::Standing::Kind::BlockedLocked:
          return QStringLiteral("blocked");
        case logic::Standing::Kind::Undecided:
          return QString();
      }
      return QString();
    case AllowShownRole:
      // A record without a program still shows the button, but AllowPossibleRole is false for it,
      // so it is drawn as not possible.
      return !r.program || logic::allow_button(state_.allow_plan(r), r.direction).shown;
    case AllowPossibleRole:
      return r.program && logic::allow_button(state_.allow_plan(r), r.direction).possible;
    case AllowLabelRole: {
      const auto button = logic::allow_button(state_.allow_plan(r), r.direction);
      // The armed label needs the confirmation pending for this program's key. Rows of the same
      // program share that key, so they all switch label together.
      const bool armed = r.program && state_.host().confirm_pending(
                                          ui::pages::blocked::BlockedState::allow_key(path));
      return q(armed ? button.armed_label : button.label);
    }
    case AllowTipRole:
      return q(logic::allow_button(state_.allow_plan(r), r.direction).tip);
    case WritableRole:
      return r.program.has_value() && state_.blocked_writes_possible();
    case SelectedRole:
      return selected(state_.host(),
                      row_menu::RowKey::of_text(row_menu::RowKind::Blocked,
                                                keys_[static_cast<std::size_t>(index.row())]));
    default:
      return {};
  }
}

QHash<int, QByteArray> BlockedRowsModel::roleNames() const {
  return {{RowKeyRole, "rowKey"},
          {NameRole, "name"},
          {ProgramRole, "program"},
          {HasProgramRole, "hasProgram"},
          {FolderRole, "folder"},
          {DetailRole, "detail"},
          {AgeRole, "age"},
          {CountRole, "countText"},
          {WildcardRole, "wildcard"},
          {ListMarkerRole, "listMarker"},
          {LearnedRole, "learnedText"},
          {ArmedRole, "armed"},
          {WritableRole, "writable"},
          {SelectedRole, "selected"},
          {DecisionRole, "decision"},
          {DecisionToneRole, "decisionTone"},
          {AllowShownRole, "allowShown"},
          {AllowPossibleRole, "allowPossible"},
          {AllowLabelRole, "allowLabel"},
          {AllowTipRole, "allowTip"}};
}

void BlockedRowsModel::refresh() {
  std::vector<std::string> keys;
  // With no list held the keys stay empty, so a list that goes away is shown as all rows gone,
  // through a reset.
  if (const auto& held = state_.blocked()) {
    keys.reserve(held->items.size());
    for (const auto& r : held->items) keys.push_back(logic::blocked_row_key(r));
  }
  const std::string armed = armed_allow_key(state_);
  if (keys != keys_) {
    const auto runs = row_runs(keys_, keys);
    // Takes the times in record order, which is the order of the new keys, and notes the outside
    // state as seen. It reads the state and never the local keys, so it may run after they have
    // been moved from.
    const auto take_in = [&] {
      std::vector<core::time::Timestamp> times;
      if (const auto& held = state_.blocked()) {
        times.reserve(held->items.size());
        for (const auto& r : held->items) times.push_back(r.time);
      }
      ages_->follow(std::move(times));
      writable_ = state_.blocked_writes_possible();
      selected_ = state_.host().selected_row();
      armed_ = armed;
      rules_serial_ = state_.rules_serial();
      wildcards_ = state_.host().wildcards();
    };
    if (!runs) {
      beginResetModel();
      keys_ = std::move(keys);
      take_in();
      endResetModel();
      return;
    }
    // Rows come and go around those that stay, which keep their delegates, and with them what
    // the pointer rests on.
    take_in();
    // Qt needs keys_ to change exactly between the begin and end calls, by the rows named. The
    // runs are inclusive while erase() excludes its end, hence the + 1: run (2,3) erases two keys.
    for (const auto& [first, last] : runs->removed) {
      beginRemoveRows({}, first, last);
      keys_.erase(keys_.begin() + first, keys_.begin() + last + 1);
      endRemoveRows();
    }
    // The runs count positions in the new list. Going first to last, all rows before a run are
    // already in their final place, so its first position is right at the moment of insertion. The
    // keys are copied, because later runs still index into the new list.
    for (const auto& [first, last] : runs->inserted) {
      beginInsertRows({}, first, last);
      keys_.insert(keys_.begin() + first, keys.begin() + first, keys.begin() + last + 1);
      endInsertRows();
    }
    // Their records may read otherwise (a later attempt).
    all_blocked_rows_changed(*this, {});
    // The empty role list above stands for all roles, so nothing is left for the comparison below.
    return;
  }
  // The keys are the same, so only outside state can call for a signal. The rules serial and the
  // wildcards count because the decision and allow roles are worked out from them, not from the
  // record alone.
  if (writable_ == state_.blocked_writes_possible() && selected_ == state_.host().selected_row() &&
      armed_ == armed && rules_serial_ == state_.rules_serial() &&
      wildcards_ == state_.host().wildcards())
    return;
  writable_ = state_.blocked_writes_possible();
  selected_ = state_.host().selected_row();
  armed_ = armed;
  rules_serial_ = state_.rules_serial();
  wildcards_ = state_.host().wildcards();
  // Names just the roles that depend on the values compared above, so the views keep the names,
  // paths and ages they have already read.
  all_blocked_rows_changed(
      *this, {ArmedRole, WritableRole, SelectedRole, DecisionRole, DecisionToneRole, AllowShownRole,
              AllowPossibleRole, AllowLabelRole, AllowTipRole});
}

}  // namespace kesp::ui::window::pages
