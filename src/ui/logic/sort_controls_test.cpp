/*
 * Checks the sort controls from the stored sort to the text on screen. The tests on headers,
 * captions, menu and direction button build a sort map with with(), pass it with a table, and
 * compare the labels, flags and specs that come back; the tests on keys and clicks call their
 * functions directly. The stored sort is what varies: none, a known column in either direction, a
 * column the table does not list, or a sort held for another table.
 */
#include "ui/logic/sort_controls.hpp"

#include <gtest/gtest.h>

namespace kesp::ui::logic {
namespace {

using sorting::SortKey;
using sorting::SortMap;
using sorting::SortNumber;
using sorting::SortSpec;
using sorting::SortTable;

// Makes a map with a single stored sort, keyed by the table's text name such as "rules". The
// column is not checked here, so a case can store one that the table does not list.
SortMap with(std::string_view table, std::string column, bool desc) {
  SortMap m;
  m.emplace(std::string(table), SortSpec{std::move(column), desc});
  return m;
}

TEST(SortControls, CompareSortKeys) {
  const auto n = [](std::int64_t v) { return SortKey::of_number(SortNumber::of(v)); };
  // Greater means later in the list: a missing key stays behind the text for both values of desc,
  // so the flip must not reach it.
  EXPECT_TRUE(compare_sort_keys(SortKey::missing(), SortKey::of_text("a"), true) > 0);
  EXPECT_TRUE(compare_sort_keys(SortKey::missing(), SortKey::of_text("a"), false) > 0);
  EXPECT_TRUE(compare_sort_keys(SortKey::of_text("alpha"), SortKey::of_text("zeta"), false) < 0);
  EXPECT_TRUE(compare_sort_keys(SortKey::of_text("ab"), SortKey::of_text("abc"), false) < 0);
  EXPECT_TRUE(compare_sort_keys(n(3), n(-5), true) < 0);
  // Between kinds, text comes before numbers ascending and after them descending, so this order
  // turns with the direction, unlike that of missing keys.
  EXPECT_TRUE(compare_sort_keys(SortKey::of_text("z"), n(1), false) < 0);
  EXPECT_TRUE(compare_sort_keys(SortKey::of_text("z"), n(1), true) > 0);
}

TEST(SortControls, NextSortFlipsOnlyTheStoredColumn) {
  const auto time = column_of(SortTable::ChangeLog, "time");
  const auto action = column_of(SortTable::ChangeLog, "action");
  EXPECT_EQ(next_sort(std::nullopt, time), (SortSpec{"time", true}));
  EXPECT_EQ(next_sort(SortSpec{"time", true}, time), (SortSpec{"time", false}));
  EXPECT_EQ(next_sort(SortSpec{"time", false}, time), (SortSpec{"time", true}));
  // A click on another column drops the stored direction: time was descending, yet action starts
  // in its own default, ascending.
  EXPECT_EQ(next_sort(SortSpec{"time", true}, action), (SortSpec{"action", false}));
  // A key no column has: itself as label, ascending.
  const auto odd = column_of(SortTable::ChangeLog, "weird");
  EXPECT_EQ(odd.label, "weird");
  EXPECT_EQ(next_sort(std::nullopt, odd), (SortSpec{"weird", false}));
}

TEST(SortControls, HeaderCaptionAndMenuLabel) {
  struct Case {
    SortMap sorts;
    const char* header_time;
    bool time_sorted;
    std::optional<std::string> caption;
    const char* menu_label;
  };
  const Case cases[] = {
      {{}, "Time", false, std::nullopt, "Sort: default"},
      {with("change_log", "time", true), "Time ↓", true, "sorted by time ↓", "Sort: Time"},
      {with("change_log", "time", false), "Time ↑", true, "sorted by time ↑", "Sort: Time"},
      {with("change_log", "action", false), "Time", false, "sorted by action ↑", "Sort: Action"},
      // Another table's sort is not this one's.
      {with("rules", "name", false), "Time", false, std::nullopt, "Sort: default"},
      // A column the table does not know: no arrow, no caption, "default".
      {with("change_log", "bogus", true), "Time", false, std::nullopt, "Sort: default"},
  };
  for (const Case& c : cases) {
    const auto cell = sort_header(c.sorts, SortTable::ChangeLog, "time");
    EXPECT_EQ(cell.label, c.header_time);
    EXPECT_EQ(cell.sorted, c.time_sorted);
    EXPECT_EQ(sort_caption(c.sorts, SortTable::ChangeLog), c.caption) << c.header_time;
    EXPECT_EQ(sort_menu_label(c.sorts, SortTable::ChangeLog), c.menu_label);
  }
  // Labels of several words are lower-cased whole; the programs table has no caption.
  EXPECT_EQ(sort_caption(with("rules", "remote_ports", true), SortTable::Rules),
            "sorted by remote ports ↓");
  EXPECT_EQ(sort_caption(with("network_programs", "upload", true), SortTable::NetworkPrograms),
            std::nullopt);
}

TEST(SortControls, MenuChecksTheStoredColumnOnly) {
  // Eight entries are the default order at index 0 and seven columns after it, so the table's
  // first column sits at index 1.
  const auto none = sort_menu({}, SortTable::Rules);
  ASSERT_EQ(none.size(), 8u);
  EXPECT_EQ(none[0].label, "Default order");
  EXPECT_TRUE(none[0].checked);
  EXPECT_FALSE(none[0].spec.has_value());
  EXPECT_EQ(none[6].label, "Enabled");
  EXPECT_EQ(none[6].spec, (SortSpec{"enabled", true}));
  EXPECT_EQ(none[1].spec, (SortSpec{"name", false}));

  const auto by_owner = sort_menu(with("rules", "owner", true), SortTable::Rules);
  for (std::size_t i = 0; i < by_owner.size(); ++i)
    EXPECT_EQ(by_owner[i].checked, by_owner[i].label == "Owner") << by_owner[i].label;

  // Not even "Default order" is checked here, because a sort is stored although the table does not
  // know its column.
  for (const auto& e : sort_menu(with("rules", "bogus", false), SortTable::Rules))
    EXPECT_FALSE(e.checked) << e.label;
}

TEST(SortControls, DirectionButton) {
  const auto none = sort_direction({}, SortTable::Rules);
  EXPECT_FALSE(none.enabled);
  // The disabled button still has a tooltip, the same as for an ascending sort.
  EXPECT_EQ(none.tooltip, "Ascending: click for descending");
  const auto desc = sort_direction(with("rules", "enabled", true), SortTable::Rules);
  EXPECT_TRUE(desc.enabled);
  EXPECT_TRUE(desc.desc);
  EXPECT_EQ(desc.tooltip, "Descending: click for ascending");
  const auto asc = sort_direction(with("rules", "name", false), SortTable::Rules);
  EXPECT_TRUE(asc.enabled);
  EXPECT_EQ(asc.tooltip, "Ascending: click for descending");
}

}  // namespace
}  // namespace kesp::ui::logic
