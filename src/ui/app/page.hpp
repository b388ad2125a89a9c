// The ten pages of the main window, in their fixed order; the order is also each page's number.
// The command line, the single-instance message and the windows take the names from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kesp::ui {

enum class Page : std::uint8_t {
  Overview,
  Wildcards,
  Rules,
  Blocked,
  Network,
  Lists,
  Alerts,
  Audit,
  System,
  Settings,
};

inline constexpr std::size_t kPageCount = 10;

// The one name of each page, lower case, in page order.
inline constexpr std::array<std::string_view, kPageCount> kPageNames = {
    "overview", "wildcards", "rules", "blocked", "network",
    "lists",    "alerts",    "audit", "system",  "settings",
};

[[nodiscard]] constexpr std::string_view page_name(Page p) {
  const auto i = static_cast<std::size_t>(p);
  return i < kPageCount ? kPageNames[i] : kPageNames[0];
}

// The page of exactly that name.
[[nodiscard]] constexpr std::optional<Page> page_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kPageCount; ++i) {
    if (kPageNames[i] == name) return static_cast<Page>(i);
  }
  return std::nullopt;
}

}  // namespace kesp::ui
