// One of the program's drawn icons (the navigation's) in a colour, for QML: `AssetIcon { path:
// "kesp/nav/rules.svg"; color: ink }` from the import "Kesp.Items", or a view's own drawing given
// as `svg` text. Painted by the item itself,
// so no texture outlives the window, as the image cache's do.
#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>

namespace kesp::ui::window {

class AssetIcon : public QQuickPaintedItem {  // not final: QML derives its element from it
  Q_OBJECT
  Q_PROPERTY(QString path READ path WRITE set_path NOTIFY changed)
  Q_PROPERTY(QString svg READ svg WRITE set_svg NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY changed)

 public:
  explicit AssetIcon(QQuickItem* parent = nullptr);

  [[nodiscard]] QString path() const { return path_; }
  [[nodiscard]] QString svg() const { return svg_; }
  [[nodiscard]] QColor color() const { return color_; }
  void set_path(const QString& path);
  void set_svg(const QString& svg);
  void set_color(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QString path_;
  QString svg_;  // drawn in place of the asset when set
  QColor color_{Qt::black};
  // The last drawing, kept while its size, path and colour stay.
  QImage drawn_;
  QString drawn_path_;
  QString drawn_svg_;
  QColor drawn_color_;
};

// The asset at `path` drawn at `size` with its coverage in `colour`; transparent when there is
// no such asset.
[[nodiscard]] QImage draw_asset(const QString& path, QSize size, const QColor& colour);
// The same for SVG text.
[[nodiscard]] QImage draw_svg(const QByteArray& svg, QSize size, const QColor& colour);

}  // namespace kesp::ui::window
