/*
 * Fills a native QMenu from a row menu's model, pops it up and keeps track of the one on show.
 * RowMenuPopup::show() closes the former menu, has build_popup_menu() fill a new one, recursing
 * into submenus, and places it by its anchor. Icons are picked from an item's action or a
 * submenu's label, then taken from the MenuIcons cache, which outlives the single menus. The
 * shared state is menu_: a hiding menu reports its dismissal only while menu_ still points to it,
 * so the order in which show() and close() change it matters.
 */
#include "ui/window/row_menu_popup.hpp"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QWindow>
#include <cmath>
#include <memory>
#include <string_view>
#include <utility>

#include "ui/window/asset_icon.hpp"

namespace kesp::ui::window {

namespace {

using row_menu::MenuEntry;
using row_menu::RowAction;

constexpr int kMinimumWidth = 220;
// In device-independent pixels; icon() multiplies it by the menu's scale.
constexpr int kIconSize = 16;

// Drawn on a 16 px grid; only their coverage counts, the menu's text colour fills it.
std::string_view icon_svg(MenuIcon icon) {
  // The views point into string literals, so they stay valid without an owner. An empty view means
  // that there is nothing to draw.
  switch (icon) {
    case MenuIcon::Check:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" stroke="#000" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"><circle cx="8" cy="8" r="6.3"/><path d="M5.2 8.2l2 2 3.7-4"/></svg>)";
    case MenuIcon::Ban:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" stroke="#000" stroke-width="1.4" stroke-linecap="round"><circle cx="8" cy="8" r="6.3"/><path d="M3.6 12.4l8.8-8.8"/></svg>)";
    case MenuIcon::Info:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" stroke="#000" stroke-width="1.4" stroke-linecap="round"><circle cx="8" cy="8" r="6.3"/><path d="M8 7.2v4"/><circle cx="8" cy="4.9" r="0.5" fill="#000"/></svg>)";
    case MenuIcon::Folder:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" stroke="#000" stroke-width="1.3" stroke-linejoin="round"><path d="M1.8 12.8V3.6h4l1.4 1.6h5.6v2"/><path d="M1.8 12.8l2.2-5.6h10.2l-2.2 5.6z"/></svg>)";
    case MenuIcon::Globe:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" stroke="#000" stroke-width="1.2"><circle cx="8" cy="8" r="6.3"/><ellipse cx="8" cy="8" rx="2.7" ry="6.3"/><path d="M1.9 6h12.2M1.9 10h12.2"/></svg>)";
    case MenuIcon::Magnifier:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" stroke="#000" stroke-width="1.5" stroke-linecap="round"><circle cx="6.8" cy="6.8" r="4.5"/><path d="M10.2 10.2l4 4"/></svg>)";
    case MenuIcon::Copy:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" fill="none" stroke="#000" stroke-width="1.3" stroke-linejoin="round"><rect x="5.3" y="5.3" width="8.4" height="8.9" rx="1.2"/><path d="M10.5 5.3V3a1.2 1.2 0 0 0-1.2-1.2H3.5A1.2 1.2 0 0 0 2.3 3v7.3a1.2 1.2 0 0 0 1.2 1.2h1.8"/></svg>)";
    case MenuIcon::None:
      break;
  }
  return {};
}

QImage drawn_icon(std::string_view svg, int side, qreal scale, const QColor& colour) {
  // `side` counts physical pixels. The ratio set below makes a 24 px image at scale 1.5 show as 16
  // px instead of 24.
  QImage image = draw_svg(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())),
                          QSize(side, side), colour);
  image.setDevicePixelRatio(scale);
  return image;
}

// fromStdString reads UTF-8, so a label such as "Edit…" keeps its ellipsis.
QString qtext(const std::string& s) { return QString::fromStdString(s); }

// True when the last thing added is an entry; false for an empty menu, which is what drops leading
// separators.
bool ends_open(const QMenu& menu) {
  const auto actions = menu.actions();
  return !actions.isEmpty() && !actions.back()->isSeparator();
}

}  // namespace

QIcon MenuIcons::icon(MenuIcon which, const QMenu& menu) {
  const std::string_view svg = icon_svg(which);
  if (svg.empty()) return {};
  const qreal scale = menu.devicePixelRatioF();
  // At scale 1.25 this gives 20 px, at 1.5 it gives 24.
  const int side = static_cast<int>(std::lround(kIconSize * scale));
  const QColor text = menu.palette().color(QPalette::Text);
  // The style draws a highlighted entry's icon in the Active mode, on the highlight.
  const QColor highlighted = menu.palette().color(QPalette::HighlightedText);
  // Whatever changes the drawing has to be in the key, or a menu with another palette or scale
  // would get stale icons. The scale enters through `side`.
  const auto key = std::make_tuple(which, side, text.rgba(), highlighted.rgba());
  if (const auto found = drawn_.find(key); found != drawn_.end()) return found->second;
  QIcon icon;
  icon.addPixmap(QPixmap::fromImage(drawn_icon(svg, side, scale, text)), QIcon::Normal);
  icon.addPixmap(QPixmap::fromImage(drawn_icon(svg, side, scale, highlighted)), QIcon::Active);
  drawn_.emplace(key, icon);
  return icon;
}

MenuIcon submenu_icon(const MenuEntry::Submenu& submenu) {
  // Matches the label's exact text, so a renamed "Copy" submenu loses its icon.
  return submenu.label == "Copy" ? MenuIcon::Copy : MenuIcon::None;
}

MenuIcon menu_icon(const RowAction& action) {
  if (action.is<RowAction::Allow>() || action.is<RowAction::AllowFor>() ||
      action.is<RowAction::Acknowledge>() || action.is<RowAction::AllowFile>())
    return MenuIcon::Check;
  if (action.is<RowAction::Block>() || action.is<RowAction::BlockFor>()) return MenuIcon::Ban;
  // A guard decision needs a second look at its value: Accept and Disable share the icons of
  // allowing and blocking, while Enable leaves the switch and gets none.
  if (const auto* guard = action.get<RowAction::GuardDecide>()) {
    switch (guard->decision) {
      case core::model::GuardDecision::Accept:
        return MenuIcon::Check;
      case core::model::GuardDecision::Disable:
        return MenuIcon::Ban;
      case core::model::GuardDecision::Enable:
        break;
    }
    return MenuIcon::None;
  }
  if (action.is<RowAction::Properties>()) return MenuIcon::Info;
  if (action.is<RowAction::OpenLocation>()) return MenuIcon::Folder;
  if (action.is<RowAction::CheckFile>() || action.is<RowAction::Lookup>()) return MenuIcon::Globe;
  if (action.is<RowAction::SearchRules>()) return MenuIcon::Magnifier;
  return MenuIcon::None;
}

void build_popup_menu(QMenu& menu, const row_menu::MenuModel& model, const ChooseAction& choose,
                      MenuIcons& icons) {
  for (const MenuEntry& entry : model) {
    if (entry.is_separator()) {
      // Looks at the menu built so far, not at the model: separator, Allow, separator, separator,
      // Properties becomes Allow, separator, Properties. A separator that ends the model after an
      // entry is still added.
      if (ends_open(menu)) menu.addSeparator();
    } else if (const auto* item = entry.as_item()) {
      QAction* action =
          menu.addAction(icons.icon(menu_icon(item->action), menu), qtext(item->label));
      action->setEnabled(item->enabled);
      // The lambda holds copies of `choose` and the action, so the model may be gone by the time
      // the item is chosen. With the menu as context, the connection ends with it.
      QObject::connect(action, &QAction::triggered, &menu,
                       [choose, chosen = item->action] { choose(chosen); });
    } else if (const auto* sub = entry.as_submenu()) {
      if (!sub->enabled) {
        // Greyed, empty and plain: nothing in it could be chosen.
        menu.addAction(qtext(sub->label))->setEnabled(false);
        continue;
      }
      QMenu* inner = menu.addMenu(icons.icon(submenu_icon(*sub), menu), qtext(sub->label));
      inner->setMinimumWidth(kMinimumWidth);
      // The submenu shares the callback and the icon cache, so a nested item reports its choice
      // just as a top-level one does.
      build_popup_menu(*inner, sub->items, choose, icons);
    }
  }
}

RowMenuPopup::RowMenuPopup(QObject* parent) : QObject(parent) {}

// The menu has no parent that would delete it, so it is closed here.
RowMenuPopup::~RowMenuPopup() { close(); }

void RowMenuPopup::show(const row_menu::OpenRowMenu& open, QWindow* window,
                        const ChooseAction& choose, std::function<void()> dismissed) {
  close();
  // Owned by itself through WA_DeleteOnClose; menu_ is a QPointer and turns null when the menu is
  // deleted.
  auto* menu = new QMenu;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setMinimumWidth(kMinimumWidth);
  build_popup_menu(*menu, open.model, choose, icons_);
  // The menu hides before its chosen item triggers: the item's step finds the menu gone.
  connect(menu, &QMenu::aboutToHide, this, [this, menu, dismissed = std::move(dismissed)] {
    // A menu taken away by close() or replaced by show() is no longer menu_, so it hides without a
    // word.
    if (menu_ != menu) return;
    // Cleared before the callback, so that `dismissed` can open another menu or call close()
    // without meeting this one. The callback is called unchecked and must not be empty.
    menu_ = nullptr;
    dismissed();
  });
  menu_ = menu;
  // The fraction is cut off. Without a window the position is used as a screen position.
  QPoint at(static_cast<int>(open.position.x), static_cast<int>(open.position.y));
  if (window != nullptr) at = window->mapToGlobal(at);
  // The anchor names the menu corner that lands on the point. For BottomRight at (500, 400) and a
  // size hint of 220 x 150, the top-left corner moves to (280, 250).
  if (open.anchor == row_menu::Anchor::BottomLeft || open.anchor == row_menu::Anchor::BottomRight)
    at.ry() -= menu->sizeHint().height();
  if (open.anchor == row_menu::Anchor::TopRight || open.anchor == row_menu::Anchor::BottomRight)
    at.rx() -= menu->sizeHint().width();
  menu->popup(at);
}

void RowMenuPopup::close() {
  // menu_ is emptied before the menu closes; the other way round, the aboutToHide handler would
  // still find its menu there and run `dismissed`.
  QPointer<QMenu> menu = std::exchange(menu_, nullptr);
  if (menu) menu->close();
}

}  // namespace kesp::ui::window
