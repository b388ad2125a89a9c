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

void AssetIcon::set_color(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
  emit changed();
}

void AssetIcon::paint(QPainter* painter) {
  const QSize size = boundingRect().size().toSize();
  if (size.isEmpty()) return;
  if (drawn_.size() != size || drawn_path_ != path_ || drawn_color_ != color_) {
    drawn_ = draw_asset(path_, size, color_);
    drawn_path_ = path_;
    drawn_color_ = color_;
  }
  painter->drawImage(QPoint(0, 0), drawn_);
}

QImage draw_asset(const QString& path, QSize size, const QColor& colour) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const auto svg = Assets::load(path.toStdString());
  if (!svg || !svg->has_value()) return image;
  QSvgRenderer renderer(QByteArray((*svg)->data(), static_cast<qsizetype>((*svg)->size())));
  QPainter painter(&image);
  renderer.render(&painter);
  // The drawings are black: their coverage takes the colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), colour.isValid() ? colour : QColor(Qt::black));
  return image;
}

}  // namespace kesp::ui::window
