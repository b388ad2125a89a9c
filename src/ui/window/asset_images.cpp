/*
 * Answers QML image requests by rendering the SVG asset named in the id, tinted with the colour
 * that the id carries; an asset that does not load gives a transparent image.
 */
#include "ui/window/asset_images.hpp"

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>

#include "ui/assets/assets.hpp"

namespace kesp::ui::window {

AssetImages::AssetImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage AssetImages::requestImage(const QString& id, QSize* size, const QSize& requested) {
  // "kesp/nav/rules.svg?ff0000" gives that path and "#ff0000"; an id without '?' is all path and
  // is drawn in black.
  const qsizetype cut = id.indexOf('?');
  const QString path = cut < 0 ? id : id.left(cut);
  const QColor colour(cut < 0 ? QStringLiteral("#000000") : "#" + id.mid(cut + 1));
  // Without a usable requested size the icon is 16 by 16.
  const QSize out = requested.isValid() && !requested.isEmpty() ? requested : QSize(16, 16);
  if (size != nullptr) *size = out;
  QImage image(out, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const auto svg = Assets::load(path.toStdString());
  if (!svg || !svg->has_value()) return image;
  QSvgRenderer renderer(QByteArray((*svg)->data(), static_cast<qsizetype>((*svg)->size())));
  QPainter painter(&image);
  renderer.render(&painter);
  // The drawings are black: their coverage takes the entry's colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), colour.isValid() ? colour : QColor(Qt::black));
  return image;
}

}  // namespace kesp::ui::window
