#include "ui/window/row_menu_popup.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <string>
#include <vector>

namespace kesp::ui::window {
namespace {

using row_menu::MenuEntry;
using row_menu::MenuModel;
using row_menu::RowAction;
using Decision = core::model::GuardDecision;

// "label", "(off)" for a disabled entry, "*" for one with an icon, "-" a separator and a
// submenu's entries in brackets.
std::string text_of(const QMenu& menu) {
  std::string out;
  for (QAction* a : menu.actions()) {
    if (!out.empty()) out += " | ";
    if (a->isSeparator()) {
      out += "-";
      continue;
    }
    out += a->text().toStdString();
    if (!a->icon().isNull()) out += "*";
    if (!a->isEnabled()) out += "(off)";
    if (a->menu() != nullptr) out += " [" + text_of(*a->menu()) + "]";
  }
  return out;
}

TEST(RowMenuPopup, SeparatorsOnlyBetweenEntriesAndADisabledSubmenuIsGreyAndEmpty) {
  const MenuModel model = {
      MenuEntry::separator(),
      MenuEntry::item("Allow", RowAction::Allow{}, false),
      MenuEntry::separator(),
      MenuEntry::separator(),
      MenuEntry::item("Edit\u2026", RowAction::Edit{}, true),
      MenuEntry::separator(),
      MenuEntry::submenu("Copy", {MenuEntry::item("Name", RowAction::Copy{"a"}, true)}, false),
      MenuEntry::submenu("Copy",
                         {MenuEntry::item("Name", RowAction::Copy{"a"}, true),
                          MenuEntry::item("Path", RowAction::Copy{""}, false)},
                         true),
      MenuEntry::submenu(
          "Allow temporarily",
          {MenuEntry::item("1 hour", RowAction::AllowFor{row_menu::TimedDuration::OneHour}, true)},
          true),
  };
  QMenu menu;
  build_popup_menu(menu, model, [](const RowAction&) {});
  EXPECT_EQ(text_of(menu),
            "Allow*(off) | - | Edit\u2026 | - | Copy(off) | Copy* [Name | Path(off)] | Allow "
            "temporarily [1 hour*]");
}

TEST(RowMenuPopup, EachActionHasItsIcon) {
  struct Case {
    RowAction action;
    MenuIcon icon;
  };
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
    SCOPED_TRACE(c.action.index());
    EXPECT_EQ(menu_icon(c.action), c.icon);
  }
}

TEST(RowMenuPopup, AChosenItemHandsBackItsOwnAction) {
  std::vector<RowAction> chosen;
  const MenuModel model = {
      MenuEntry::item("Block", RowAction::Block{}, true),
      MenuEntry::submenu("Copy", {MenuEntry::item("Name", RowAction::Copy{"name"}, true)}, true),
  };
  QMenu menu;
  build_popup_menu(menu, model, [&](const RowAction& a) { chosen.push_back(a); });
  menu.actions().at(1)->menu()->actions().at(0)->trigger();
  menu.actions().at(0)->trigger();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0], RowAction(RowAction::Copy{"name"}));
  EXPECT_EQ(chosen[1], RowAction(RowAction::Block{}));
}

TEST(RowMenuPopup, ANewMenuReplacesTheShownOneWithoutItsDismissal) {
  RowMenuPopup popup;
  int dismissed = 0;
  const row_menu::OpenRowMenu open{{MenuEntry::item("Block", RowAction::Block{}, true)},
                                   row_menu::RowTarget::NetworkProgram{"C:\\x"},
                                   {10, 10},
                                   row_menu::Anchor::TopLeft};
  popup.show(
      open, nullptr, [](const RowAction&) {}, [&] { ++dismissed; });
  QMenu* first = popup.menu();
  ASSERT_NE(first, nullptr);
  EXPECT_GE(first->minimumWidth(), 220);
  popup.show(
      open, nullptr, [](const RowAction&) {}, [&] { ++dismissed; });
  EXPECT_NE(popup.menu(), first);
  EXPECT_EQ(dismissed, 0);
  // The shown menu's own dismissal is told once.
  popup.menu()->close();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(popup.menu(), nullptr);
}

}  // namespace
}  // namespace kesp::ui::window
