/*
 * Lays out a row of coloured text badges and paints them as a single item. Each setter that sees a
 * change runs relayout(), which measures the texts, sets the implicit size and signals; paint()
 * then only walks the stored badges from left to right, so it must advance by the same widths and
 * spacing that relayout() summed.
 */
#include "ui/window/badge_strip.hpp"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QStringList>
#include <cmath>

namespace kesp::ui::window {

namespace {

// As a Badge: the text with 5 px on each side and 1 px above and below, corners of 2 px.
constexpr int kPadX = 5;
constexpr int kPadY = 1;
constexpr qreal kRadius = 2;

}  // namespace

BadgeStrip::BadgeStrip(QQuickItem* parent) : QQuickPaintedItem(parent) { relayout(); }

void BadgeStrip::set_badges(const QVariantList& badges) {
  if (badges == badges_) return;
  badges_ = badges;
  relayout();
}

void BadgeStrip::set_pixel_size(int size) {
  if (size == pixel_size_ || size <= 0) return;
  pixel_size_ = size;
  relayout();
}

void BadgeStrip::set_spacing(int spacing) {
  if (spacing == spacing_) return;
  spacing_ = spacing;
  relayout();
}

QString BadgeStrip::text() const {
  QStringList texts;
  for (const Badge& b : laid_) texts << b.text;
  return texts.join(QLatin1Char(' '));
}

void BadgeStrip::relayout() {
  font_ = QGuiApplication::font();
  font_.setPixelSize(pixel_size_);
  const QFontMetrics metrics(font_);
  laid_.clear();
  int width = 0;
  for (const QVariant& v : badges_) {
    const QVariantMap m = v.toMap();
    Badge b{m.value(QStringLiteral("text")).toString(),
            m.value(QStringLiteral("color")).value<QColor>(),
            m.value(QStringLiteral("ink")).value<QColor>(), 0};
    if (b.text.isEmpty()) continue;
    // Rounded up so that the text is not cut: an advance of 19.4 px gives 20 + 2 * 5 = 30.
    b.width = static_cast<int>(std::ceil(metrics.horizontalAdvance(b.text))) + 2 * kPadX;
    // Spacing goes only between badges: two of 30 px with a spacing of 8 make 68.
    width += (laid_.empty() ? 0 : spacing_) + b.width;
    laid_.push_back(std::move(b));
  }
  setImplicitWidth(width);
  setImplicitHeight(laid_.empty() ? 0 : metrics.height() + 2 * kPadY);
  update();
  emit changed();
}

void BadgeStrip::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setFont(font_);
  const qreal h = implicitHeight();
  // Centres the strip in a taller item, on a whole pixel.
  const qreal top = std::round((height() - h) / 2);
  qreal x = 0;
  for (const Badge& b : laid_) {
    const QRectF box(x, top, b.width, h);
    painter->setPen(Qt::NoPen);
    painter->setBrush(b.ground);
    painter->drawRoundedRect(box, kRadius, kRadius);
    painter->setPen(b.ink);
    painter->drawText(box, Qt::AlignCenter, b.text);
    x += b.width + spacing_;
  }
}

}  // namespace kesp::ui::window
