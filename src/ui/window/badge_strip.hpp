// A row's badges as one painted item, for QML: `BadgeStrip { badges: [{text: "Out", color:
// c.muted, ink: c.foreground}, …] }` from the import "Kesp.Items". A list row with its badges as
// separate items costs the software renderer several nodes per row on every scrolled frame; the
// strip is one node that paints only when its badges change.
#pragma once

#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>
#include <vector>

namespace kesp::ui::window {

class BadgeStrip : public QQuickPaintedItem {  // not final: QML derives its element from it
  Q_OBJECT
  // Each element a map with "text", "color" (the ground) and "ink"; empty texts are skipped.
  Q_PROPERTY(QVariantList badges READ badges WRITE set_badges NOTIFY changed)
  Q_PROPERTY(int pixelSize READ pixel_size WRITE set_pixel_size NOTIFY changed)
  Q_PROPERTY(int spacing READ spacing WRITE set_spacing NOTIFY changed)
  // The badges' texts joined by spaces, for those who read the window's items.
  Q_PROPERTY(QString text READ text NOTIFY changed)

 public:
  explicit BadgeStrip(QQuickItem* parent = nullptr);

  [[nodiscard]] QVariantList badges() const { return badges_; }
  void set_badges(const QVariantList& badges);
  [[nodiscard]] int pixel_size() const { return pixel_size_; }
  void set_pixel_size(int size);
  [[nodiscard]] int spacing() const { return spacing_; }
  void set_spacing(int spacing);
  [[nodiscard]] QString text() const;
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  struct Badge {
    QString text;
    QColor ground;
    QColor ink;
    int width = 0;
  };
  void relayout();

  QVariantList badges_;
  int pixel_size_ = 12;
  int spacing_ = 8;
  QFont font_;
  std::vector<Badge> laid_;
};

}  // namespace kesp::ui::window
