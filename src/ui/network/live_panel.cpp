/*
 * Turns the live points into what the panel draws. live_chart_data filters the points, groups them
 * by slot and labels the slots chosen by time_label_slots; axis_top and value_ticks serve the
 * value axis. The functions keep no state between calls.
 */
#include "ui/network/live_panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kesp::ui::network {

CurrentRates current_rates(std::span<const core::model::LivePoint> points) {
  const auto recent = points.last(std::min<std::size_t>(points.size(), 3));
  if (recent.empty()) return {};
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  for (const auto& p : recent) {
    // The sums stop at the 64-bit maximum instead of wrapping round to a small rate.
    received = p.received > UINT64_MAX - received ? UINT64_MAX : received + p.received;
    sent = p.sent > UINT64_MAX - sent ? UINT64_MAX : sent + p.sent;
  }
  return {received / recent.size(), sent / recent.size()};
}

LiveChartData live_chart_data(std::span<const core::model::LivePoint> points, bool hour_span) {
  LiveChartData d;
  d.slot_count = hour_span ? 360 : 300;
  if (points.empty()) return d;
  const std::int64_t per_slot = hour_span ? 10 : 1;
  // The newest point fixes the end, not the clock: with 300 one-second slots and an end of 1000,
  // the span starts at 701.
  const std::int64_t end = points.back().time.unix_seconds();
  // The oldest second of the span.
  const std::int64_t first = end - static_cast<std::int64_t>(d.slot_count) * per_slot + 1;
  std::vector<core::model::LivePoint> kept;
  kept.reserve(points.size());
  for (const auto& p : points) {
    const std::int64_t t = p.time.unix_seconds();
    // Keeps the times strictly rising, which the grouping below relies on: points of one slot are
    // then neighbours.
    if (t >= first && t <= end && (kept.empty() || t > kept.back().time.unix_seconds()))
      kept.push_back(p);
  }
  const auto slot_of = [&](const core::model::LivePoint& p) {
    return static_cast<std::size_t>((p.time.unix_seconds() - first) / per_slot);
  };
  const std::span<const core::model::LivePoint> in_span(kept);
  for (std::size_t at = 0; at < kept.size();) {
    const std::size_t slot = slot_of(kept[at]);
    std::size_t n = 1;
    while (at + n < kept.size() && slot_of(kept[at + n]) == slot) ++n;
    // All n points go in as one group, so exactly one bin comes back.
    d.bins.push_back({slot, logic::traffic_chart_bins(in_span.subspan(at, n), n).front()});
    at += n;
  }
  if (d.bins.empty()) return d;
  for (const std::size_t s : time_label_slots(d.slot_count)) {
    // The slot's last second: for the final slot this is the newest point's time.
    const std::int64_t slot_end = first + (static_cast<std::int64_t>(s) + 1) * per_slot - 1;
    d.time_labels.push_back(logic::clock_seconds(core::time::Timestamp::from_unix(slot_end)));
  }
  return d;
}

std::vector<std::size_t> time_label_slots(std::size_t slots) {
  std::vector<std::size_t> out;
  if (slots <= 6) {
    for (std::size_t i = 0; i < slots; ++i) out.push_back(i);
    return out;
  }
  // For 300 slots, i = 3 gives 179.4 and so slot 179; i = 5 lands exactly on the last slot.
  for (std::size_t i = 0; i <= 5; ++i)
    out.push_back(static_cast<std::size_t>(
        std::lround(static_cast<double>(i) * static_cast<double>(slots - 1) / 5.0)));
  return out;
}

std::vector<double> value_ticks(double top, std::size_t count) {
  std::vector<double> out;
  if (count == 0) return out;
  if (count == 1) return {0.0};
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(top * static_cast<double>(i) / static_cast<double>(count - 1));
  return out;
}

double axis_top(double largest, std::size_t ticks) {
  const double steps = ticks > 1 ? static_cast<double>(ticks - 1) : 1.0;
  const double wanted = largest > 0 ? largest / steps : 1.0;
  // The step between ticks: 1, 2 or 5 times a power of ten, at least one byte per second.
  double step = std::pow(10.0, std::floor(std::log10(std::max(wanted, 1.0))));
  // For 1501 with 4 ticks, wanted is 500.3 and step 100: 5 falls just short, so 10 makes the step
  // 1000 and the top 3000.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * step >= wanted) {
      step *= m;
      break;
    }
  }
  return step * steps;
}

}  // namespace kesp::ui::network
