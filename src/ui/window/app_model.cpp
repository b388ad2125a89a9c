/*
 * Shows the state of KespApp to QML and passes the user's actions back. The model creates the
 * child models for editor, header, inputs, sorting, row menu and pages, and holds copies of the
 * current page and status message. A change in the app runs refresh(), which compares those copies
 * with the app and signals what differs. The invokables go the other way: they check numbers from
 * QML before handing them on. Focus travels in both directions, as a number towards QML and as a
 * note to the app's keyboard part.
 */
#include "ui/window/app_model.hpp"

#include <QPointer>
#include <QQmlEngine>
#include <QWindow>
#include <cstddef>
#include <iterator>
#include <utility>

#include "ui/app/kesp_app.hpp"
#include "ui/app/nav.hpp"
#include "ui/logic/rule_texts.hpp"
#include "ui/window/editor_model.hpp"
#include "ui/window/header_model.hpp"
#include "ui/window/input_model.hpp"
#include "ui/window/pages/alerts_model.hpp"
#include "ui/window/pages/blocked_model.hpp"
#include "ui/window/pages/change_log_model.hpp"
#include "ui/window/pages/lists_model.hpp"
#include "ui/window/pages/network_model.hpp"
#include "ui/window/pages/overview_model.hpp"
#include "ui/window/pages/rules_model.hpp"
#include "ui/window/pages/settings_model.hpp"
#include "ui/window/pages/system_model.hpp"
#include "ui/window/pages/wildcards_model.hpp"
#include "ui/window/palette.hpp"
#include "ui/window/row_menu_popup.hpp"
#include "ui/window/sorting_model.hpp"

namespace kesp::ui::window {

// Page and message start as copies of the app's state, so the first refresh() signals only what
// has changed since.
AppModel::AppModel(app::KespApp& app, QString title, QObject* parent)
    : QObject(parent),
      app_(app),
      title_(std::move(title)),
      page_(app.page()),
      message_(app.status_message()),
      message_is_error_(app.status_message_is_error()),
      message_is_warning_(app.status_message_is_warning()) {
  colors_ = Palette::from_theme().to_map();
  editor_ = new EditorModel(app_, this);
  header_ = new HeaderModel(app_, this);
  // Keeps the script engine's garbage collector from deleting an object that this model deletes as
  // its parent.
  QQmlEngine::setObjectOwnership(header_, QQmlEngine::CppOwnership);
  // The position in inputs_ equals the value of KespApp::Input; input() and the focus numbers rely
  // on that.
  for (std::size_t i = 0; i < app::KespApp::kInputCount; ++i)
    inputs_.push_back(new InputModel(app_, static_cast<app::KespApp::Input>(i), this));
  for (QObject* o : inputs_) QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
  QQmlEngine::setObjectOwnership(editor_, QQmlEngine::CppOwnership);
  sorting_ = new SortingModel(app_, this);
  row_menu_ = new RowMenuPopup(this);
  QQmlEngine::setObjectOwnership(sorting_, QQmlEngine::CppOwnership);
  connect(&app_, &app::KespApp::changed, this, &AppModel::refresh);
  // In page order.
  pages_ = {
      new pages::OverviewModel(app_.overview_page(), this),
      new pages::WildcardsModel(app_.wildcards_page(), this),
      new pages::RulesModel(app_.rules_page(), this),
      new pages::BlockedModel(app_.blocked_page(), this),
      new pages::NetworkModel(app_.network_page(), this),
      new pages::ListsModel(app_.lists_page(), this),
      new pages::AlertsModel(app_.alerts_page(), this),
      new pages::ChangeLogModel(app_.change_log_page(), this),
      new pages::SystemModel(app_.system_page(), this),
      new pages::SettingsModel(app_.settings_page(), this),
  };
  // Handed to QML by an invokable, which would otherwise give them to the script engine.
  for (pages::PageModel* page : pages_)
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
  // Either may go first with the window.
  app_.keyboard().use_row_bounds_refresh([self = QPointer<AppModel>(this)] {
    // The QPointer turns null when the model is destroyed, so a later call from the app does
    // nothing.
    if (self) emit self->rowBoundsWanted();
  });
}

QObject* AppModel::pageModel(int page) const {
  // The number comes from QML, so one out of range gives a null object instead of an access past
  // the end.
  if (page < 0 || static_cast<std::size_t>(page) >= pages_.size()) return nullptr;
  return pages_[static_cast<std::size_t>(page)];
}

pages::PageModel& AppModel::page_model(Page page) const {
  // No range check, unlike pageModel(): the caller passes a Page, whose value has to match the
  // order of pages_.
  return *pages_[static_cast<std::size_t>(page)];
}

namespace {

// The focus KespApp asks for, as one number for QML.
int focus_number(const app::KespApp::Focus& f) {
  // Inputs use their own index from 0 up, so the other kinds take negative numbers: -1 for the
  // main view, -2 for elsewhere and -3 for a control, whose id comes from focus_control().
  switch (f.kind) {
    case app::KespApp::Focus::Kind::MainView:
      return -1;
    case app::KespApp::Focus::Kind::Input:
      return static_cast<int>(f.input);
    case app::KespApp::Focus::Kind::Control:
      return -3;
    case app::KespApp::Focus::Kind::Elsewhere:
      break;
  }
  return -2;
}

}  // namespace

QObject* AppModel::input(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= inputs_.size()) return nullptr;
  return inputs_[static_cast<std::size_t>(index)];
}

void AppModel::dismissMessage() { app_.dismiss_status_message(); }

void AppModel::mainFocused() {
  app_.keyboard().note_focus(app::KespApp::Focus::main_view());
  // Set without focusChanged: the view has reported where the focus already is and needs no
  // request to move it.
  focus_target_ = -1;
}

void AppModel::focusedElsewhere() {
  app_.keyboard().note_focus(app::KespApp::Focus{});
  // Derived from the same default Focus that was noted, so the number and the app's note cannot
  // drift apart.
  focus_target_ = focus_number(app::KespApp::Focus{});
}

QString AppModel::focus_control() const {
  return QString::fromStdString(app_.keyboard().focus().control);
}

void AppModel::controlFocused(const QString& id) {
  const auto focus = app::KespApp::Focus::on_control(id.toStdString());
  app_.keyboard().note_focus(focus);
  focus_target_ = focus_number(focus);
}

void AppModel::openSelectedRow() { app_.keyboard().open_selected_row(); }

QStringList AppModel::nav_badges() const {
  QStringList out;
  // Null while the app holds something other than a status result; the badges are then all empty.
  const auto* status = std::get_if<core::api::StatusResult>(&app_.status());
  for (Page p : kPages) {
    std::optional<std::string> text;
    if (status != nullptr) {
      if (p == Page::Rules) text = logic::count_badge_text(status->guard_pending);
      if (p == Page::Blocked) text = logic::count_badge_text(status->open_notifications);
      if (p == Page::Alerts) text = logic::count_badge_text(status->open_alerts);
    }
    // A page without a badge still gets an empty string, so that an index in the list is the page
    // number.
    out.push_back(text ? QString::fromStdString(*text) : QString());
  }
  return out;
}

QStringList AppModel::nav_icons() {
  // The order has to follow the pages, as in pages_: the list is matched to them by position
  // alone.
  static const char* const kIcons[] = {"overview", "wildcards", "rules",     "blocked", "network",
                                       "lists",    "alerts",    "changelog", "system",  "settings"};
  QStringList out;
  for (const char* icon : kIcons) out.push_back(QStringLiteral("kesp/nav/%1.svg").arg(icon));
  return out;
}

void AppModel::refresh() {
  // Told every time: the view moves the focus only where it is not already.
  focus_target_ = focus_number(app_.keyboard().focus());
  emit focusChanged();
  // Runs on each change, so it has to leave a menu that is already open alone.
  sync_row_menu();
  if (app_.page() != page_) {
    // The copy is renewed before the signal, so a slot that reads page() gets the new value.
    page_ = app_.page();
    emit pageChanged();
  }
  // Text and both flags are compared, because the same words can come back with another severity.
  if (app_.status_message() != message_ || app_.status_message_is_error() != message_is_error_ ||
      app_.status_message_is_warning() != message_is_warning_) {
    message_ = app_.status_message();
    message_is_error_ = app_.status_message_is_error();
    message_is_warning_ = app_.status_message_is_warning();
    emit statusMessageChanged();
  }
  // Sent on every call, since values read straight from the app, such as the badges, have no copy
  // here to compare with.
  emit changed();
}

QString AppModel::pipe_name() const { return QString::fromStdString(app_.pipe_name()); }

int AppModel::page() const { return static_cast<int>(page_); }

QString AppModel::page_name() const {
  const std::string_view name = ui::page_name(page_);
  // The length is passed along because a string_view need not end in a terminator.
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QStringList AppModel::nav_labels() {
  QStringList out;
  for (Page p : kPages) {
    const std::string_view label = app::nav_label(p);
    out.push_back(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
  }
  return out;
}

QStringList AppModel::page_names() {
  QStringList out;
  for (Page p : kPages) {
    const std::string_view name = ui::page_name(p);
    out.push_back(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  return out;
}

bool AppModel::has_status_message() const { return message_.has_value(); }

QString AppModel::status_message() const {
  return message_ ? QString::fromStdString(*message_) : QString();
}

bool AppModel::status_message_is_error() const { return message_is_error_; }

void AppModel::navClick(int page) {
  if (page < 0 || static_cast<std::size_t>(page) >= kPages.size()) return;
  // page_ is not touched here; refresh() takes over the new page when the app reports the change.
  app_.on_nav_click(kPages[static_cast<std::size_t>(page)]);
}

QMenu* AppModel::row_menu() const { return row_menu_->menu(); }

// Brings the popup in line with the app's row menu state: closes it when none is shown, leaves it
// when it belongs to the current request, and otherwise builds it anew.
void AppModel::sync_row_menu() {
  const auto& shown = app_.row_menus().shown();
  if (!shown) {
    row_menu_->close();
    return;
  }
  const std::uint64_t serial = app_.row_menus().request() ? app_.row_menus().request()->serial : 0;
  // The serial tells one request from the next. The same serial with a menu in place means this
  // change was about something else, and rebuilding would disturb the open menu. A new right click
  // brings another serial, even on the same row.
  if (serial == row_menu_serial_ && row_menu_->menu() != nullptr) return;
  row_menu_serial_ = serial;
  // Every item acts on the row the menu was built for, whatever the lists hold by then.
  auto choose = [this, target = shown->target](const row_menu::RowAction& action) {
    app_.row_menus().run_action(target, action);
  };
  // Null when the parent is not a window, which the closing callback checks for before it uses it.
  auto* window = qobject_cast<QWindow*>(parent());
  row_menu_->show(*shown, window, choose, [this, window] {
    app_.row_menus().close();
    // The chosen action may have opened the editor, and then the focus must not be pulled back to
    // the tables.
    if (app_.editor_open()) return;
    // The keys go back to the tables, in the window the menu was over.
    if (window != nullptr) window->requestActivate();
    app_.keyboard().note_focus(app::KespApp::Focus::main_view());
  });
}

QVariantMap AppModel::row_kinds() {
  // Built once, on the first call; later calls return the same map.
  static const QVariantMap kinds = [] {
    static const char* const kNames[] = {"Blocked", "Notification", "Rule",      "Wildcard",
                                         "Alert",   "ChangeLog",    "List",      "Hash",
                                         "Program", "Remote",       "Connection"};
    // Ties the number of names to the last enumerator: with eleven names Connection has to be 10.
    // The order of the names must follow the enum by hand, since the index becomes the value.
    static_assert(std::size(kNames) == static_cast<std::size_t>(app::RowKind::Connection) + 1);
    QVariantMap out;
    for (std::size_t i = 0; i < std::size(kNames); ++i)
      out.insert(QString::fromLatin1(kNames[i]), static_cast<int>(i));
    return out;
  }();
  return kinds;
}

void AppModel::rowRightClick(int kind, const QString& key, double x, double y) {
  // Checked before the cast, with Connection as the highest value allowed.
  if (kind < 0 || kind > static_cast<int>(app::RowKind::Connection)) return;
  const auto k = static_cast<app::RowKind>(kind);
  const std::string text = key.toStdString();
  // Some kinds are identified by plain text and the others by a UUID, so the key is parsed only
  // for the latter.
  if (!row_menu::keyed_by_uuid(k)) {
    app_.on_row_right_click(app::RowKey::of_text(k, text), {x, y});
    return;
  }
  // A key that does not parse as a UUID is dropped, and no menu is requested.
  if (auto id = core::uuid::Uuid::parse(text)) {
    app_.on_row_right_click(app::RowKey::of_uuid(k, *id), {x, y});
  }
}

void AppModel::selectedRowBounds(double x, double y, double width, double height,
                                 double window_width, double window_height, int page_rows) {
  std::optional<row_menu::RowBounds> bounds;
  // A width or height of zero or less stands for no row, and the app then gets empty bounds.
  if (width > 0 && height > 0) bounds = row_menu::RowBounds{x, y, width, height};
  // The window's size is passed on even without a row. A negative page_rows becomes 0, as a cast
  // of -1 to size_t would give a huge count.
  app_.keyboard().note_selected_row_bounds(bounds, window_width, window_height,
                                           page_rows > 0 ? static_cast<std::size_t>(page_rows) : 0);
}

}  // namespace kesp::ui::window
