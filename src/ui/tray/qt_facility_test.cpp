// Qt's tray facility on the offscreen platform: its menu entries and their states, the queues of
// clicks and choices, and why the program has no tray there.
#include "ui/tray/qt_facility.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "ui/tray/tray.hpp"

namespace kesp::ui::tray {
namespace {

TEST(QtFacility, EntriesTakeTheirKindTextAndStates) {
  QtFacility f;
  const auto item = f.add(kRootMenu, {EntryKind::Item, "Open & close", true, false});
  const auto check = f.add(kRootMenu, {EntryKind::CheckItem, "Notifications", false, true});
  ASSERT_TRUE(f.add(kRootMenu, {EntryKind::Separator, "", true, false}));
  const auto sub = f.add(kRootMenu, {EntryKind::Submenu, "For a while", false, false});
  ASSERT_TRUE(item && check && sub);
  const auto inner = f.add(*sub, {EntryKind::Item, "15 minutes", true, false});
  ASSERT_TRUE(inner);
  EXPECT_FALSE(f.add("no such menu", {EntryKind::Item, "x", true, false}));

  const QList<QAction*> top = f.menu().actions();
  ASSERT_EQ(top.size(), 4);
  // An "&" is shown as written, not taken as an accelerator.
  EXPECT_EQ(top[0]->text(), QStringLiteral("Open && close"));
  EXPECT_FALSE(top[0]->isCheckable());
  EXPECT_TRUE(top[1]->isCheckable());
  EXPECT_TRUE(top[1]->isChecked());
  EXPECT_FALSE(top[1]->isEnabled());
  EXPECT_TRUE(top[2]->isSeparator());
  ASSERT_NE(top[3]->menu(), nullptr);
  EXPECT_FALSE(top[3]->isEnabled());
  ASSERT_EQ(top[3]->menu()->actions().size(), 1);
  EXPECT_EQ(top[3]->menu()->actions()[0], f.action(*inner));

  f.set_text(*item, "kesp \u2013 Medium");
  EXPECT_EQ(top[0]->text(), QString::fromUtf8("kesp \u2013 Medium"));
  f.set_enabled(*sub, true);
  EXPECT_TRUE(top[3]->isEnabled());
  f.set_checked(*check, false);
  EXPECT_FALSE(f.checked(*check));
  // A plain item has no check mark to set.
  f.set_checked(*item, true);
  EXPECT_FALSE(f.checked(*item));
}

TEST(QtFacility, ChoicesAndClicksAreQueuedUntilTaken) {
  QtFacility f;
  const auto open = f.add(kRootMenu, {EntryKind::Item, "Open kesp", true, false});
  const auto check = f.add(kRootMenu, {EntryKind::CheckItem, "Learn", true, false});
  ASSERT_TRUE(open && check);
  // A click toggles the check mark by itself, before the choice is queued.
  f.action(*check)->trigger();
  f.action(*open)->trigger();
  f.action(*check)->trigger();
  EXPECT_FALSE(f.checked(*check));
  EXPECT_EQ(f.take_menu_events(), (std::vector<EntryId>{*check, *open, *check}));
  EXPECT_TRUE(f.take_menu_events().empty());

  emit f.icon().activated(QSystemTrayIcon::Trigger);
  emit f.icon().activated(QSystemTrayIcon::Context);
  emit f.icon().activated(QSystemTrayIcon::DoubleClick);
  emit f.icon().activated(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(f.take_clicks(), (std::vector<IconClick>{IconClick::LeftUp, IconClick::Other,
                                                     IconClick::LeftDouble, IconClick::Other}));
  EXPECT_TRUE(f.take_clicks().empty());
}

TEST(QtFacility, ImagesAndTooltip) {
  QtFacility f;
  f.set_image(TrayImage{2, std::vector<std::uint8_t>(16, 255)});
  EXPECT_FALSE(f.icon().icon().isNull());
  // Too few pixels for its size: no image rather than a broken one.
  f.set_image(TrayImage{4, std::vector<std::uint8_t>(16, 255)});
  EXPECT_TRUE(f.icon().icon().isNull());
  f.set_image(std::nullopt);
  EXPECT_TRUE(f.icon().icon().isNull());
  f.set_tooltip("kesp \u2013 service not reachable");
  EXPECT_EQ(f.icon().toolTip(), QString::fromUtf8("kesp \u2013 service not reachable"));
}

TEST(MakeTray, OffscreenThereIsNoSystemTrayAndTheReasonSaysSo) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  QtFacility f;
  const auto shown = f.show("kesp", std::nullopt);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "the desktop has no system tray (Qt platform \"offscreen\")");
  EXPECT_FALSE(f.icon().isVisible());

  const auto tray = make_tray();
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error(), "the desktop has no system tray (Qt platform \"offscreen\")");
}

}  // namespace
}  // namespace kesp::ui::tray
