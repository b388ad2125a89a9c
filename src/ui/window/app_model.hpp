// What one main window's QML sees of its KespApp: the frame's state as properties and the
// frame's actions as invokables. There is one per main window, given to every QML file of that
// window as `app`. It holds the ten page adapters (pages/*_model.hpp), one per page; a page's
// body gets its own as `model`, and what a page shows and does goes into its adapter and its
// QML file only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/args/page.hpp"

namespace kesp::ui::app {
class KespApp;
}

namespace kesp::ui::window {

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
  // The seventeen colours by name (background ... list_active_border).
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
  // Where the window wants the keyboard focus: -1 the tables, -2 elsewhere, else an input's
  // number.
  Q_PROPERTY(int focusTarget READ focus_target NOTIFY focusChanged)
  // ---- the row menu ----
  Q_PROPERTY(bool rowMenuOpen READ row_menu_open NOTIFY rowMenuChanged)
  // Where the menu's corner lies, in window coordinates, and which corner (0 top-left,
  // 1 top-right, 2 bottom-left, 3 bottom-right).
  Q_PROPERTY(double rowMenuX READ row_menu_x NOTIFY rowMenuChanged)
  Q_PROPERTY(double rowMenuY READ row_menu_y NOTIFY rowMenuChanged)
  Q_PROPERTY(int rowMenuAnchor READ row_menu_anchor NOTIFY rowMenuChanged)
  // Top to bottom: {kind: "item"|"separator"|"submenu", label, enabled, items: [{label,
  // enabled}]}.
  Q_PROPERTY(QVariantList rowMenuEntries READ row_menu_entries NOTIFY rowMenuChanged)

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
  [[nodiscard]] QVariantMap colors() const { return colors_; }
  [[nodiscard]] QStringList nav_badges() const;
  [[nodiscard]] static QStringList nav_icons();
  [[nodiscard]] QObject* editor() const { return editor_; }
  [[nodiscard]] QObject* header() const { return header_; }
  [[nodiscard]] QObject* sorting() const { return sorting_; }
  [[nodiscard]] int focus_target() const { return focus_target_; }
  [[nodiscard]] bool row_menu_open() const;
  [[nodiscard]] double row_menu_x() const;
  [[nodiscard]] double row_menu_y() const;
  [[nodiscard]] int row_menu_anchor() const;
  [[nodiscard]] QVariantList row_menu_entries() const;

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
  // The row menu's entry `entry`, and inside a submenu its item `sub` (-1 for none).
  Q_INVOKABLE void rowMenuChoose(int entry, int sub);
  // Escape or a click outside the menu.
  Q_INVOKABLE void closeRowMenu();
  // The selected row's bounds in the window, or a zero width and height while it is out of
  // view; the window's size.
  Q_INVOKABLE void selectedRowBounds(double x, double y, double width, double height,
                                     double window_width, double window_height);
  [[nodiscard]] pages::PageModel& page_model(Page page) const;

 signals:
  void pageChanged();
  void statusMessageChanged();
  void focusChanged();
  void rowMenuChanged();
  // Anything of the KespApp changed (a page binds to this when no finer signal fits).
  void changed();

 private:
  // Tells QML what changed since the last look, from the KespApp's one `changed`.
  void refresh();

  app::KespApp& app_;
  QString title_;
  Page page_;
  std::optional<std::string> message_;
  bool message_is_error_ = false;
  std::array<pages::PageModel*, kPages.size()> pages_{};  // children of this object
  QVariantMap colors_;
  QObject* editor_ = nullptr;     // a child
  QObject* header_ = nullptr;     // a child
  QObject* sorting_ = nullptr;    // a child
  std::vector<QObject*> inputs_;  // children, in input order
  int focus_target_ = -2;
  // The request the open menu came from; a new one is a new menu.
  std::uint64_t row_menu_serial_ = 0;
  bool row_menu_open_ = false;
};

}  // namespace kesp::ui::window
