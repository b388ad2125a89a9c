#pragma once

// What the listings keep between calls: an index made from stamped records, made again only
// when the records' stamp moved.

#include <cstdint>
#include <optional>
#include <utility>

namespace kesp::core::engine {

// An index made from records whose stamp names their content (model::StampedVector): equal
// stamps mean the records are those it was made from.
template <class Index>
class KeptIndex {
 public:
  template <class Make>
  const Index& get(std::uint64_t stamp, Make&& make) {
    if (stamp_ != stamp) {
      index_ = std::forward<Make>(make)();
      stamp_ = stamp;
    }
    return index_;
  }

 private:
  std::optional<std::uint64_t> stamp_;
  Index index_{};
};

}  // namespace kesp::core::engine
