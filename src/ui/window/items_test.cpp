#include "ui/window/items.hpp"

#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QVariantMap>
#include <memory>

#include "ui/window/asset_icon.hpp"
#include "ui/window/badge_strip.hpp"
#include "ui/window/image_item.hpp"

namespace kesp::ui::window {
namespace {

QVariantMap badge(const char* text) {
  return {
      {"text", QString::fromUtf8(text)}, {"color", QColor(Qt::gray)}, {"ink", QColor(Qt::black)}};
}

TEST(BadgeStrip, SkipsEmptyTextsAndSizesItselfToTheRest) {
  BadgeStrip strip;
  EXPECT_EQ(strip.implicitWidth(), 0);
  EXPECT_EQ(strip.implicitHeight(), 0);
  QFont font = QGuiApplication::font();
  font.setPixelSize(12);
  const QFontMetrics metrics(font);
  strip.set_badges({badge("Out"), badge(""), badge("Allow")});
  EXPECT_EQ(strip.text(), "Out Allow");
  const int out = metrics.horizontalAdvance(QStringLiteral("Out")) + 10;
  const int allow = metrics.horizontalAdvance(QStringLiteral("Allow")) + 10;
  EXPECT_NEAR(strip.implicitWidth(), out + 8 + allow, 2);
  EXPECT_EQ(strip.implicitHeight(), metrics.height() + 2);
  strip.set_spacing(0);
  EXPECT_NEAR(strip.implicitWidth(), out + allow, 2);
}

TEST(AssetIcon, DrawsTheAssetsCoverageInTheColourAndNothingForAnUnknownPath) {
  const QImage icon = draw_asset(QStringLiteral("kesp/nav/rules.svg"), QSize(16, 16), Qt::red);
  int red = 0;
  int other = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const QColor c = icon.pixelColor(x, y);
      if (c.alpha() == 0) continue;
      (c.red() == 255 && c.green() == 0 && c.blue() == 0 ? red : other)++;
    }
  EXPECT_GT(red, 20);
  EXPECT_EQ(other, 0);
  const QImage none = draw_asset(QStringLiteral("kesp/nav/none.svg"), QSize(16, 16), Qt::red);
  EXPECT_EQ(none.size(), QSize(16, 16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(none.pixelColor(x, y).alpha(), 0);
}

TEST(ImageItem, PaintsItsImageScaledIntoItselfAndNothingWithoutOne) {
  ImageItem item;
  item.setSize(QSizeF(8, 8));
  QImage canvas(8, 8, QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    item.paint(&painter);
  }
  EXPECT_EQ(canvas.pixelColor(4, 4).alpha(), 0);
  QImage blue(2, 2, QImage::Format_ARGB32_Premultiplied);
  blue.fill(Qt::blue);
  item.set_image(blue);
  {
    QPainter painter(&canvas);
    item.paint(&painter);
  }
  EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_EQ(canvas.pixelColor(7, 7), QColor(Qt::blue));
}

TEST(Items, QmlKnowsThemUnderKespItems) {
  register_items();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport Kesp.Items\nItem { AssetIcon { path: \"kesp/nav/rules.svg\" }\n"
      "BadgeStrip { badges: [{text: \"x\"}] }\nImageItem {} }",
      QUrl());
  std::unique_ptr<QObject> made(component.create());
  ASSERT_NE(made, nullptr) << component.errorString().toStdString();
}

}  // namespace
}  // namespace kesp::ui::window
