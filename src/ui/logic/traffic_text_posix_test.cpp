// The chart's labels and the copied lines in local time under a fixed zone; switching zones
// needs setenv and tzset.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/logic/menu_text.hpp"
#include "ui/logic/traffic_text.hpp"

namespace kesp::ui::logic {
namespace {

using core::time::Timestamp;

// Sets TZ for one test and restores the earlier state in the destructor, even when TZ had not been
// set at all. The environment belongs to the whole process, so each change needs a tzset before
// local times follow it.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // The text is copied before setenv runs, because that call may invalidate the pointer getenv
    // gave.
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ZoneGuard(const ZoneGuard&) = delete;
  ZoneGuard& operator=(const ZoneGuard&) = delete;

 private:
  std::optional<std::string> saved_;
};

// POSIX offsets count westward, so "CET-1" is UTC+1.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

Timestamp ts(const char* text) { return *Timestamp::parse_rfc3339(text); }

TEST(LocalTraffic, ChartLabelsInLocalTime) {
  ZoneGuard zone(kBerlin);
  std::vector<core::model::LivePoint> points;
  points.reserve(20);
  for (int i = 0; i < 20; ++i) {
    // 21:59:51Z is 23:59:51 at UTC+2, so the tenth point falls on 00:00:00. LivePoint takes sent
    // before received, TrafficBin the reverse.
    points.push_back({ts("2025-10-14T21:59:51Z").plus_seconds(i), 10, 20});
  }
  const auto bins = traffic_chart_bins(points, 10);
  ASSERT_EQ(bins.size(), 2U);
  EXPECT_EQ(bins[0], (TrafficBin{"00:00:00", "23:59:51\u201300:00:00", 20.0, 10.0}));
  EXPECT_EQ(bins[1], (TrafficBin{"00:00:10", "00:00:01\u201300:00:10", 20.0, 10.0}));
}

TEST(LocalTraffic, CopiedLinesInLocalTime) {
  ZoneGuard zone(kBerlin);
  core::model::BlockedConnection c;
  c.time = ts("2025-07-01T10:00:00.750Z");
  c.remote_address = "8.8.8.8";
  EXPECT_EQ(copy_line_blocked(c), "2025-07-01 12:00:00\t\tIn\tany\t\t8.8.8.8\t1");
}

}  // namespace
}  // namespace kesp::ui::logic
