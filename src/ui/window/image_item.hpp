// An image the C++ side made, painted scaled into the item, for QML: `ImageItem { image:
// model.icon }` from the import "Kesp.Items". Painted by the item itself, so no texture outlives
// the window, as the image cache's do.
#pragma once

#include <QImage>
#include <QQuickPaintedItem>

namespace kesp::ui::window {

class ImageItem : public QQuickPaintedItem {  // not final: QML derives its element from it
  Q_OBJECT
  Q_PROPERTY(QImage image READ image WRITE set_image NOTIFY changed)

 public:
  explicit ImageItem(QQuickItem* parent = nullptr);

  [[nodiscard]] QImage image() const { return image_; }
  void set_image(const QImage& image);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QImage image_;
};

}  // namespace kesp::ui::window
