/*
 * Paints two charts that react to the pointer: bars for labelled counts, and download and upload
 * rates over time slots. Each holds its data and a hovered position, -1 for none, and paint()
 * works out the layout from the item's size and that data each time. Setters that see a change
 * signal it and schedule a repaint. The bar chart is handed a list, while the rate chart pulls its
 * data from a NetworkModel when the source is set and again on each liveChanged. Both show their
 * hover text in the same tip box.
 */
#include "ui/window/charts.hpp"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHoverEvent>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "core/text/format.hpp"
#include "ui/network/rate_text.hpp"
#include "ui/window/pages/network_model.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window {

namespace {

constexpr qreal kBarAxisWidth = 32;
constexpr qreal kTopPad = 8;
constexpr qreal kRightPad = 4;
constexpr qreal kLabelBand = 18;
constexpr qreal kLabelGap = 2;  // between the labels of neighbouring bars
constexpr int kSmallestLabel = 8;
// Lines on the value axis, the bottom one included, so there are kTicks - 1 = 3 steps between
// them.
constexpr int kTicks = 4;

QColor with_alpha(QColor c, qreal alpha) {
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// A box of text lines near `anchor_x`, kept inside `bounds`.
void draw_tip(QPainter* p, const QFont& font, const QStringList& lines, qreal anchor_x,
              const QRectF& bounds, const QColor& ink, const QColor& ground, const QColor& edge) {
  // The box is as wide as its longest line plus 6 px on each side, and as high as its lines plus 4
  // px above and below.
  const QFontMetricsF m(font);
  qreal w = 0;
  for (const auto& l : lines) w = std::max(w, m.horizontalAdvance(l));
  const qreal h = m.height() * static_cast<qreal>(lines.size()) + 8;
  w += 12;
  qreal x = anchor_x + 8;
  // The box flips to the left of the anchor when it would pass the right edge: with bounds of 0 to
  // 300, an anchor of 280 and a width of 100, 288 + 100 is too far, so x becomes 172. The clamp
  // after it keeps the start of the text visible when neither side has room.
  if (x + w > bounds.right()) x = anchor_x - 8 - w;
  x = std::max(x, bounds.left());
  const QRectF box(x, bounds.top() + 4, w, h);
  p->setPen(edge);
  p->setBrush(ground);
  p->drawRoundedRect(box, 3, 3);
  p->setPen(ink);
  for (qsizetype i = 0; i < lines.size(); ++i)
    p->drawText(QPointF(box.left() + 6, box.top() + 4 + m.ascent() + m.height() * qreal(i)),
                lines[i]);
}

}  // namespace

// ---- BarChart -------------------------------------------------------------------------------

BarChart::BarChart(QQuickItem* parent) : QQuickPaintedItem(parent) {
  font_ = QGuiApplication::font();
  font_.setPixelSize(11);
  setAcceptHoverEvents(true);
}

void BarChart::set_bars(const QVariantList& bars) {
  if (bars == bars_) return;
  bars_ = bars;
  parsed_.clear();
  for (const auto& v : bars_) {
    const QVariantMap m = v.toMap();
    parsed_.push_back(
        {m.value("label").toString(), m.value("detail").toString(), m.value("count").toDouble()});
  }
  // The hovered index must stay within parsed_, because paint() asks for the tip of any index that
  // is not negative.
  if (hover_ >= static_cast<int>(parsed_.size())) {
    hover_ = -1;
    emit hoverChanged();
  }
  emit changed();
  // Sent even when the index stays the same, since the bar under it may now have another detail or
  // count and so another hover text.
  emit hoverChanged();
  update();
}

void BarChart::set_color(const QColor& c) {
  if (c == color_) return;
  color_ = c;
  emit changed();
  update();
}

void BarChart::set_ink(const QColor& c) {
  if (c == ink_) return;
  ink_ = c;
  emit changed();
  update();
}

void BarChart::set_grid(const QColor& c) {
  if (c == grid_) return;
  grid_ = c;
  emit changed();
  update();
}

QString BarChart::hover_text() const {
  if (hover_ < 0 || hover_ >= static_cast<int>(parsed_.size())) return {};
  const Bar& b = parsed_[static_cast<std::size_t>(hover_)];
  return b.detail + "\n" + q(core::text::format("{:.0f} attempts", b.count));
}

QStringList BarChart::axis_labels() const {
  QStringList out;
  for (const auto& b : parsed_) out.push_back(b.label);
  return out;
}

// Must use the same margins as plot(), because labels() needs the column width before the plot's
// height is known: that height depends on how many lines the labels take.
qreal BarChart::column_width() const {
  if (parsed_.empty()) return 0;
  return std::max(0.0, width() - kBarAxisWidth - kRightPad) / static_cast<qreal>(parsed_.size());
}

// Tries the font's own size first and then one pixel less at a time, down to kSmallestLabel,
// stopping at the first size whose widest line fits. All bars share the resulting font. If no size
// fits, the layout at the smallest one is kept, and its lines may be wider than their columns.
BarChart::Labels BarChart::labels() const {
  // Each label stays under its own bar: one that is wider than the column breaks at its spaces,
  // and the font gets smaller until the widest line fits.
  const qreal room = column_width() - kLabelGap;
  Labels out;
  out.font = font_;
  for (int size = font_.pixelSize(); size >= kSmallestLabel; --size) {
    out.font.setPixelSize(size);
    const QFontMetricsF m(out.font);
    out.lines.clear();
    out.line_count = 1;
    qreal widest = 0;
    for (const auto& b : parsed_) {
      QStringList lines{b.label};
      // Decided afresh at each size, so a label that breaks in two at 11 px may fit on one line at
      // 9. Only a single word wider than the column forces the font down.
      if (m.horizontalAdvance(b.label) > room) lines = b.label.split(' ', Qt::SkipEmptyParts);
      // A label of nothing but spaces splits into no parts; one empty line keeps an entry with at
      // least one line for every bar.
      if (lines.isEmpty()) lines.push_back(QString());
      for (const auto& l : lines) widest = std::max(widest, m.horizontalAdvance(l));
      out.line_count = std::max(out.line_count, static_cast<int>(lines.size()));
      out.lines.push_back(std::move(lines));
    }
    if (widest <= room) break;
  }
  return out;
}

QRectF BarChart::plot(const Labels& labels) const {
  // The labels take their room from the plot's height, never less than kLabelBand: two lines of 13
  // px need 6 + 26 = 32, so the bars get 14 px less than with the minimum of 18.
  const qreal band = 6 + QFontMetricsF(labels.font).height() * labels.line_count;
  return QRectF(kBarAxisWidth, kTopPad, std::max(0.0, width() - kBarAxisWidth - kRightPad),
                std::max(0.0, height() - kTopPad - std::max(kLabelBand, band)));
}

// A largest count of 10 gives ceil(10 / 3) * 3 = 12 and the ticks 0, 4, 8 and 12. Without counts
// above zero the top is 3, which also keeps bar_rect() from dividing by zero.
double BarChart::top() const {
  double largest = 0;
  for (const auto& b : parsed_) largest = std::max(largest, b.count);
  // Whole numbers on the axis: the top is a multiple of the ticks' steps.
  return largest <= 0 ? 3.0 : std::ceil(largest / (kTicks - 1)) * (kTicks - 1);
}

QRectF BarChart::barRect(int index) const { return bar_rect(plot(), index); }

QRectF BarChart::bar_rect(const QRectF& area, int index) const {
  if (index < 0 || index >= static_cast<int>(parsed_.size())) return {};
  const qreal column = area.width() / static_cast<qreal>(parsed_.size());
  const qreal h = area.height() * parsed_[static_cast<std::size_t>(index)].count / top();
  // The bar takes the middle 70% of its column: in a column of 40 px it starts 6 px in and is 28
  // px wide.
  return QRectF(area.left() + column * index + column * 0.15, area.bottom() - h, column * 0.7, h);
}

// The whole column counts as its bar, with the gaps beside it and the space above it, so a low bar
// is as easy to hit as a high one. Left or right of the plot the answer is -1.
int BarChart::barAt(qreal x) const {
  const QRectF area = plot();
  if (parsed_.empty() || x < area.left() || x >= area.right()) return -1;
  const qreal column = area.width() / static_cast<qreal>(parsed_.size());
  // The division can round up to the number of bars just inside the right edge; the minimum keeps
  // the index on the last bar.
  return std::min(static_cast<int>((x - area.left()) / column),
                  static_cast<int>(parsed_.size()) - 1);
}

// Repeats the placement used in paint(): centred under the bar, starting 4 px below the plot, in
// the font labels() chose. A change to one has to be made in the other.
QRectF BarChart::labelRect(int index) const {
  if (index < 0 || index >= static_cast<int>(parsed_.size())) return {};
  const Labels l = labels();
  const QRectF area = plot(l);
  const QFontMetricsF m(l.font);
  const QStringList& lines = l.lines[static_cast<std::size_t>(index)];
  qreal w = 0;
  for (const auto& line : lines) w = std::max(w, m.horizontalAdvance(line));
  const qreal centre = bar_rect(area, index).center().x();
  return QRectF(centre - w / 2, area.bottom() + 4, w, m.height() * qreal(lines.size()));
}

// A negative x means that the pointer has left. Moves within the same column return early, so they
// cause neither a signal nor a repaint.
void BarChart::hoverAt(qreal x) {
  const int at = x < 0 ? -1 : barAt(x);
  if (at == hover_) return;
  hover_ = at;
  emit hoverChanged();
  update();
}

void BarChart::hoverMoveEvent(QHoverEvent* event) { hoverAt(event->position().x()); }
void BarChart::hoverLeaveEvent(QHoverEvent*) { hoverAt(-1); }

void BarChart::paint(QPainter* p) {
  p->setRenderHint(QPainter::Antialiasing, true);
  p->setFont(font_);
  const Labels l = labels();
  const QRectF area = plot(l);
  const QFontMetricsF m(font_);
  const double t = top();
  for (int i = 0; i < kTicks; ++i) {
    const qreal y = area.bottom() - area.height() * i / (kTicks - 1);
    p->setPen(with_alpha(grid_, 0.8));
    p->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    p->setPen(ink_);
    const QString label = q(core::text::format("{:.0f}", t * i / (kTicks - 1)));
    p->drawText(QRectF(0, y - m.height() / 2, kBarAxisWidth - 4, m.height()),
                Qt::AlignRight | Qt::AlignVCenter, label);
  }
  const QFontMetricsF lm(l.font);
  for (int i = 0; i < static_cast<int>(parsed_.size()); ++i) {
    const QRectF r = bar_rect(area, i);
    p->setPen(Qt::NoPen);
    p->setBrush(with_alpha(color_, i == hover_ ? 1.0 : 0.8));
    p->drawRect(r);
    p->setPen(ink_);
    p->setFont(l.font);
    const QStringList& lines = l.lines[static_cast<std::size_t>(i)];
    for (qsizetype k = 0; k < lines.size(); ++k) {
      const qreal w = lm.horizontalAdvance(lines[k]);
      p->drawText(
          QPointF(r.center().x() - w / 2, area.bottom() + 4 + lm.ascent() + lm.height() * qreal(k)),
          lines[k]);
    }
  }
  // The bars' labels may have been drawn in a smaller font; the tip is measured with font_ and has
  // to be drawn with it too.
  p->setFont(font_);
  if (hover_ >= 0) {
    draw_tip(p, font_, hover_text().split('\n'), bar_rect(area, hover_).center().x(),
             QRectF(0, 0, width(), height()), ink_, Qt::white, grid_);
  }
}

// ---- LiveChart ------------------------------------------------------------------------------

const QColor LiveChart::kDownload = QColor(0x29, 0x8e, 0xe0);
const QColor LiveChart::kUpload = QColor(0xee, 0x86, 0x2b);

LiveChart::LiveChart(QQuickItem* parent) : QQuickPaintedItem(parent) {
  font_ = QGuiApplication::font();
  font_.setPixelSize(10);
  setAcceptHoverEvents(true);
}

QObject* LiveChart::source() const { return source_.data(); }

// An object that is not a NetworkModel counts as null. The old connection is cut first, so that a
// former model no longer triggers pulls. With a null source pull() does nothing, and the data
// shown last stay.
void LiveChart::set_source(QObject* source) {
  auto* model = qobject_cast<pages::NetworkModel*>(source);
  if (model == source_.data()) return;
  QObject::disconnect(watch_);
  source_ = model;
  if (model != nullptr)
    watch_ = connect(model, &pages::NetworkModel::liveChanged, this, [this] { pull(); });
  emit sourceChanged();
  pull();
}

void LiveChart::pull() {
  if (source_) set_data(source_->live_chart());
}

void LiveChart::set_data(const network::LiveChartData& data) {
  if (data == data_) return;
  data_ = data;
  // The hover is a slot number, not an index into the bins, so it survives new data as long as
  // that slot still has a bin.
  if (bin_at(hover_) == nullptr) hover_ = -1;
  emit changed();
  emit hoverChanged();
  update();
}

void LiveChart::set_ink(const QColor& c) {
  if (c == ink_) return;
  ink_ = c;
  emit changed();
  update();
}

void LiveChart::set_grid(const QColor& c) {
  if (c == grid_) return;
  grid_ = c;
  emit changed();
  update();
}

void LiveChart::set_ground(const QColor& c) {
  if (c == ground_) return;
  ground_ = c;
  emit changed();
  update();
}

QRectF LiveChart::plot() const {
  return QRectF(kAxisWidth, kTopPad, std::max(0.0, width() - kAxisWidth - kRightPad),
                std::max(0.0, height() - kTopPad - kLabelBand));
}

double LiveChart::top() const {
  double largest = 0;
  for (const auto& b : data_.bins) largest = std::max({largest, b.values.received, b.values.sent});
  return network::axis_top(largest, kTicks);
}

// The first slot lies on the left edge of the plot and the last on its right edge, so n slots have
// n - 1 gaps: 61 slots over 600 px are 10 px apart. A single slot would divide by zero and goes to
// the left edge.
qreal LiveChart::slotX(int slot) const {
  const QRectF area = plot();
  if (data_.slot_count <= 1) return area.left();
  return area.left() + area.width() * slot / static_cast<qreal>(data_.slot_count - 1);
}

QStringList LiveChart::time_labels() const {
  QStringList out;
  for (const auto& label : data_.time_labels) out.push_back(q(label));
  return out;
}

// Finds the bin by binary search, so the bins must be sorted by rising slot. Slots may be absent,
// and for those the result is null. The pointer leads into data_ and must not be kept across
// set_data().
const network::LiveBin* LiveChart::bin_at(int slot) const {
  if (slot < 0) return nullptr;
  const auto found =
      std::lower_bound(data_.bins.begin(), data_.bins.end(), static_cast<std::size_t>(slot),
                       [](const network::LiveBin& b, std::size_t s) { return b.slot < s; });
  return found != data_.bins.end() && found->slot == static_cast<std::size_t>(slot) ? &*found
                                                                                    : nullptr;
}

// paint() puts entry i at i / (kTicks - 1) of the plot's height, so the order here has to run from
// the bottom line upwards.
QStringList LiveChart::value_labels() const {
  QStringList out;
  for (double v : network::value_ticks(top(), kTicks))
    out.push_back(q(network::rate_value_text(v)));
  return out;
}

QString LiveChart::hover_text() const {
  const network::LiveBin* at = bin_at(hover_);
  if (at == nullptr) return {};
  const auto& b = at->values;
  return q(b.range) + "\nDownload " + q(network::rate_value_text(b.received)) + "\nUpload " +
         q(network::rate_value_text(b.sent));
}

void LiveChart::hoverAt(qreal x) {
  int at = -1;
  const QRectF area = plot();
  if (x >= 0 && !data_.bins.empty() && data_.slot_count > 0) {
    const qreal step =
        data_.slot_count > 1 ? area.width() / qreal(data_.slot_count - 1) : area.width();
    // Picks the nearest slot: with slots 10 px apart, a pointer 26 px into the plot gives 2.6 and
    // so slot 3. Over the axis labels the distance is taken as 0, which is the first slot. A slot
    // without a bin shows no hover, even when a neighbour has one.
    const int slot = static_cast<int>(std::lround(std::max(0.0, x - area.left()) / step));
    if (bin_at(slot) != nullptr) at = slot;
  }
  if (at == hover_) return;
  hover_ = at;
  emit hoverChanged();
  update();
}

void LiveChart::hoverMoveEvent(QHoverEvent* event) { hoverAt(event->position().x()); }
void LiveChart::hoverLeaveEvent(QHoverEvent*) { hoverAt(-1); }

void LiveChart::paint(QPainter* p) {
  p->setRenderHint(QPainter::Antialiasing, true);
  p->setFont(font_);
  const QRectF area = plot();
  const QFontMetricsF m(font_);
  const double t = top();

  const QStringList values = value_labels();
  for (int i = 0; i < values.size(); ++i) {
    const qreal y = area.bottom() - area.height() * i / (kTicks - 1);
    p->setPen(with_alpha(grid_, 0.8));
    p->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    p->setPen(ink_);
    // A rate wider than the column ("600.0 KB/s") sits on its line, reaching into the plot.
    const qreal w = m.horizontalAdvance(values[i]);
    if (w <= kAxisWidth - 3) {
      p->drawText(QRectF(0, y - m.height() / 2, kAxisWidth - 3, m.height()),
                  Qt::AlignRight | Qt::AlignVCenter, values[i]);
    } else {
      // The bottom label sits 2 px above its line; the others do too, but never so high that their
      // tops leave the item, which matters for the line just kTopPad below the edge.
      p->drawText(QPointF(0, i == 0 ? y - 2 : std::max(m.ascent(), y - 2)), values[i]);
    }
  }

  const auto& bins = data_.bins;
  if (!bins.empty()) {
    auto y_of = [&](double v) { return area.bottom() - area.height() * v / t; };
    // Half the distance between slots: a column reaches this far to each side of its point, so the
    // columns of neighbouring slots meet without a gap.
    const qreal half = data_.slot_count > 1 ? (slotX(1) - slotX(0)) / 2 : 1;
    // Upload is drawn second and lies over download; the translucent fill lets the area beneath
    // show through.
    for (int series = 0; series < 2; ++series) {
      const QColor stroke = series == 0 ? kDownload : kUpload;
      // The area as one column per slot and the line as thin polylines, both without
      // antialiasing: a polygon of a spiky hour (hundreds of edges on every scan line) or a
      // smooth, widened edge costs the raster engine ten times as much. A slot is a few pixels
      // wide, so the columns read as the area. Slots without points break the line, but for one
      // alone between two with: the service's one-second intake now and then steps over a
      // second, whose traffic the next point holds.
      const QColor area_colour = with_alpha(stroke, 0.25);
      p->setRenderHint(QPainter::Antialiasing, false);
      p->setPen(QPen(stroke, 0));
      p->setBrush(Qt::NoBrush);
      QPolygonF line;
      line.reserve(static_cast<qsizetype>(bins.size()));
      for (std::size_t i = 0; i < bins.size(); ++i) {
        const auto& b = bins[i];
        const qreal x = slotX(static_cast<int>(b.slot));
        const qreal y = y_of(series == 0 ? b.values.received : b.values.sent);
        const bool stepped_over = i > 0 && b.slot == bins[i - 1].slot + 2;
        // After a bin at slot 4, one at slot 6 reaches back one and a half slots to 4.5, where the
        // column of slot 4 ends, and so fills the place of slot 5.
        const qreal left = std::max(area.left(), x - (stepped_over ? 3 * half : half));
        const qreal right = std::min(area.right(), x + half);
        // At least 1 px wide, so that a point stays visible when many slots share few pixels.
        p->fillRect(QRectF(left, y, std::max<qreal>(right - left, 1), area.bottom() - y),
                    area_colour);
        // A wider gap ends the line: with bins at 4 and 7, the run up to 4 is drawn and a new one
        // starts at 7. The last run is drawn after the loop.
        if (i > 0 && b.slot != bins[i - 1].slot + 1 && !stepped_over) {
          p->drawPolyline(line);
          line.clear();
        }
        line.push_back(QPointF(x, y));
      }
      p->drawPolyline(line);
      p->setRenderHint(QPainter::Antialiasing, true);
    }
  }

  p->setPen(ink_);
  const auto label_slots = network::time_label_slots(data_.slot_count);
  const QStringList labels = time_labels();
  // Labels and slots are paired by index, and the shorter list ends the loop.
  for (std::size_t i = 0; i < label_slots.size() && i < static_cast<std::size_t>(labels.size());
       ++i) {
    const QString& label = labels[static_cast<qsizetype>(i)];
    if (label.isEmpty()) continue;
    const qreal w = m.horizontalAdvance(label);
    // Centres the label on its slot but keeps it inside the item: in a width of 500, a label of 40
    // px centred at 496 would start at 476 and is moved to 460. The upper limit is held at 0 or
    // more because std::clamp needs its bounds in order.
    const qreal x = std::clamp(slotX(static_cast<int>(label_slots[i])) - w / 2, 0.0,
                               std::max(0.0, width() - w));
    p->drawText(QPointF(x, area.bottom() + 4 + m.ascent()), label);
  }

  // Drawn last, so that the marker and its tip lie over both series and the labels.
  if (hover_ >= 0) {
    const qreal x = slotX(hover_);
    p->setPen(QPen(ink_, 1));
    p->drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    draw_tip(p, font_, hover_text().split('\n'), x, QRectF(0, 0, width(), height()), ink_, ground_,
             grid_);
  }
}

}  // namespace kesp::ui::window
