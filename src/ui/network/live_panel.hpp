// The live traffic panel's figures and the axes of the two chart kinds: the current rates, the
// bins of the chart with its slot count, the slots that carry a time label and the value ticks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/model/monitor_records.hpp"
#include "ui/logic/traffic_text.hpp"

namespace kesp::ui::network {

// The mean bytes per second of the last three points (all when fewer), rounded down; 0 without
// points.
struct CurrentRates {
  std::uint64_t download = 0;
  std::uint64_t upload = 0;
  friend bool operator==(const CurrentRates&, const CurrentRates&) = default;
};
[[nodiscard]] CurrentRates current_rates(std::span<const core::model::LivePoint> points);

// A bin of the chart and the slot of the time axis it stands on.
struct LiveBin {
  std::size_t slot = 0;
  logic::TrafficBin values;
  friend bool operator==(const LiveBin&, const LiveBin&) = default;
};

struct LiveChartData {
  std::vector<LiveBin> bins;  // oldest first
  std::size_t slot_count = 0;
  // The local time each labelled slot (time_label_slots) ends at; none without bins.
  std::vector<std::string> time_labels;
  friend bool operator==(const LiveChartData&, const LiveChartData&) = default;
};
// The span's slots end with the newest point's second: 300 slots of one second for 5 minutes,
// 360 of ten seconds for an hour. Each point stands in the slot of its time, the points of one
// slot make one bin (their mean), and a slot without points stays empty: a service that was
// stopped for a while leaves a gap, not a longer span. Older points, and points not later than
// the one before them (a clock set back), are left out.
[[nodiscard]] LiveChartData live_chart_data(std::span<const core::model::LivePoint> points,
                                            bool hour_span);

// The six slots of the time axis at round(i × (slots − 1) / 5), or every slot when there are
// six or fewer.
[[nodiscard]] std::vector<std::size_t> time_label_slots(std::size_t slots);

// The values of `count` ticks spread evenly from 0 (the bottom) to `top`.
[[nodiscard]] std::vector<double> value_ticks(double top, std::size_t count);

// The top of a value axis of `ticks` ticks over `largest`, so that every tick is a round value
// of at least 1 apart (1, 2 or 5 times a power of ten); an empty chart counts as 1 per step.
[[nodiscard]] double axis_top(double largest, std::size_t ticks);

}  // namespace kesp::ui::network
