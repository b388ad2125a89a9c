/*
 * Checks the functions that turn blocked connections and notifications into what the page shows: a
 * program name, a description sentence, the area to draw and a prefilled rule form. Every test
 * loops over a table of inputs with their expected results and builds its data in place. The tests
 * share no state, so they can run in any order.
 */
#include "ui/logic/blocked_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui::logic {
namespace {

// Both slash kinds separate, and the last one of either kind wins: "C:\a/b\c.exe" gives "c.exe". A
// path that ends in a separator gives an empty name, not the folder's name.
TEST(BlockedPage, ProgramNameIsTheTextAfterTheLastSeparator) {
  struct Case {
    std::optional<std::string> program;
    std::string name;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "unknown program"},
      {"C:\\Tools\\app.exe", "app.exe"},
      {"C:/a/x.exe", "x.exe"},
      {"x.exe", "x.exe"},
      {"C:\\Tools\\", ""},
      {"C:\\a/b\\c.exe", "c.exe"},
  };
  for (const auto& c : cases) {
    core::model::BlockedConnection r;
    r.program = c.program;
    // value_or keeps the failure message printable for the case that has no program.
    EXPECT_EQ(blocked_program_name(r), c.name) << c.program.value_or("(none)");
  }
}

TEST(BlockedPage, DescriptionNamesAStoredSortOfAKnownColumnOnly) {
  // The two sentences differ in more than the order they name: only the sorted one mentions the
  // 200 kept records. A change to either wording has to be repeated here.
  const std::string plain =
      "Connections blocked by the firewall in the last 7 days (kept by the service, newest "
      "first; repeated attempts within a minute are counted).";
  const auto sorted = [](std::string_view caption) {
    return "Connections blocked by the firewall in the last 7 days (newest 200 kept by the "
           "service, " +
           std::string(caption) + "; repeated attempts within a minute are counted).";
  };
  struct Case {
    // Keyed by table, with a column id and a descending flag as the value: false gives ↑, true
    // gives ↓. The id is not the shown text: "remote" reads "remote address".
    sorting::SortMap sorts;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, plain},
      {{{"blocked", {"program", false}}}, sorted("sorted by program ↑")},
      {{{"blocked", {"remote", true}}}, sorted("sorted by remote address ↓")},
      // Another table's sort and an unknown column say nothing about this list.
      {{{"rules", {"name", false}}}, plain},
      {{{"blocked", {"name", false}}}, plain},
  };
  for (const auto& c : cases) EXPECT_EQ(blocked_description(c.sorts), c.text);
}

TEST(BlockedPage, TheAreasFollowTheHeldReplies) {
  using core::api::BlockedListResult;
  using core::api::NotificationsListResult;
  // An empty record is enough, since these cases only need a list with something in it.
  const core::model::BlockedConnection record;
  struct Blocked {
    std::optional<BlockedListResult> list;
    BlockedArea area;
  };
  const std::vector<Blocked> blocked = {
      {std::nullopt, BlockedArea::Loading},
      {BlockedListResult{true, {}}, BlockedArea::Empty},
      {BlockedListResult{false, {}}, BlockedArea::Notice},
      // Records held while events are off still show.
      {BlockedListResult{false, {record}}, BlockedArea::List},
      {BlockedListResult{true, {record}}, BlockedArea::List},
  };
  for (const auto& c : blocked) EXPECT_EQ(blocked_area(c.list), c.area);

  NotificationsListResult off;
  off.enabled = false;
  off.items.emplace_back();  // off wins over what is listed
  NotificationsListResult none;
  none.enabled = true;
  // Copied before an item is added, so the two enabled replies differ only in that item.
  NotificationsListResult one = none;
  one.items.emplace_back();
  struct Notes {
    std::optional<NotificationsListResult> list;
    NotificationArea area;
  };
  const std::vector<Notes> notes = {{std::nullopt, NotificationArea::Nothing},
                                    {off, NotificationArea::Off},
                                    {none, NotificationArea::Nothing},
                                    {one, NotificationArea::Box}};
  for (const auto& c : notes) EXPECT_EQ(notification_area(c.list), c.area);
}

TEST(BlockedPage, RuleFormFromANotificationCarriesItsServices) {
  struct Case {
    std::vector<std::string> services;
    std::string service;
    std::string description;
  };
  // One service fills the service field. With two, the field stays empty and the description lists
  // both names instead.
  const std::vector<Case> cases = {
      {{}, "", "from a notification"},
      {{"Dnscache"}, "Dnscache", "from a notification"},
      {{"A", "B"}, "", "from a notification (services: A, B)"},
  };
  for (const auto& c : cases) {
    core::api::Notification n;
    n.program = "C:\\Tools\\app.exe";
    n.services = c.services;
    const RuleForm form = rule_form_from_notification(n);
    EXPECT_EQ(form.name, "allow app.exe");
    EXPECT_EQ(form.program, "C:\\Tools\\app.exe");
    EXPECT_EQ(form.service, c.service);
    EXPECT_EQ(form.description, c.description);
    EXPECT_EQ(form.direction, core::model::Direction::Out);
    EXPECT_EQ(form.action, core::model::Action::Allow);
  }
}

}  // namespace
}  // namespace kesp::ui::logic
