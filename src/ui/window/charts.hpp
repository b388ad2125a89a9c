// The monitoring pages' charts as painted items of the import "Kesp.Items", so their axes carry
// our own texts and a chart is one node for the software renderer:
// - BarChart: the overview's bars of blocked attempts, each with its label under it (broken at
//   its spaces and set smaller while it is wider than its bar's column), the bar under the
//   pointer named by its detail and "{} attempts";
// - LiveChart: the network page's download and upload areas over the span's slots, six time
//   labels, four value ticks in a 32 px column, the bin under the pointer with its range and
//   both rates. It reads its data from the network page's model (`source`).
#pragma once

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <vector>

#include "ui/network/live_panel.hpp"

class QHoverEvent;

namespace kesp::ui::window {

namespace pages {
class NetworkModel;
}

class BarChart : public QQuickPaintedItem {  // not final: QML derives its element from it
  Q_OBJECT
  // Each {label, detail, count}.
  Q_PROPERTY(QVariantList bars READ bars WRITE set_bars NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY changed)
  Q_PROPERTY(QColor ink READ ink WRITE set_ink NOTIFY changed)
  Q_PROPERTY(QColor grid READ grid WRITE set_grid NOTIFY changed)
  // The bar under the pointer, or -1; its two lines.
  Q_PROPERTY(int hoverIndex READ hover_index NOTIFY hoverChanged)
  Q_PROPERTY(QString hoverText READ hover_text NOTIFY hoverChanged)
  // The axis labels, one per bar.
  Q_PROPERTY(QStringList axisLabels READ axis_labels NOTIFY changed)

 public:
  explicit BarChart(QQuickItem* parent = nullptr);

  [[nodiscard]] QVariantList bars() const { return bars_; }
  void set_bars(const QVariantList& bars);
  [[nodiscard]] QColor color() const { return color_; }
  void set_color(const QColor& c);
  [[nodiscard]] QColor ink() const { return ink_; }
  void set_ink(const QColor& c);
  [[nodiscard]] QColor grid() const { return grid_; }
  void set_grid(const QColor& c);
  [[nodiscard]] int hover_index() const { return hover_; }
  [[nodiscard]] QString hover_text() const;
  [[nodiscard]] QStringList axis_labels() const;

  // The bar's rectangle in the item, and the bar at x (-1 outside every bar's column).
  Q_INVOKABLE QRectF barRect(int index) const;
  Q_INVOKABLE int barAt(qreal x) const;
  // Where the bar's label is drawn, in the item.
  Q_INVOKABLE QRectF labelRect(int index) const;
  // The pointer rests at x (a negative x: it left).
  Q_INVOKABLE void hoverAt(qreal x);

  void paint(QPainter* painter) override;

 signals:
  void changed();
  void hoverChanged();

 protected:
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 private:
  // How the labels are set at the current width: the font and the lines of each.
  struct Labels {
    QFont font;
    std::vector<QStringList> lines;
    int line_count = 1;
  };
  [[nodiscard]] Labels labels() const;
  [[nodiscard]] qreal column_width() const;
  [[nodiscard]] QRectF plot(const Labels& labels) const;
  [[nodiscard]] QRectF plot() const { return plot(labels()); }
  [[nodiscard]] QRectF bar_rect(const QRectF& area, int index) const;
  [[nodiscard]] double top() const;

  struct Bar {
    QString label;
    QString detail;
    double count = 0;
  };
  QVariantList bars_;
  std::vector<Bar> parsed_;
  QColor color_ = Qt::red;
  QColor ink_ = Qt::gray;
  QColor grid_ = Qt::lightGray;
  int hover_ = -1;
  QFont font_;
};

class LiveChart : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QObject* source READ source WRITE set_source NOTIFY sourceChanged)
  Q_PROPERTY(QColor ink READ ink WRITE set_ink NOTIFY changed)
  Q_PROPERTY(QColor grid READ grid WRITE set_grid NOTIFY changed)
  Q_PROPERTY(QColor ground READ ground WRITE set_ground NOTIFY changed)
  Q_PROPERTY(int slotCount READ slot_count NOTIFY changed)
  Q_PROPERTY(int binCount READ bin_count NOTIFY changed)
  // The texts as drawn: one per slot of the time axis that carries a label (blank without a
  // bin), and the four value ticks from the bottom.
  Q_PROPERTY(QStringList timeLabels READ time_labels NOTIFY changed)
  Q_PROPERTY(QStringList valueLabels READ value_labels NOTIFY changed)
  Q_PROPERTY(int hoverIndex READ hover_index NOTIFY hoverChanged)
  // The range, then "Download {}" and "Upload {}", one per line.
  Q_PROPERTY(QString hoverText READ hover_text NOTIFY hoverChanged)

 public:
  static constexpr qreal kAxisWidth = 32;

  explicit LiveChart(QQuickItem* parent = nullptr);

  [[nodiscard]] QObject* source() const;
  void set_source(QObject* source);
  [[nodiscard]] QColor ink() const { return ink_; }
  void set_ink(const QColor& c);
  [[nodiscard]] QColor grid() const { return grid_; }
  void set_grid(const QColor& c);
  [[nodiscard]] QColor ground() const { return ground_; }
  void set_ground(const QColor& c);
  [[nodiscard]] int slot_count() const { return static_cast<int>(data_.slot_count); }
  [[nodiscard]] int bin_count() const { return static_cast<int>(data_.bins.size()); }
  [[nodiscard]] QStringList time_labels() const;
  [[nodiscard]] QStringList value_labels() const;
  [[nodiscard]] int hover_index() const { return hover_; }
  [[nodiscard]] QString hover_text() const;

  // The data straight from C++ (the source does this on every change).
  void set_data(const network::LiveChartData& data);
  // The bin standing on `slot`; null for a slot without one.
  [[nodiscard]] const network::LiveBin* bin_at(int slot) const;
  // The x of a slot's centre in the item, and the pointer resting at x (negative: it left).
  Q_INVOKABLE qreal slotX(int slot) const;
  Q_INVOKABLE void hoverAt(qreal x);

  void paint(QPainter* painter) override;

  static const QColor kDownload;
  static const QColor kUpload;

 signals:
  void sourceChanged();
  void changed();
  void hoverChanged();

 protected:
  void hoverMoveEvent(QHoverEvent* event) override;
  void hoverLeaveEvent(QHoverEvent* event) override;

 private:
  void pull();
  [[nodiscard]] QRectF plot() const;
  [[nodiscard]] double top() const;

  QPointer<pages::NetworkModel> source_;
  QMetaObject::Connection watch_;
  network::LiveChartData data_;
  QColor ink_ = Qt::gray;
  QColor grid_ = Qt::lightGray;
  QColor ground_ = Qt::white;
  int hover_ = -1;
  QFont font_;
};

}  // namespace kesp::ui::window
