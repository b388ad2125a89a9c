#include "ui/window/charts.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QVariantMap>
#include <vector>

namespace kesp::ui::window {
namespace {

using core::model::LivePoint;
using core::time::Timestamp;

std::vector<LivePoint> points(std::size_t n, std::uint64_t received) {
  std::vector<LivePoint> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(
        {Timestamp::from_unix(1'700'000'000 + static_cast<std::int64_t>(i)), 0, received});
  return out;
}

TEST(LiveChart, SixTimeLabelsBlankWithoutABinAndTheValueAxis) {
  LiveChart chart;
  chart.setSize(QSizeF(632, 170));
  const auto few = points(299, 1500);
  chart.set_data(network::live_chart_data(few, false));
  EXPECT_EQ(chart.slot_count(), 300);
  EXPECT_EQ(chart.bin_count(), 299);
  const QStringList labels = chart.time_labels();
  ASSERT_EQ(labels.size(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(labels[i].isEmpty()) << i;
  EXPECT_TRUE(labels[5].isEmpty());  // slot 299 has no bin yet
  EXPECT_EQ(chart.value_labels(), (QStringList{"0", "500 B/s", "1.0 KB/s", "1.5 KB/s"}));
  // The slots span the plot right of the 32 px value column.
  EXPECT_DOUBLE_EQ(chart.slotX(0), LiveChart::kAxisWidth);
  EXPECT_DOUBLE_EQ(chart.slotX(299), 632 - 4);

  const auto full = points(300, 0);
  chart.set_data(network::live_chart_data(full, false));
  for (const auto& l : chart.time_labels()) EXPECT_FALSE(l.isEmpty());
  EXPECT_EQ(chart.value_labels().front(), "0");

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
  chart.set_data(network::live_chart_data(hour, true));
  EXPECT_EQ(chart.bin_count(), 360);
  chart.hoverAt(chart.slotX(359));
  EXPECT_EQ(chart.hover_index(), 359);
  QImage image(632, 170, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  chart.paint(&painter);
  painter.end();
  // The download area is drawn in its colour.
  EXPECT_EQ(image.pixelColor(300, 100).blue() > image.pixelColor(300, 100).red(), true);
}

TEST(BarChart, EveryStepthLabelProportionalBarsAndTheBarUnderThePointer) {
  BarChart chart;
  chart.setSize(QSizeF(400, 190));
  QVariantList bars;
  for (int i = 0; i < 24; ++i)
    bars.push_back(QVariantMap{{"label", QString::asprintf("%02d", i)},
                               {"detail", QString::asprintf("Mon %02d:00–%02d:59", i, i)},
                               {"count", i == 23 ? 30.0 : 15.0}});
  chart.set_bars(bars);
  chart.set_label_step(12);
  const QStringList labels = chart.axis_labels();
  ASSERT_EQ(labels.size(), 24);
  EXPECT_EQ(labels[0], "00");
  EXPECT_EQ(labels[12], "12");
  EXPECT_TRUE(labels[1].isEmpty());
  EXPECT_TRUE(labels[23].isEmpty());
  EXPECT_NEAR(chart.barRect(23).height(), 2 * chart.barRect(0).height(), 0.01);
  EXPECT_EQ(chart.barAt(chart.barRect(5).center().x()), 5);
  EXPECT_EQ(chart.barAt(1), -1);
  chart.hoverAt(chart.barRect(23).center().x());
  EXPECT_EQ(chart.hover_text(), "Mon 23:00–23:59\n30 attempts");
  // No bars: nothing to hover, the chart keeps its size.
  chart.set_bars({});
  EXPECT_EQ(chart.hover_index(), -1);
  EXPECT_EQ(chart.height(), 190);
}

}  // namespace
}  // namespace kesp::ui::window
