// The pages' lists of timed records newest first, as the service's order leaves them otherwise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace kesp::ui::pages::host {

// Newest first; equal times keep the service's order. The positions are sorted and each row
// moved once.
template <class Row>
void newest_first(std::vector<Row>& rows) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rows[a].time > rows[b].time; });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace kesp::ui::pages::host
