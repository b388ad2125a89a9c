// A page's ask to bring one of its rows into view: which list, and the row's position in it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesp::ui::pages::host {

// The scrollable lists that can be asked to bring a row into view. The wildcard and alert lists
// reveal the item; the others scroll to it with no extra offset.
enum class ScrollList : std::uint8_t {
  Blocked,
  Notifications,
  Rules,
  ChangeLog,
  NetworkPrograms,
  Connections,
  Wildcards,
  Alerts,
};

// The latest request to bring a row into view: the item's position in that list. `serial` grows
// with every request, so the view sees a repeated one.
struct ScrollRequest {
  ScrollList list = ScrollList::Rules;
  std::size_t index = 0;
  std::uint64_t serial = 0;
  friend bool operator==(const ScrollRequest&, const ScrollRequest&) = default;
};

}  // namespace kesp::ui::pages::host
