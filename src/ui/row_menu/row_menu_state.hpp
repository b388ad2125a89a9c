// The row-related state a main window keeps for its whole life: how far its long lists are
// scrolled, the open row menu, the selected row and where that row was last painted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/logic/row_menu_model.hpp"
#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::row_menu {

// The lists that scroll by row, and the two plain scroll areas.
enum class ScrolledList : std::uint8_t {
  Blocked,
  Notifications,
  Rules,
  ChangeLog,
  NetworkPrograms,
  Connections,
};
inline constexpr std::size_t kScrolledLists = 6;
enum class PlainScroll : std::uint8_t { Wildcards, Alerts };
inline constexpr std::size_t kPlainScrolls = 2;

struct ScrollState {
  double offset = 0;  // px from the top; 0 is unscrolled
  friend bool operator==(const ScrollState&, const ScrollState&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A row's on-screen bounds, in window coordinates.
struct RowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const RowBounds&, const RowBounds&) = default;
};

// The corner of the popup that lies at its position.
enum class Anchor : std::uint8_t { TopLeft, TopRight, BottomLeft, BottomRight };

struct OpenRowMenu {
  MenuModel model;
  RowTarget target;
  Point position;
  Anchor anchor = Anchor::TopLeft;
  friend bool operator==(const OpenRowMenu&, const OpenRowMenu&) = default;
};

struct RowMenuState {
  std::array<ScrollState, kScrolledLists> lists{};
  std::array<ScrollState, kPlainScrolls> plain{};
  std::optional<OpenRowMenu> open_menu;
  std::optional<RowKey> selected;
  // Shared with the painted selected row, which leaves its bounds here for a menu opened from
  // the keyboard.
  std::shared_ptr<std::optional<RowBounds>> row_bounds;

  // Everything unscrolled, no menu, no selection, an empty bounds cell of its own.
  [[nodiscard]] static RowMenuState create() {
    RowMenuState state;
    state.row_bounds = std::make_shared<std::optional<RowBounds>>();
    return state;
  }

  [[nodiscard]] ScrollState& scroll(ScrolledList list) {
    return lists[static_cast<std::size_t>(list)];
  }
  [[nodiscard]] ScrollState& scroll(PlainScroll area) {
    return plain[static_cast<std::size_t>(area)];
  }
};

}  // namespace kesp::ui::row_menu
