// What one main window's QML sees of its KespApp: the frame's state as properties and the
// frame's actions as invokables. There is one per main window, given to every QML file of that
// window as `app`. It holds the ten page adapters (pages/*_model.hpp), one per page; a page's
// body gets its own as `model`, and what a page shows and does goes into its adapter and its
// QML file only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/args/page.hpp"

class QMenu;

namespace kesp::ui::app {
class KespApp;
}

namespace kesp::ui::window {

class RowMenuPopup;

namespace pages {
class PageModel;
}

class AppModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString pipeName READ pipe_name CONSTANT)
  // ---- the frame and the navigation ----
  // The current page's ordinal and command-line name ("overview" ... "settings").
  Q_PROPERTY(int page READ page NOTIFY pageChanged)
  Q_PROPERTY(QString pageName READ page_name NOTIFY pageChanged)
  // The navigation labels and page names, in page order (Settings last).
  Q_PROPERTY(QStringList navLabels READ nav_labels CONSTANT)
  Q_PROPERTY(QStringList pageNames READ page_names CONSTANT)
  Q_PROPERTY(bool hasStatusMessage READ has_status_message NOTIFY statusMessageChanged)
  Q_PROPERTY(QString statusMessage READ status_message NOTIFY statusMessageChanged)
  Q_PROPERTY(bool statusMessageIsError READ status_message_is_error NOTIFY statusMessageChanged)
  Q_PROPERTY(bool statusMessageIsWarning READ status_message_is_warning NOTIFY statusMessageChanged)
  // The eighteen colours by name (background ... list_active_border).
  Q_PROPERTY(QVariantMap colors READ colors CONSTANT)
  // Per page, its count badge ("1" ... "99", "99+") or empty.
  Q_PROPERTY(QStringList navBadges READ nav_badges NOTIFY changed)
  // The icon of each page's entry, by asset path ("kesp/nav/rules.svg").
  Q_PROPERTY(QStringList navIcons READ nav_icons CONSTANT)
  // The rule editor's dialog.
  Q_PROPERTY(QObject* editor READ editor CONSTANT)
  // The header strip, its popover and menus, and the service hint rows (HeaderModel).
  Q_PROPERTY(QObject* header READ header CONSTANT)
  // The tables' sort controls.
  Q_PROPERTY(QObject* sorting READ sorting CONSTANT)
  // Where the window wants the keyboard focus: -1 the tables, -2 elsewhere, -3 the editor's
  // control focusControl names, else an input's number.
  Q_PROPERTY(int focusTarget READ focus_target NOTIFY focusChanged)
  Q_PROPERTY(QString focusControl READ focus_control NOTIFY focusChanged)
  // The row kinds by name ("Blocked" … "Connection") for rowRightClick.
  Q_PROPERTY(QVariantMap rowKinds READ row_kinds CONSTANT)

 public:
  AppModel(app::KespApp& app, QString title, QObject* parent = nullptr);

  [[nodiscard]] app::KespApp& kesp_app() const { return app_; }

  [[nodiscard]] QString title() const { return title_; }
  [[nodiscard]] QString pipe_name() const;
  [[nodiscard]] int page() const;
  [[nodiscard]] QString page_name() const;
  [[nodiscard]] static QStringList nav_labels();
  [[nodiscard]] static QStringList page_names();
  [[nodiscard]] bool has_status_message() const;
  [[nodiscard]] QString status_message() const;
  [[nodiscard]] bool status_message_is_error() const;
  [[nodiscard]] bool status_message_is_warning() const { return message_is_warning_; }
  [[nodiscard]] QVariantMap colors() const { return colors_; }
  [[nodiscard]] QStringList nav_badges() const;
  [[nodiscard]] static QStringList nav_icons();
  [[nodiscard]] QObject* editor() const { return editor_; }
  [[nodiscard]] QObject* header() const { return header_; }
  [[nodiscard]] QObject* sorting() const { return sorting_; }
  [[nodiscard]] int focus_target() const { return focus_target_; }
  [[nodiscard]] QString focus_control() const;
  [[nodiscard]] static QVariantMap row_kinds();
  // The row menu on screen; null while none is.
  [[nodiscard]] QMenu* row_menu() const;

  // A click on the navigation entry of the page with this ordinal; another number is ignored.
  Q_INVOKABLE void navClick(int page);
  // The adapter of the page with this ordinal; null for another number.
  Q_INVOKABLE QObject* pageModel(int page) const;
  // The text input with this number (the order of KespApp::Input); null for another.
  Q_INVOKABLE QObject* input(int index) const;
  // "Dismiss" of the status message line.
  Q_INVOKABLE void dismissMessage();
  // The tables (the main view) took the keyboard focus.
  Q_INVOKABLE void mainFocused();
  // Another control took it (a button, an entry of the navigation that Tab stopped at), so that
  // a redraw does not take it back to the tables.
  Q_INVOKABLE void focusedElsewhere();
  // An editor's choice, check box or button (by element id) took it: Tab goes on from there.
  Q_INVOKABLE void controlFocused(const QString& id);
  // Enter on the tables: the selected row opens (its editor, or its details).
  Q_INVOKABLE void openSelectedRow();
  // A right click at (x, y) in the window on the row of that kind (a value of rowKinds) and key
  // (a UUID's text for the kinds keyed by one): selects the row and opens its menu there. A key
  // that does not read is ignored.
  Q_INVOKABLE void rowRightClick(int kind, const QString& key, double x, double y);
  // The selected row's bounds in the window, or a zero width and height while it is out of
  // view; the window's size; how many such rows its list shows at once (0: not known).
  Q_INVOKABLE void selectedRowBounds(double x, double y, double width, double height,
                                     double window_width, double window_height, int page_rows = 0);
  [[nodiscard]] pages::PageModel& page_model(Page page) const;

 signals:
  void pageChanged();
  void statusMessageChanged();
  void focusChanged();
  // Anything of the KespApp changed (a page binds to this when no finer signal fits).
  void changed();
  // The selected row is to leave its bounds now (selectedRowBounds), before a menu opens beside
  // it.
  void rowBoundsWanted();

 private:
  // Tells QML what changed since the last look, from the KespApp's one `changed`.
  void refresh();
  // Shows the menu the state holds, replacing an older one, or takes it away.
  void sync_row_menu();

  app::KespApp& app_;
  QString title_;
  Page page_;
  std::optional<std::string> message_;
  bool message_is_error_ = false;
  bool message_is_warning_ = false;
  std::array<pages::PageModel*, kPages.size()> pages_{};  // children of this object
  QVariantMap colors_;
  QObject* editor_ = nullptr;     // a child
  QObject* header_ = nullptr;     // a child
  QObject* sorting_ = nullptr;    // a child
  std::vector<QObject*> inputs_;  // children, in input order
  int focus_target_ = -2;
  RowMenuPopup* row_menu_ = nullptr;  // a child
  // The request the shown menu came from; a new one is a new menu.
  std::uint64_t row_menu_serial_ = 0;
};

}  // namespace kesp::ui::window
