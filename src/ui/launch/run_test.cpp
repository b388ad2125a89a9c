#include "ui/launch/run.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMenu>

namespace kesp::ui::launch {
namespace {

// The system's UI family missing (wine without Tahoma): the face drawn is the one a sans-serif
// request gets, never the serif one.
TEST(ApplicationFont, AMissingFamilyFallsBackToASansSerifFace) {
  const QFont before = QGuiApplication::font();
  QFont missing = before;
  missing.setFamilies({QStringLiteral("kesp no such family")});
  missing.setStyleHint(QFont::AnyStyle);
  QGuiApplication::setFont(missing);

  keep_sans_serif_fallback();
  const QFont font = QGuiApplication::font();
  QFont serif = missing;
  serif.setStyleHint(QFont::Serif);
  const QString drawn = QFontInfo(font).family();
  EXPECT_NE(drawn, QFontInfo(serif).family());
  EXPECT_EQ(font.pointSizeF(), before.pointSizeF()) << "only the fallback changes";
  // Every launch of the process sets it: the list does not grow.
  keep_sans_serif_fallback();
  EXPECT_EQ(QGuiApplication::font().families(), font.families());
  QGuiApplication::setFont(before);
}

// The platform theme gives menus a font of their own (under wine a serif one, its family being
// missing): the tray's and the rows' menus are drawn in the window's face all the same, at the
// menu's size.
TEST(ApplicationFont, MenusTakeTheWindowsFace) {
  const QFont before = QGuiApplication::font();
  const QFont menu_before = QApplication::font("QMenu");
  QFont serif(QStringLiteral("DejaVu Serif"));
  serif.setStyleHint(QFont::Serif);
  serif.setPointSizeF(11.5);
  QApplication::setFont(serif, "QMenu");

  keep_sans_serif_fallback();
  QMenu menu;
  menu.ensurePolished();  // the class's font comes with the polish, before it shows
  EXPECT_EQ(QFontInfo(menu.font()).family(), QFontInfo(QGuiApplication::font()).family());
  EXPECT_NE(QFontInfo(menu.font()).family(), QFontInfo(serif).family());
  EXPECT_EQ(menu.font().pointSizeF(), 11.5);
  QApplication::setFont(menu_before, "QMenu");
  QGuiApplication::setFont(before);
}

}  // namespace
}  // namespace kesp::ui::launch
