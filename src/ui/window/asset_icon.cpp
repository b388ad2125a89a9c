/*
 * Draws an SVG in one colour into an image and paints that image as a Quick item. The setters only
 * store a new value, schedule a repaint and signal; the SVG is rendered later, in paint(), which
 * keeps the result with the inputs it came from. Asset paths and SVG text both end in draw_svg.
 */
#include "ui/window/asset_icon.hpp"

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>

#include "ui/assets/assets.hpp"

namespace kesp::ui::window {

AssetIcon::AssetIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void AssetIcon::set_path(const QString& path) {
  if (path == path_) return;
  path_ = path;
  update();
  emit changed();
}

void AssetIcon::set_svg(const QString& svg) {
  if (svg == svg_) return;
  svg_ = svg;
  update();
  emit changed();
}

void AssetIcon::set_color(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
  emit changed();
}

void AssetIcon::paint(QPainter* painter) {
  const QSize size = boundingRect().size().toSize();
  if (size.isEmpty()) return;
  // Scrolling or exposing the item repaints it with the same four inputs, and then the kept image
  // is reused without parsing the SVG again.
  if (drawn_.size() != size || drawn_path_ != path_ || drawn_svg_ != svg_ ||
      drawn_color_ != color_) {
    drawn_ =
        svg_.isEmpty() ? draw_asset(path_, size, color_) : draw_svg(svg_.toUtf8(), size, color_);
    drawn_path_ = path_;
    drawn_svg_ = svg_;
    drawn_color_ = color_;
  }
  painter->drawImage(QPoint(0, 0), drawn_);
}

QImage draw_asset(const QString& path, QSize size, const QColor& colour) {
  const auto svg = Assets::load(path.toStdString());
  if (!svg || !svg->has_value()) return draw_svg({}, size, colour);
  return draw_svg(QByteArray((*svg)->data(), static_cast<qsizetype>((*svg)->size())), size, colour);
}

QImage draw_svg(const QByteArray& svg, QSize size, const QColor& colour) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (svg.isEmpty()) return image;
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return image;
  QPainter painter(&image);
  renderer.render(&painter);
  // The drawings are black: their coverage takes the colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // SourceIn keeps the alpha already in the image, so a half-covered edge pixel becomes the colour
  // at half opacity and empty pixels stay transparent.
  painter.fillRect(image.rect(), colour.isValid() ? colour : QColor(Qt::black));
  return image;
}

}  // namespace kesp::ui::window
