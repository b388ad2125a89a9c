/*
 * Presents the lists state to QML as three row models and some plain properties, and passes button
 * presses back to it. A refresh remakes the rows of all three models; besides the base class's
 * hook, a one-second timer runs it while the page is current. Calls that write go out only while
 * Kesp is enabled; choosing the kind to add and selecting a row need no such check. Nothing is
 * edited in the rows themselves: a write goes to the state, and its effect shows once a refresh
 * reads the state again.
 */
#include "ui/window/pages/lists_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>
#include <algorithm>

#include "core/model/builtin_lists.hpp"
#include "core/text/format.hpp"
#include "ui/logic/lists_page.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/logic/traffic_text.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

namespace {

using Input = ui::pages::host::Input;

// The names QML gets for the tones. Muted leaves the switch to share the last return, which also
// answers a value outside the enum.
QString tone_name(logic::StateTone tone) {
  switch (tone) {
    case logic::StateTone::Warning:
      return QStringLiteral("warning");
    case logic::StateTone::Success:
      return QStringLiteral("success");
    case logic::StateTone::Danger:
      return QStringLiteral("danger");
    case logic::StateTone::Muted:
      break;
  }
  return QStringLiteral("muted");
}

}  // namespace

ListsModel::ListsModel(ui::pages::lists::ListsState& state, QObject* parent)
    : PageModel(state.host(), Page::Lists, parent),
      state_(state),
      rows_(new VariantRowsModel(this)),
      matches_(new VariantRowsModel(this)),
      hash_exceptions_(new VariantRowsModel(this)) {
  for (QObject* o : {static_cast<QObject*>(rows_), static_cast<QObject*>(matches_),
                     static_cast<QObject*>(hash_exceptions_)})
    QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
  // The ages, the next downloads and the confirm labels move on while the page shows.
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, &ListsModel::refresh);
  connect(this, &PageModel::currentChanged, this, &ListsModel::on_current);
  // The signal reports later changes, so a page already current at construction needs this call to
  // start its timer and open its inputs.
  on_current();
  refresh();
}

// Runs the timer while the page is current. The inputs are opened on each arrival at the page, not
// on each tick.
void ListsModel::on_current() {
  if (!current()) {
    tick_.stop();
    return;
  }
  tick_.start();
  state_.open_inputs();
}

void ListsModel::refresh() {
  rows_->set_rows(make_rows());
  matches_->set_rows(make_matches());
  hash_exceptions_->set_rows(make_hash_exceptions());
}

bool ListsModel::enabled() const { return host().kesp_enabled(); }

// Needs Kesp on, a lists view held, downloads not off and at least one list switched on: with two
// lists held and both switched off it is false.
bool ListsModel::update_all_enabled() const {
  const auto& lists = state_.lists();
  return enabled() && lists && !lists->downloads_off &&
         std::any_of(lists->items.begin(), lists->items.end(),
                     [](const auto& l) { return l.enabled; });
}

QString ListsModel::update_tip() const {
  const auto& lists = state_.lists();
  // downloads_off holds a text when downloads are off, so its presence is the flag and its content
  // the reason shown.
  if (!lists || !lists->downloads_off) return {};
  return q(core::text::format("Downloads are off: {}", logic::safe_text(*lists->downloads_off)));
}

bool ListsModel::loading() const { return !state_.lists().has_value(); }

QStringList ListsModel::notices() const {
  QStringList out;
  if (const auto& lists = state_.lists())
    for (const std::string& n : logic::list_notices(*lists)) out.push_back(q(n));
  return out;
}

bool ListsModel::hash_shown() const { return state_.hashes().has_value(); }

QString ListsModel::hash_summary() const {
  const auto& h = state_.hashes();
  return h ? q(logic::hash_summary(*h)) : QString();
}

// False without a hashes view too, so that "no matches" is not claimed before there is a result to
// read.
bool ListsModel::no_matches() const {
  const auto& h = state_.hashes();
  return h && h->matches.empty();
}

int ListsModel::add_kind() const { return state_.add_kind(); }

QString ListsModel::key_page() { return q(core::model::kKeyProviderPage); }

int ListsModel::exceptions_input() { return static_cast<int>(Input::ListExceptions); }
int ListsModel::key_input() { return static_cast<int>(Input::ListKey); }
int ListsModel::name_input() { return static_cast<int>(Input::ListName); }
int ListsModel::address_input() { return static_cast<int>(Input::ListAddress); }

QVariantList ListsModel::make_rows() const {
  const ui::pages::host::PageHost& a = host();
  QVariantList out;
  if (!state_.lists()) return out;
  // One time for the whole pass, so the status texts of all rows are reckoned from the same
  // moment.
  const auto now = a.now();
  const bool on = a.kesp_enabled();
  const bool downloads = !state_.lists()->downloads_off;
  const auto& selected = a.selected_row();
  for (const auto& l : state_.lists()->items) {
    const logic::ListStateWord word = logic::list_state_word(l, !downloads);
    // The host keeps the pending confirmation under a key made from the list id, so it outlives
    // the remaking of the rows and follows its list when the order changes.
    const bool confirming = a.confirm_pending(ui::pages::lists::ListsState::list_remove_key(l.id));
    // canUpdate needs Kesp on, downloads on, the list switched on and no update running: an
    // enabled list that is being updated gives false while its "on" stays true.
    out.push_back(QVariantMap{
        {"id", q(l.id)},
        {"name", q(l.name)},
        {"kind",
         l.kind == core::model::ListKind::Hash ? QStringLiteral("Hash") : QStringLiteral("IP")},
        {"word", q(word.word)},
        {"tone", tone_name(word.tone)},
        {"status", q(logic::list_status_text(l, now))},
        {"error", l.status.error ? q(*l.status.error) : QString()},
        {"on", l.enabled},
        {"canUpdate", on && downloads && l.enabled && !l.updating},
        {"removable", !l.builtin},
        {"removeLabel", confirming ? QStringLiteral("Confirm remove") : QStringLiteral("Remove")},
        {"confirming", confirming},
        {"needsKey", logic::list_needs_key(l)},
        {"selected",
         selected && *selected == row_menu::RowKey::of_text(row_menu::RowKind::List, l.id)},
    });
  }
  return out;
}

QVariantList ListsModel::make_matches() const {
  const ui::pages::host::PageHost& a = host();
  QVariantList out;
  if (!state_.hashes()) return out;
  const auto now = a.now();
  const auto& selected = a.selected_row();
  for (const auto& m : state_.hashes()->matches) {
    // Confirmation and selection both go by the file's hash, so two matches with the same hash
    // would show them together.
    const bool pending = a.confirm_pending(ui::pages::lists::ListsState::hash_allow_key(m.sha256));
    out.push_back(QVariantMap{
        {"sha", q(m.sha256)},
        {"path", q(m.path)},
        {"detail", q(logic::hash_match_detail(m, now))},
        {"allowLabel",
         pending ? QStringLiteral("Confirm: allow this file") : QStringLiteral("Allow this file")},
        {"pending", pending},
        {"selected",
         selected && *selected == row_menu::RowKey::of_text(row_menu::RowKind::Hash, m.sha256)},
    });
  }
  return out;
}

QVariantList ListsModel::make_hash_exceptions() const {
  QVariantList out;
  if (!state_.hashes()) return out;
  for (const auto& e : state_.hashes()->exceptions)
    out.push_back(QVariantMap{{"sha", q(e.sha256)}, {"text", q(logic::hash_exception_text(e))}});
  return out;
}

void ListsModel::updateAll() {
  // Checked again here, as the state may have changed since the button was drawn. The empty
  // optional names no particular list, where updateList passes an id.
  if (update_all_enabled()) state_.update_lists(std::nullopt);
}

void ListsModel::updateList(const QString& id) {
  if (enabled() && state_.lists() && !state_.lists()->downloads_off)
    state_.update_lists(id.toStdString());
}

void ListsModel::switchList(const QString& id, const QString& name, bool on) {
  if (enabled()) state_.on_list_switch(id.toStdString(), name.toStdString(), on);
}

void ListsModel::removeList(const QString& id) {
  if (enabled()) state_.remove_list(id.toStdString());
}

void ListsModel::saveKey(const QString& id) {
  if (enabled()) state_.configure_list_key(id.toStdString());
}

void ListsModel::saveExceptions() {
  if (enabled()) state_.save_list_exceptions();
}

// Anything but 1 becomes 0, so the state gets one of two values: 2 gives 0.
void ListsModel::setAddKind(int kind) { state_.set_add_kind(kind == 1 ? 1 : 0); }

void ListsModel::addList() {
  if (enabled()) state_.add_list();
}

void ListsModel::allowHash(const QString& sha) {
  if (enabled()) state_.allow_hash(sha.toStdString());
}

void ListsModel::disallowHash(const QString& sha) {
  if (enabled()) state_.disallow_hash(sha.toStdString());
}

void ListsModel::listClicked(const QString& id) {
  // The key has the same kind and text as the one make_rows compares with, which is how the row
  // finds itself selected.
  host().select_row(row_menu::RowKey::of_text(row_menu::RowKind::List, id.toStdString()));
}

void ListsModel::matchClicked(const QString& sha) {
  host().select_row(row_menu::RowKey::of_text(row_menu::RowKind::Hash, sha.toStdString()));
}

}  // namespace kesp::ui::window::pages
