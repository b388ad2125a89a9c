// The overview's tiles, bars and top rows under a fixed zone; switching zones needs setenv and
// tzset.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/logic/overview_view.hpp"

namespace kesp::ui::logic {
namespace {

namespace api = core::api;
using core::time::Timestamp;

// Runs each test with the process's zone set to Berlin and puts the old zone back afterwards, so
// the expected hours do not depend on the machine and other tests in the same process are not
// affected.
class OverviewInZone : public ::testing::Test {
 protected:
  // The old value is copied into a string, since the pointer from getenv may no longer be valid
  // after setenv. tzset makes the C library take up the new zone.
  void SetUp() override {
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  // A variable that was not set is removed again, not set to an empty text, which the C library
  // would treat differently.
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // Empty when TZ was not set before the test.
  std::optional<std::string> saved_;
};

// 2025-10-13 (a Monday) 10:00 in Berlin (UTC+2).
const Timestamp kMondayTen = Timestamp::from_unix(1'760'342'400);

// Makes `count` buckets one hour apart with the same number of attempts in each. The totals and
// top lists keep their defaults, so a test that needs them sets them itself.
api::BlockedStats hours(std::size_t count, Timestamp from, std::uint64_t each) {
  api::BlockedStats s;
  s.available = true;
  for (std::size_t i = 0; i < count; ++i)
    s.hourly.push_back({from.plus_seconds(static_cast<std::int64_t>(i) * 3600), each});
  return s;
}

// The status is null here too, so no tile can come from either source.
TEST_F(OverviewInZone, NoStatisticsIsLoadingWithNothingElse) {
  const OverviewView v = overview_view(std::nullopt, nullptr, kMondayTen);
  EXPECT_TRUE(v.loading);
  EXPECT_TRUE(v.tiles.empty());
  EXPECT_TRUE(v.hours.empty());
}

TEST_F(OverviewInZone, HourAndDayBarsFollowTheLocalClock) {
  // 168 hours from Monday 10:00 end on Monday 09:00 a week later: 8 local dates.
  api::BlockedStats s = hours(168, kMondayTen, 1);
  // Makes the last bucket differ from the others, so that its place in the bars and in both sums
  // can be seen.
  s.hourly[167].attempts = 5;
  const OverviewView v = overview_view(s, nullptr, kMondayTen);
  ASSERT_EQ(v.hours.size(), 24u);
  // The last 24 of 168 buckets start at index 144, six days after the first one: Sunday 10:00.
  EXPECT_EQ(v.hours.front().label, "10");
  EXPECT_EQ(v.hours.front().detail, "Sun 10:00–10:59");
  EXPECT_EQ(v.hours.back(), (ChartBar{"09", "Mon 09:00–09:59", 5}));
  // 23 buckets with 1 attempt and the last with 5 make 28.
  EXPECT_EQ(v.tiles[0], (StatTile{"Blocked · last 24 h", "28", "attempts"}));
  // The first Monday has the 14 hours from 10 to 23, six full days have 24 each, and the second
  // Monday has the 10 hours from 0 to 9: 14 + 144 + 10 = 168.
  ASSERT_EQ(v.days.size(), 8u);
  EXPECT_EQ(v.days.front(), (ChartBar{"Mon 13.10", "Monday, 2025-10-13", 14}));
  // Nine hours with 1 attempt and one with 5 make 14, the same as the first Monday only by chance
  // of the numbers.
  EXPECT_EQ(v.days.back(), (ChartBar{"Mon 20.10", "Monday, 2025-10-20", 14}));
  EXPECT_EQ(v.days[1].count, 24u);

  // Fewer than 24 buckets: all of them.
  const OverviewView few = overview_view(hours(5, kMondayTen, 1'000), nullptr, kMondayTen);
  EXPECT_EQ(few.hours.size(), 5u);
  EXPECT_EQ(few.tiles[0].value, "5,000");
}

// Starts from one bucket without attempts, so the 24-hour tile reads 0 while the 7-day tile shows
// the separately set total.
TEST_F(OverviewInZone, TilesWithAndWithoutAStatus) {
  api::BlockedStats s = hours(1, kMondayTen, 0);
  s.total_attempts = 1'234'567;
  s.programs = 1;
  api::StatusResult st;
  st.open_notifications = 3;
  st.notifications_enabled = true;
  st.profile = core::model::Profile::Medium;
  st.counts.managed = 4;
  st.counts.derived = 7;
  st.counts.wildcards = 2;
  OverviewView v = overview_view(s, &st, kMondayTen);
  // The rules tile adds 4 manual and 7 derived rules to 11; the 2 wildcards appear only in the
  // note.
  const std::vector<StatTile> want = {
      {"Blocked · last 24 h", "0", "attempts"},
      {"Blocked · last 7 days", "1,234,567", "1 program"},
      {"Waiting for a decision", "3", "notifications on"},
      {"Filter profile", "Medium", "outbound only with an allow rule; blocked programs ask"},
      {"Rules", "11", "4 manual · 7 from 2 wildcards"},
  };
  EXPECT_EQ(v.tiles, want);
  // Only the noun after the count changes: one wildcard must not read "1 wildcards".
  st.counts.wildcards = 1;
  EXPECT_EQ(overview_view(s, &st, kMondayTen).tiles.back().note, "4 manual · 7 from 1 wildcard");

  struct Case {
    std::optional<core::model::Profile> profile;
    bool conflict;
    StatTile tile;
  };
  // The High case has a conflict, which must hide that profile's usual note. The case without a
  // profile must not read as Off.
  const std::vector<Case> cases = {
      {core::model::Profile::High, true, {"Filter profile", "High", "conflict"}},
      {std::nullopt,
       false,
       {"Filter profile", "Not managed",
        "kesp does not change firewall on/off or default actions"}},
      {core::model::Profile::Low,
       false,
       {"Filter profile", "Low", "all outbound allowed except block rules"}},
      {core::model::Profile::Off, false, {"Filter profile", "Off", "firewall turned off"}},
  };
  for (const auto& c : cases) {
    st.profile = c.profile;
    st.profile_conflict = c.conflict;
    // The profile is the fourth tile. `at` throws if it is missing, which fails the test instead
    // of reading past the end.
    EXPECT_EQ(overview_view(s, &st, kMondayTen).tiles.at(3), c.tile);
  }
  st.notifications_enabled = false;
  EXPECT_EQ(overview_view(s, &st, kMondayTen).tiles.at(2).note, "notifications off");

  s.programs = 5;
  // Without a status only the two blocked tiles remain.
  v = overview_view(s, nullptr, kMondayTen);
  ASSERT_EQ(v.tiles.size(), 2u);
  EXPECT_EQ(v.tiles[1].note, "5 programs");
}

TEST_F(OverviewInZone, TopRowsShareBarsAndTheirTexts) {
  api::BlockedStats s = hours(1, kMondayTen, 0);
  // Marks the events as missing although lists are present: the flag is passed on and the rows are
  // still built.
  s.available = false;
  // The second program has more attempts than the first, which sets the scale, so its share goes
  // over 1. The last path uses forward slashes to check the other separator.
  s.top_programs = {{"C:\\Apps\\big.exe", 300, kMondayTen.plus_seconds(-30)},
                    {std::nullopt, 1'234, kMondayTen},
                    {"C:/x/small.exe", 3, kMondayTen}};
  s.top_remotes = {{"203.0.113.9", 40, 1}, {"", 20, 2}};
  const OverviewView v = overview_view(s, nullptr, kMondayTen);
  EXPECT_TRUE(v.events_missing);
  ASSERT_EQ(v.programs.size(), 3u);
  EXPECT_EQ(v.programs[0], (TopProgramRow{"C:\\Apps\\big.exe", "big.exe", 1.0, "300", "30 s ago"}));
  // A share above 1 is capped; 3 of 300 is raised to the 2 % minimum.
  EXPECT_EQ(v.programs[1], (TopProgramRow{"", "unknown program", 1.0, "1,234", "just now"}));
  EXPECT_EQ(v.programs[2].name, "small.exe");
  EXPECT_DOUBLE_EQ(v.programs[2].share, 0.02);
  ASSERT_EQ(v.remotes.size(), 2u);
  EXPECT_EQ(v.remotes[0], (TopRemoteRow{"203.0.113.9", "203.0.113.9", 1.0, "40", "1 program"}));
  // 20 of 40 fills half the bar. The address stays empty while the text shows "?".
  EXPECT_EQ(v.remotes[1], (TopRemoteRow{"", "?", 0.5, "20", "2 programs"}));
  // A largest count of 0 must not divide, and a count of 0 still gets the smallest visible bar.
  EXPECT_DOUBLE_EQ(share_fill(0, 0), 0.02);
  EXPECT_DOUBLE_EQ(share_fill(0, 10), 0.02);
}

}  // namespace
}  // namespace kesp::ui::logic
