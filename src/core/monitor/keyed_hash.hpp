#pragma once

// The hash of the monitor's tables. Their keys (remote addresses, host names, program paths) come
// from the network and from other programs, so the hash is SipHash-1-3 under a key drawn once per
// process: nobody outside can make many keys share one bucket.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kesp::core::monitor {

// SipHash-1-3 of the bytes under the process key with `seed` mixed into it, so that the hashes of
// several texts can be chained into one.
[[nodiscard]] std::uint64_t keyed_hash(std::string_view bytes, std::uint64_t seed = 0) noexcept;

// For unordered containers of text; looks up by std::string_view as well.
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return static_cast<std::size_t>(keyed_hash(s));
  }
  std::size_t operator()(const std::string& s) const noexcept {
    return static_cast<std::size_t>(keyed_hash(s));
  }
};

}  // namespace kesp::core::monitor
