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

TEST(LiveChartData, SlotsFollowTheSpanAndGrowWithMoreBins) {
  struct Case {
    std::size_t points;
    bool hour;
    std::size_t bins;
    std::size_t slot_count;
  };
  const std::vector<Case> cases = {
      {0, false, 0, 300},     {299, false, 299, 300}, {300, false, 300, 300},
      {301, false, 301, 301}, {35, true, 3, 360},     {3600, true, 360, 360},
  };
  for (const auto& c : cases) {
    const auto p = points(c.points);
    const LiveChartData d = live_chart_data(p, c.hour);
    EXPECT_EQ(d.bins.size(), c.bins) << c.points;
    EXPECT_EQ(d.slot_count, c.slot_count) << c.points;
  }
  // 35 points at ten per bin: the oldest five are left out.
  const auto p = points(35);
  const LiveChartData d = live_chart_data(p, true);
  // The mean of 2 * i over i = 5 … 14.
  EXPECT_EQ(d.bins.front().received, 19.0);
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
