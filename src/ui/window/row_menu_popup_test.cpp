/*
 * Checks how a model becomes a QMenu, which icon an action gets, how icons are coloured and
 * cached, and when a popup reports its dismissal. The building tests work on menus that are never
 * shown: entries_text() flattens one into a string to compare, and trigger() stands for the user's
 * choice. The icon tests read pixels back through ink(), so they check the colours that were
 * really drawn. Only the last test shows menus, through RowMenuPopup. Being widgets, the menus
 * need a QApplication to exist.
 */
#include "ui/window/row_menu_popup.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <optional>
#include <string>
#include <vector>

namespace kesp::ui::window {
namespace {

using row_menu::MenuEntry;
using row_menu::MenuModel;
using row_menu::RowAction;
using Decision = core::model::GuardDecision;

// "Label(off)[icon] | - | Sub ▸ [..]", as a user reads the built menu.
std::string entries_text(const QMenu& menu) {
  // The marks come in a fixed order, "(off)", then "[icon]", then the submenu's entries, and the
  // expected strings must follow it. An empty menu gives an empty string.
  std::string out;
  for (const QAction* a : menu.actions()) {
    if (!out.empty()) out += " | ";
    // Separators are written out even at the start or in a row, so one that should have been
    // dropped shows up in the comparison.
    if (a->isSeparator()) {
      out += "-";
      continue;
    }
    out += a->text().toStdString();
    if (!a->isEnabled()) out += "(off)";
    if (!a->icon().isNull()) out += "[icon]";
    // Recurses, so a submenu is checked with its own marks at whatever depth it lies.
    if (a->menu() != nullptr) out += " > [" + entries_text(*a->menu()) + "]";
  }
  return out;
}

MenuEntry item(const char* label, RowAction action, bool enabled = true) {
  return MenuEntry::item(label, std::move(action), enabled);
}

TEST(BuildPopupMenu, CollapsesSeparatorsGreysDisabledEntriesAndEmptiesADisabledSubmenu) {
  const MenuEntry copy_items[] = {item("Name", RowAction::Copy{"n"}),
                                  item("Program path", RowAction::Copy{"p"})};
  // The enabled and the disabled "Copy" case share this model, so the flag alone explains why one
  // lists two entries and the other none.
  const MenuModel copy(std::begin(copy_items), std::end(copy_items));
  struct Case {
    const char* what;
    MenuModel model;
    const char* text;
  };
  // Expected icons follow menu_icon(): "1 hour" is an AllowFor and has one, while "Name" is a Copy
  // and has none even though its submenu does. In the last case both separators meet an empty
  // menu, so nothing is added.
  const Case cases[] = {
      {"leading and doubled separators",
       {MenuEntry::separator(), item("Allow", RowAction::Allow{}), MenuEntry::separator(),
        MenuEntry::separator(), item("Properties", RowAction::Properties{})},
       "Allow[icon] | - | Properties[icon]"},
      {"a disabled item keeps its icon, greyed",
       {item("Allow", RowAction::Allow{}, false), item("Edit…", RowAction::Edit{})},
       "Allow(off)[icon] | Edit…"},
      {"an enabled Copy submenu with its icon and items",
       {item("Block", RowAction::Block{}), MenuEntry::separator(),
        MenuEntry::submenu("Copy", copy, true)},
       "Block[icon] | - | Copy[icon] > [Name | Program path]"},
      {"a disabled submenu: greyed, empty, without icon",
       {item("Open file location", RowAction::OpenLocation{"C:\\a.exe"}),
        MenuEntry::submenu("Copy", copy, false)},
       "Open file location[icon] | Copy(off)"},
      {"other submenus have no icon; their items have theirs",
       {MenuEntry::submenu(
            "Allow temporarily",
            {item("1 hour", RowAction::AllowFor{row_menu::TimedDuration::OneHour}),
             item("Until restart", RowAction::AllowFor{row_menu::TimedDuration::UntilRestart})},
            true),
        MenuEntry::submenu(
            "Mixed", {item("Block", RowAction::Block{}), item("Allow", RowAction::Allow{})}, true)},
       "Allow temporarily > [1 hour[icon] | Until restart[icon]] | Mixed > [Block[icon] | "
       "Allow[icon]]"},
      {"only separators", {MenuEntry::separator(), MenuEntry::separator()}, ""},
  };
  // One cache serves all the cases, as it serves successive menus in RowMenuPopup.
  MenuIcons icons;
  for (const Case& c : cases) {
    // A new menu for each case, because build_popup_menu() appends to what is already there.
    QMenu menu;
    build_popup_menu(
        menu, c.model, [](const RowAction&) {}, icons);
    EXPECT_EQ(entries_text(menu), c.text) << c.what;
  }
}

TEST(BuildPopupMenu, AChosenItemHandsBackItsOwnAction) {
  // The two payloads differ, so handing back the neighbour's action would be noticed.
  const MenuEntry copy_items[] = {item("Name", RowAction::Copy{"first"}),
                                  item("Program path", RowAction::Copy{"C:\\a.exe"})};
  const MenuModel model = {
      item("Block", RowAction::Block{}),
      MenuEntry::submenu("Copy", MenuModel(std::begin(copy_items), std::end(copy_items)), true)};
  MenuIcons icons;
  QMenu menu;
  std::vector<RowAction> chosen;
  build_popup_menu(
      menu, model, [&](const RowAction& a) { chosen.push_back(a); }, icons);
  // Asserted, not just expected: the indexing below relies on both entries being there.
  ASSERT_EQ(menu.actions().size(), 2);
  QMenu* sub = menu.actions()[1]->menu();
  ASSERT_NE(sub, nullptr);
  // The nested item goes first, so `chosen` must follow the order of triggering, with the Copy
  // before the Block, and not the order of the model.
  sub->actions()[1]->trigger();
  menu.actions()[0]->trigger();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0], RowAction(RowAction::Copy{"C:\\a.exe"}));
  EXPECT_EQ(chosen[1], RowAction(RowAction::Block{}));
}

// The colour of the icon's most opaque pixel.
std::optional<QColor> ink(const QIcon& icon, QIcon::Mode mode) {
  // Strokes have antialiased, partly transparent edges whose colour is less exact when read back;
  // the most opaque pixel comes closest to the ink.
  const QImage image = icon.pixmap(QSize(16, 16), mode).toImage();
  std::optional<QColor> best;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (!best || c.alpha() > best->alpha()) best = c;
    }
  // A blank or very faint drawing counts as no ink, so a fully transparent icon fails the caller's
  // assertion instead of yielding a meaningless colour.
  if (!best || best->alpha() < 200) return std::nullopt;
  return best;
}

TEST(MenuIcons, DrawnOnceInTheTextColourAndOnTheHighlightInItsTextColour) {
  MenuIcons icons;
  QMenu menu;
  QPalette palette = menu.palette();
  // Set without a colour group, the colour holds for all of them, so the result does not depend on
  // whether the menu is active.
  palette.setColor(QPalette::Text, QColor(20, 30, 40));
  palette.setColor(QPalette::HighlightedText, QColor(250, 250, 250));
  menu.setPalette(palette);
  EXPECT_TRUE(icons.icon(MenuIcon::None, menu).isNull());
  for (MenuIcon which : {MenuIcon::Check, MenuIcon::Ban, MenuIcon::Info, MenuIcon::Folder,
                         MenuIcon::Globe, MenuIcon::Magnifier, MenuIcon::Copy}) {
    // Copies of a QIcon share their cacheKey, so an equal key from the second call shows that the
    // stored icon came back and nothing was drawn anew.
    const QIcon icon = icons.icon(which, menu);
    ASSERT_FALSE(icon.isNull());
    // The same drawing for the next menu.
    EXPECT_EQ(icons.icon(which, menu).cacheKey(), icon.cacheKey());
    const auto normal = ink(icon, QIcon::Normal);
    const auto active = ink(icon, QIcon::Active);
    ASSERT_TRUE(normal && active) << static_cast<int>(which);
    EXPECT_EQ(normal->rgb(), QColor(20, 30, 40).rgb()) << static_cast<int>(which);
    EXPECT_EQ(active->rgb(), QColor(250, 250, 250).rgb()) << static_cast<int>(which);
  }
  // Other colours are other drawings.
  palette.setColor(QPalette::Text, QColor(200, 0, 0));
  // The text colour is part of the cache key. Without it, the Ban icon drawn above would come back
  // in (20, 30, 40) instead of red.
  menu.setPalette(palette);
  const auto red = ink(icons.icon(MenuIcon::Ban, menu), QIcon::Normal);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->rgb(), QColor(200, 0, 0).rgb());
}

TEST(RowMenuPopup, EachActionHasItsIcon) {
  struct Case {
    RowAction action;
    MenuIcon icon;
  };
  // All three guard decisions are listed, since they lead to different icons. The last three rows
  // match no branch of menu_icon() and reach its final return.
  const Case cases[] = {
      {RowAction::Allow{}, MenuIcon::Check},
      {RowAction::AllowFor{}, MenuIcon::Check},
      {RowAction::Acknowledge{}, MenuIcon::Check},
      {RowAction::AllowFile{}, MenuIcon::Check},
      {RowAction::GuardDecide{Decision::Accept}, MenuIcon::Check},
      {RowAction::Block{}, MenuIcon::Ban},
      {RowAction::BlockFor{}, MenuIcon::Ban},
      {RowAction::GuardDecide{Decision::Disable}, MenuIcon::Ban},
      {RowAction::GuardDecide{Decision::Enable}, MenuIcon::None},
      {RowAction::Properties{}, MenuIcon::Info},
      {RowAction::OpenLocation{"C:\\x"}, MenuIcon::Folder},
      {RowAction::CheckFile{"C:\\x"}, MenuIcon::Globe},
      {RowAction::Lookup{"8.8.8.8", lookups::LookupKind::Ip}, MenuIcon::Globe},
      {RowAction::SearchRules{"C:\\x"}, MenuIcon::Magnifier},
      {RowAction::Delete{}, MenuIcon::None},
      {RowAction::Copy{"x"}, MenuIcon::None},
      {RowAction::Ignore{}, MenuIcon::None},
  };
  for (const Case& c : cases) {
    // The rows share one expectation, so the action's index is added to a failure message to tell
    // them apart.
    SCOPED_TRACE(c.action.index());
    EXPECT_EQ(menu_icon(c.action), c.icon);
  }
}

TEST(RowMenuPopup, ANewMenuReplacesTheShownOneWithoutItsDismissal) {
  RowMenuPopup popup;
  int dismissed = 0;
  // With TopLeft and no window, the menu is placed at (10, 10) on the screen, with no shift by its
  // size.
  const row_menu::OpenRowMenu open{{MenuEntry::item("Block", RowAction::Block{}, true)},
                                   row_menu::RowTarget::NetworkProgram{"C:\\x"},
                                   {10, 10},
                                   row_menu::Anchor::TopLeft};
  popup.show(
      open, nullptr, [](const RowAction&) {}, [&] { ++dismissed; });
  QMenu* first = popup.menu();
  ASSERT_NE(first, nullptr);
  // The number is written out because kMinimumWidth is local to the source file.
  EXPECT_GE(first->minimumWidth(), 220);
  popup.show(
      open, nullptr, [](const RowAction&) {}, [&] { ++dismissed; });
  // `first` is compared as an address only; a closed menu deletes itself, so it must not be
  // dereferenced here.
  EXPECT_NE(popup.menu(), first);
  EXPECT_EQ(dismissed, 0);
  // The shown menu's own dismissal is told once.
  popup.menu()->close();
  // The QMenu was closed directly, not through RowMenuPopup::close(), so menu_ still pointed to it
  // and the handler ran the second callback. The first menu's callback would have raised the count
  // earlier.
  EXPECT_EQ(dismissed, 1);
  // The handler itself clears menu_, so this holds whether or not the menu has been deleted yet.
  EXPECT_EQ(popup.menu(), nullptr);
}

}  // namespace
}  // namespace kesp::ui::window
