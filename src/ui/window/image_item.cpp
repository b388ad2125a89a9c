#include "ui/window/image_item.hpp"

#include <QPainter>

namespace kesp::ui::window {

ImageItem::ImageItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void ImageItem::set_image(const QImage& image) {
  if (image == image_) return;
  image_ = image;
  update();
  emit changed();
}

void ImageItem::paint(QPainter* painter) {
  if (image_.isNull()) return;
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->drawImage(boundingRect(), image_);
}

}  // namespace kesp::ui::window
