#include "ui/network/live_panel.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kesp::ui::network {
namespace {

using core::model::LivePoint;
using core::time::Timestamp;

std::vector<LivePoint> points(std::size_t n) {
  std::vector<LivePoint> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({Timestamp::from_unix(1'700'000'000 + static_cast<std::int64_t>(i)), i, 2 * i});
  return out;
}

TEST(CurrentRates, TheMeanOfTheLastThreeRoundedDown) {
  EXPECT_EQ(current_rates({}), (CurrentRates{0, 0}));
  const std::vector<LivePoint> two = {{Timestamp::from_unix(1), 0, 1000},
                                      {Timestamp::from_unix(2), 1, 2001}};
  EXPECT_EQ(current_rates(two), (CurrentRates{1500, 0}));
  // Points 7, 8, 9: sent 24 / 3, received 48 / 3; the older ones do not count.
  EXPECT_EQ(current_rates(points(10)), (CurrentRates{16, 8}));
}

TEST(LiveChartData, TheSlotsOfTheSpanEndWithTheNewestPoint) {
  struct Case {
    std::size_t points;
    bool hour;
    std::size_t bins;
    std::size_t first_slot;  // of the oldest bin
  };
  const std::vector<Case> cases = {
      {0, false, 0, 0},     {1, false, 1, 299}, {299, false, 299, 1}, {300, false, 300, 0},
      {301, false, 300, 0}, {35, true, 4, 356}, {3600, true, 360, 0}, {3605, true, 360, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    const auto p = points(c.points);
    const LiveChartData d = live_chart_data(p, c.hour);
    EXPECT_EQ(d.slot_count, c.hour ? 360u : 300u);
    ASSERT_EQ(d.bins.size(), c.bins);
    if (c.bins == 0) {
      EXPECT_TRUE(d.time_labels.empty());
      continue;
    }
    EXPECT_EQ(d.bins.front().slot, c.first_slot);
    EXPECT_EQ(d.bins.back().slot, d.slot_count - 1);
    EXPECT_EQ(d.bins.back().values.label, logic::clock_seconds(p.back().time));
  }
  // 35 points at ten seconds a slot: the newest ten make the last slot, the oldest five the first.
  const auto p = points(35);
  const LiveChartData d = live_chart_data(p, true);
  EXPECT_EQ(d.bins.front().values.received, 4.0);  // the mean of 2 * i over i = 0 … 4
  EXPECT_EQ(d.bins.back().values.received, 59.0);  // over i = 25 … 34
}

// A service stopped for a while sends the points around the pause one after the other: the chart
// still spans five minutes, the pause is a gap, and the time labels stand a minute apart.
TEST(LiveChartData, APauseLeavesAGapAndTheSpanStays) {
  std::vector<LivePoint> p;
  p.reserve(500);
  const std::int64_t start = 1'700'000'000;
  for (std::int64_t i = 0; i < 250; ++i) p.push_back({Timestamp::from_unix(start + i), 0, 100});
  // 200 seconds without points, then 250 more.
  for (std::int64_t i = 450; i < 700; ++i) p.push_back({Timestamp::from_unix(start + i), 0, 300});
  const LiveChartData d = live_chart_data(p, false);
  EXPECT_EQ(d.slot_count, 300u);
  ASSERT_EQ(d.bins.size(), 250u);  // the points before the pause are older than five minutes
  EXPECT_EQ(d.bins.front().slot, 50u);
  EXPECT_EQ(d.bins.front().values.label, logic::clock_seconds(Timestamp::from_unix(start + 450)));
  ASSERT_EQ(d.time_labels.size(), 6u);
  const std::int64_t first = start + 699 - 299;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::int64_t at = first + static_cast<std::int64_t>(time_label_slots(300)[i]);
    EXPECT_EQ(d.time_labels[i], logic::clock_seconds(Timestamp::from_unix(at))) << i;
  }

  // Over an hour the same points fill the slots of their times, with the gap between.
  const LiveChartData hour = live_chart_data(p, true);
  EXPECT_EQ(hour.slot_count, 360u);
  ASSERT_EQ(hour.bins.size(), 50u);
  EXPECT_EQ(hour.bins[24].slot + 1 + 20, hour.bins[25].slot);  // 200 s: 20 slots stay empty
  EXPECT_EQ(hour.bins[24].values.received, 100.0);
  EXPECT_EQ(hour.bins[25].values.received, 300.0);
}

TEST(LiveChartData, PointsOutOfTimeOrderAreLeftOut) {
  // The clock set back: the newest point ends the span; later-stamped points before it, and a
  // repeat of a second, are not in it.
  std::vector<LivePoint> p = {{Timestamp::from_unix(1000), 0, 1},
                              {Timestamp::from_unix(1001), 0, 2},
                              {Timestamp::from_unix(1001), 0, 7},
                              {Timestamp::from_unix(5000), 0, 3},
                              {Timestamp::from_unix(1003), 0, 4}};
  const LiveChartData d = live_chart_data(p, false);
  ASSERT_EQ(d.bins.size(), 3u);
  EXPECT_EQ(d.bins[0].slot, 296u);
  EXPECT_EQ(d.bins[1].slot, 297u);
  EXPECT_EQ(d.bins[1].values.received, 2.0);
  EXPECT_EQ(d.bins[2].slot, 299u);
  EXPECT_EQ(d.bins[2].values.received, 4.0);
}

TEST(TimeLabelSlots, SixEvenlyOrEverySlot) {
  EXPECT_EQ(time_label_slots(300), (std::vector<std::size_t>{0, 60, 120, 179, 239, 299}));
  EXPECT_EQ(time_label_slots(360), (std::vector<std::size_t>{0, 72, 144, 215, 287, 359}));
  EXPECT_EQ(time_label_slots(4), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(time_label_slots(0).empty());
}

TEST(ValueTicks, FromTheBottomToTheTop) {
  EXPECT_EQ(value_ticks(300, 4), (std::vector<double>{0, 100, 200, 300}));
  struct Case {
    double largest;
    double top;
  };
  for (const Case& c : std::vector<Case>{
           {0, 3}, {2.5, 3}, {3, 3}, {3.1, 6}, {1500, 1500}, {1501, 3000}, {250'000, 300'000}})
    EXPECT_EQ(axis_top(c.largest, 4), c.top) << c.largest;
}

}  // namespace
}  // namespace kesp::ui::network
