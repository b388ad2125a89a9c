// A row's context menu as a native popup menu over the main window: built from its MenuModel,
// popped (never exec()'d, so no queued step runs inside another) at the corner the state asked
// for, and each chosen item handed back with its action.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <functional>
#include <map>
#include <tuple>

#include "ui/logic/row_menu_model.hpp"
#include "ui/row_menu/row_menu_state.hpp"

class QWindow;

namespace kesp::ui::window {

using ChooseAction = std::function<void(const row_menu::RowAction&)>;

// The icon before an item's label, chosen by its action; none for most.
enum class MenuIcon : std::uint8_t { None, Check, Ban, Info, Folder, Globe, Magnifier, Copy };
[[nodiscard]] MenuIcon menu_icon(const row_menu::RowAction& action);
// A submenu's: "Copy" has its own, the others none.
[[nodiscard]] MenuIcon submenu_icon(const row_menu::MenuEntry::Submenu& submenu);

// The menus' icons in the colours of a menu's text and of its highlighted entry, each drawn once
// per colours and scale and kept: a menu opens without drawing any SVG again.
class MenuIcons {
 public:
  // Null for MenuIcon::None.
  [[nodiscard]] QIcon icon(MenuIcon which, const QMenu& menu);

 private:
  std::map<std::tuple<MenuIcon, int, QRgb, QRgb>, QIcon> drawn_;
};

// Appends the model's entries to `menu`. A separator only follows an entry and never another
// separator; a disabled submenu is a greyed entry without items or icon; a chosen item calls
// `choose` with its action.
void build_popup_menu(QMenu& menu, const row_menu::MenuModel& model, const ChooseAction& choose,
                      MenuIcons& icons);

class RowMenuPopup final : public QObject {
  Q_OBJECT

 public:
  explicit RowMenuPopup(QObject* parent = nullptr);
  ~RowMenuPopup() override;
  RowMenuPopup(const RowMenuPopup&) = delete;
  RowMenuPopup& operator=(const RowMenuPopup&) = delete;

  // Shows `open` over `window` in place of any menu shown before; `dismissed` runs once when this
  // menu goes (an item chosen, Escape, a click outside), before a chosen item's `choose`.
  void show(const row_menu::OpenRowMenu& open, QWindow* window, const ChooseAction& choose,
            std::function<void()> dismissed);
  // Takes the shown menu away without telling its `dismissed`.
  void close();
  [[nodiscard]] QMenu* menu() const { return menu_; }

 private:
  QPointer<QMenu> menu_;
  MenuIcons icons_;
};

}  // namespace kesp::ui::window
