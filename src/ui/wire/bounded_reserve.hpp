#pragma once

#include <algorithm>
#include <cstddef>

namespace kesp::ui::wire {

// Room for at most 1 MiB of elements ahead of reading: a length that a reply announces costs
// nothing until its elements exist.
inline constexpr std::size_t kMaxReserveBytes = std::size_t{1} << 20;

template <class Vector>
void reserve_bounded(Vector& v, std::size_t count) {
  constexpr std::size_t kMax =
      std::max<std::size_t>(1, kMaxReserveBytes / sizeof(typename Vector::value_type));
  v.reserve(std::min(count, kMax));
}

}  // namespace kesp::ui::wire
