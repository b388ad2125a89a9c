#include "ui/launch/run.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>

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

}  // namespace
}  // namespace kesp::ui::launch
