/*
 * Runs both chart items without a window: each test gives an item a size and data, then checks its
 * texts, rectangles and hover results, and some paint it into an image and read pixels back. Live
 * data are points one second apart from a fixed start, turned into bins by live_chart_data, while
 * bars come as the variant maps that QML would hand over. Size and data have to be set before any
 * position is read, since slots and columns are laid out from both. Label heights depend on the
 * font, so they are compared with a measured label instead of a fixed height.
 */
#include "ui/window/charts.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>
#include <algorithm>
#include <vector>

#include "ui/logic/traffic_text.hpp"

namespace kesp::ui::window {
namespace {

using core::model::LivePoint;
using core::time::Timestamp;

// Point i lies i seconds after the fixed start and carries the same received rate as the others,
// so a slot's time and the chart's peak can be worked out by hand.
std::vector<LivePoint> points(std::size_t n, std::uint64_t received) {
  std::vector<LivePoint> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(
        {Timestamp::from_unix(1'700'000'000 + static_cast<std::int64_t>(i)), 0, received});
  return out;
}

TEST(LiveChart, SixTimeLabelsOfTheSpanAndTheValueAxis) {
  LiveChart chart;
  chart.setSize(QSizeF(632, 170));
  EXPECT_TRUE(chart.time_labels().isEmpty());  // no points: no labels
  // One point fewer than the 300 slots: the newest stands on slot 299, so slot 0 is the second
  // before the oldest point and has a label but no bin.
  const auto few = points(299, 1500);
  chart.set_data(network::live_chart_data(few, false));
  EXPECT_EQ(chart.slot_count(), 300);
  EXPECT_EQ(chart.bin_count(), 299);
  // The labels are the times of their slots, one in the span before the oldest point too.
  const QStringList labels = chart.time_labels();
  ASSERT_EQ(labels.size(), 6);
  EXPECT_EQ(labels[0],
            QString::fromStdString(logic::clock_seconds(Timestamp::from_unix(1'700'000'000 - 1))));
  EXPECT_EQ(labels[5], QString::fromStdString(logic::clock_seconds(few.back().time)));
  // Nothing to hover on the slot before the oldest point.
  chart.hoverAt(chart.slotX(0));
  EXPECT_EQ(chart.hover_index(), -1);
  // The ticks cut the peak of 1500 into thirds: 0, 500, 1000 and 1500.
  EXPECT_EQ(chart.value_labels(), (QStringList{"0", "500 B/s", "1.0 KB/s", "1.5 KB/s"}));
  // The slots span the plot right of the 32 px value column.
  EXPECT_DOUBLE_EQ(chart.slotX(0), LiveChart::kAxisWidth);
  // The plot ends 4 px before the right edge, so 299 steps share 632 - 32 - 4 = 596 px, nearly 2
  // px a slot.
  EXPECT_DOUBLE_EQ(chart.slotX(299), 632 - 4);

  // With every rate at zero there is no peak to scale by, yet both axes must still carry their
  // labels.
  const auto full = points(300, 0);
  chart.set_data(network::live_chart_data(full, false));
  for (const auto& l : chart.time_labels()) EXPECT_FALSE(l.isEmpty());
  EXPECT_EQ(chart.value_labels().front(), "0");

  // 0.4 px is less than half of the nearly 2 px between slots, so slot 2 is still the nearest one.
  chart.hoverAt(chart.slotX(2) + 0.4);
  EXPECT_EQ(chart.hover_index(), 2);
  const QStringList tip = chart.hover_text().split('\n');
  ASSERT_EQ(tip.size(), 3);
  EXPECT_EQ(tip[1], "Download 0");
  EXPECT_EQ(tip[2], "Upload 0");
  chart.hoverAt(-1);
  EXPECT_EQ(chart.hover_index(), -1);

  // Painting an hour of bins, hovered, reaches every branch without a fault.
  const auto hour = points(3600, 2000);
  // An hour's 3600 points become 360 bins, ten seconds each, and the last one has index 359.
  chart.set_data(network::live_chart_data(hour, true));
  EXPECT_EQ(chart.bin_count(), 360);
  chart.hoverAt(chart.slotX(359));
  EXPECT_EQ(chart.hover_index(), 359);
  QImage image(632, 170, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined pixels; the white ground is also what makes the colour check below
  // meaningful.
  image.fill(Qt::white);
  QPainter painter(&image);
  chart.paint(&painter);
  painter.end();
  // The download area is drawn in its colour.
  EXPECT_EQ(image.pixelColor(300, 100).blue() > image.pixelColor(300, 100).red(), true);
}

// A second the service's intake stepped over is drawn as traffic; a pause stays an empty stretch.
TEST(LiveChart, APauseStaysEmptyASteppedOverSecondDoesNot) {
  // Leaves out second 150 alone and the sixty seconds 200 to 259, so 300 - 1 - 60 = 239 points
  // remain. The newest is still second 299, which makes each second's offset its slot number.
  std::vector<LivePoint> p;
  for (const LivePoint& point : points(300, 1500)) {
    const std::int64_t at = point.time.unix_seconds() - 1'700'000'000;
    if (at != 150 && (at < 200 || at >= 260)) p.push_back(point);
  }
  LiveChart chart;
  chart.setSize(QSizeF(632, 170));
  chart.set_data(network::live_chart_data(p, false));
  ASSERT_EQ(chart.bin_count(), 239);
  QImage image(632, 170, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  chart.paint(&painter);
  painter.end();
  // White and the grey grid have equal blue and red, so more blue than red at this height means
  // that the download area covers the slot.
  const auto tinted = [&](int slot) {
    const QColor c = image.pixelColor(static_cast<int>(chart.slotX(slot)), 100);
    return c.blue() > c.red();
  };
  EXPECT_TRUE(tinted(100));
  EXPECT_TRUE(tinted(150));
  // Slot 230 is the middle of the pause, well away from the areas that end on either side of it.
  EXPECT_FALSE(tinted(230));
  EXPECT_TRUE(tinted(280));
}

// The last hour counts 30 against 15 for the others, which gives the proportion test a ratio of
// exactly two.
QVariantList hour_bars() {
  QVariantList bars;
  for (int i = 0; i < 24; ++i)
    bars.push_back(QVariantMap{{"label", QString::asprintf("%02d", i)},
                               {"detail", QString::asprintf("Mon %02d:00–%02d:59", i, i)},
                               {"count", i == 23 ? 30.0 : 15.0}});
  return bars;
}

// Labels such as "Mon 21.12" have one space to break at, and are too wide for one line in narrow
// columns. The second Monday differs from the first by its date.
QVariantList day_bars() {
  QVariantList bars;
  const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon"};
  for (int i = 0; i < 8; ++i)
    bars.push_back(QVariantMap{{"label", QString::asprintf("%s %02d.12", days[i], 21 + i)},
                               {"detail", QString("day %1").arg(i)},
                               {"count", 10.0 + i}});
  return bars;
}

TEST(BarChart, EveryBarHasItsLabelUnderItApartFromItsNeighbours) {
  struct Case {
    const char* what;
    QVariantList bars;
    qreal width;
    int lines;  // of the longest label
  };
  const std::vector<Case> cases = {
      {"hours, wide", hour_bars(), 800, 1},
      {"hours, the narrowest card", hour_bars(), 356, 1},
      {"hours, beside the days", hour_bars(), 420, 1},
      {"days, wide", day_bars(), 800, 1},
      {"days, beside the hours", day_bars(), 380, 2},
      {"days, the narrowest card", day_bars(), 276, 2},
  };
  // A lone short label in a wide chart gives the height of one line at full size, the measure for
  // the cases below.
  BarChart wide;
  wide.setSize(QSizeF(400, 190));
  wide.set_bars({QVariantMap{{"label", "00"}, {"detail", ""}, {"count", 1.0}}});
  const qreal one_line = wide.labelRect(0).height();
  // Without a real height here the comparison with 1.2 lines at the end would prove nothing.
  ASSERT_GT(one_line, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BarChart chart;
    chart.setSize(QSizeF(c.width, 190));
    chart.set_bars(c.bars);
    const QStringList labels = chart.axis_labels();
    ASSERT_EQ(labels.size(), c.bars.size());
    // Starts below zero so that a first label beginning exactly at 0 still passes the strict
    // comparison.
    qreal previous_right = -1;
    qreal tallest = 0;
    for (int i = 0; i < labels.size(); ++i) {
      EXPECT_EQ(labels[i], c.bars[i].toMap().value("label").toString());
      const QRectF bar = chart.barRect(i);
      const QRectF label = chart.labelRect(i);
      EXPECT_GT(label.width(), 0) << i;
      // Under its bar, centred on it, below the plot and inside the chart.
      EXPECT_NEAR(label.center().x(), bar.center().x(), 0.5) << i;
      EXPECT_GE(label.top(), bar.bottom()) << i;
      EXPECT_LE(label.bottom(), chart.height()) << i;
      EXPECT_GE(label.left(), 0) << i;
      EXPECT_LE(label.right(), chart.width()) << i;
      // Never touching the next bar's label.
      EXPECT_GT(label.left(), previous_right) << i;
      previous_right = label.right();
      tallest = std::max(tallest, label.height());
    }
    // Checked in both directions: a case of one line must stay under the limit and a case of two
    // must exceed it, even if its font was set smaller. With a line of 10 px the limit is 12.
    EXPECT_EQ(tallest > 1.2 * one_line, c.lines == 2) << tallest << " against " << one_line;
  }
}

TEST(BarChart, ProportionalBarsAndTheBarUnderThePointer) {
  BarChart chart;
  chart.setSize(QSizeF(400, 190));
  chart.set_bars(hour_bars());
  EXPECT_NEAR(chart.barRect(23).height(), 2 * chart.barRect(0).height(), 0.01);
  EXPECT_EQ(chart.barAt(chart.barRect(5).center().x()), 5);
  // One pixel from the left edge lies outside the first bar's column.
  EXPECT_EQ(chart.barAt(1), -1);
  chart.hoverAt(chart.barRect(23).center().x());
  EXPECT_EQ(chart.hover_text(), "Mon 23:00–23:59\n30 attempts");
  // Painting it, hovered, reaches every branch without a fault.
  QImage image(400, 190, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  chart.paint(&painter);
  painter.end();
  // No bars: nothing to hover, the chart keeps its size.
  chart.set_bars({});
  // Bar 23 was hovered until now; keeping that index would point past the end of the empty list.
  EXPECT_EQ(chart.hover_index(), -1);
  EXPECT_EQ(chart.height(), 190);
}

}  // namespace
}  // namespace kesp::ui::window
