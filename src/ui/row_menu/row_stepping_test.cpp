#include "ui/row_menu/row_stepping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui::row_menu {
namespace {

using core::uuid::Uuid;

Uuid id(std::uint8_t n) {
  Uuid::Bytes b{};
  b[15] = n;
  return Uuid(b);
}

RowKey rule(std::string text) { return RowKey::of_text(RowKind::Rule, std::move(text)); }

constexpr RowStep kSteps[] = {RowStep::Previous, RowStep::Next,   RowStep::First,
                              RowStep::Last,     RowStep::PageUp, RowStep::PageDown};

TEST(RowStepping, EmptyTableGivesNothing) {
  for (RowStep step : kSteps) {
    EXPECT_EQ(next_row_index({}, std::nullopt, step), std::nullopt);
    EXPECT_EQ(next_row_index({}, rule("a"), step), std::nullopt);
  }
}

TEST(RowStepping, Table) {
  const std::vector<RowKey> one = {rule("a")};
  const std::vector<RowKey> rows = {rule("a"), rule("b"), rule("c"), rule("b")};
  struct Case {
    const std::vector<RowKey>* rows;
    std::optional<RowKey> selection;
    RowStep step;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      // One row: always that row.
      {&one, std::nullopt, RowStep::Previous, 0},
      {&one, std::nullopt, RowStep::Next, 0},
      {&one, rule("a"), RowStep::Previous, 0},
      {&one, rule("a"), RowStep::Next, 0},
      {&one, rule("gone"), RowStep::Last, 0},
      // Nothing selected: up gives the last row, down the first.
      {&rows, std::nullopt, RowStep::Previous, 3},
      {&rows, std::nullopt, RowStep::Next, 0},
      {&rows, std::nullopt, RowStep::First, 0},
      {&rows, std::nullopt, RowStep::Last, 3},
      // No wrapping at either end.
      {&rows, rule("a"), RowStep::Previous, 0},
      {&rows, rule("a"), RowStep::Next, 1},
      {&rows, rule("c"), RowStep::Next, 3},
      {&rows, rule("c"), RowStep::Previous, 1},
      // Equal keys: the first of them counts.
      {&rows, rule("b"), RowStep::Next, 2},
      {&rows, rule("b"), RowStep::Previous, 0},
      // A selection no longer shown.
      {&rows, rule("gone"), RowStep::Previous, 3},
      {&rows, rule("gone"), RowStep::Next, 0},
      {&rows, rule("gone"), RowStep::First, 0},
      {&rows, rule("gone"), RowStep::Last, 3},
      {&rows, rule("a"), RowStep::Last, 3},
      {&rows, rule("c"), RowStep::First, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_row_index(*c.rows, c.selection, c.step), c.want)
        << static_cast<int>(c.step) << " from "
        << (c.selection ? std::get<std::string>(c.selection->payload()) : "(none)");
  }
}

TEST(RowStepping, PagesMoveByTheirRowsAndStopAtTheEnds) {
  std::vector<RowKey> rows;
  for (char c = 'a'; c <= 'j'; ++c) rows.push_back(rule(std::string(1, c)));  // 10 rows
  struct Case {
    std::optional<RowKey> selection;
    RowStep step;
    std::size_t page;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {rule("a"), RowStep::PageDown, 4, 4},
      {rule("e"), RowStep::PageDown, 4, 8},
      {rule("f"), RowStep::PageDown, 4, 9},  // not past the last
      {rule("j"), RowStep::PageDown, 4, 9},
      {rule("j"), RowStep::PageUp, 4, 5},
      {rule("e"), RowStep::PageUp, 4, 0},
      {rule("c"), RowStep::PageUp, 4, 0},  // not before the first
      {rule("a"), RowStep::PageUp, 4, 0},
      // A page of no rows still moves one.
      {rule("c"), RowStep::PageDown, 0, 3},
      {rule("c"), RowStep::PageUp, 0, 1},
      // The arrows ignore the page.
      {rule("c"), RowStep::Next, 4, 3},
      // Nothing selected, or a selection gone: as the arrows.
      {std::nullopt, RowStep::PageDown, 4, 0},
      {std::nullopt, RowStep::PageUp, 4, 9},
      {rule("gone"), RowStep::PageUp, 4, 9},
      {rule("a"), RowStep::PageDown, 100, 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_row_index(rows, c.selection, c.step, c.page), c.want)
        << static_cast<int>(c.step) << " by " << c.page << " from "
        << (c.selection ? std::get<std::string>(c.selection->payload()) : "(none)");
  }
}

TEST(RowStepping, KeysMatchByKindAndPayload) {
  const std::vector<RowKey> rows = {
      RowKey::of_uuid(RowKind::Notification, id(1)), RowKey::of_uuid(RowKind::Wildcard, id(1)),
      RowKey::of_text(RowKind::Program, "C:\\x.exe"), RowKey::of_text(RowKind::Rule, "r1")};
  // The same UUID under another kind is another row.
  EXPECT_EQ(next_row_index(rows, RowKey::of_uuid(RowKind::Wildcard, id(1)), RowStep::Next), 2u);
  EXPECT_EQ(next_row_index(rows, RowKey::of_uuid(RowKind::Alert, id(1)), RowStep::Next), 0u);
  // A rule row matches a rule key of the same id text, and no other kind of that text.
  EXPECT_EQ(next_row_index(rows, rule("r1"), RowStep::Previous), 2u);
  EXPECT_EQ(next_row_index(rows, RowKey::of_text(RowKind::List, "r1"), RowStep::Previous), 3u);
  // Texts compare by length and bytes.
  EXPECT_EQ(next_row_index(rows, RowKey::of_text(RowKind::Program, "C:\\X.exe"), RowStep::Next),
            0u);
  EXPECT_EQ(next_row_index(rows, RowKey::of_text(RowKind::Program, std::string("C:\\x.exe\0", 9)),
                           RowStep::Next),
            0u);
  EXPECT_EQ(static_cast<int>(RowKind::Connection), 10);
}

}  // namespace
}  // namespace kesp::ui::row_menu
