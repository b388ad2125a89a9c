// Day files under several time zones far from UTC; switching zones needs setenv and tzset.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/audit/audit_log.hpp"

namespace kesp::core::audit {
namespace {

namespace fs = std::filesystem;

// Checks that day files are named by UTC date whatever the process's local zone is. The guard
// keeps the original TZ and puts it back on scope exit, also when a failed ASSERT returns early.
class ZoneGuard {
 public:
  ZoneGuard() {
    if (const char* tz = ::getenv("TZ")) saved_ = tz;
  }
  ~ZoneGuard() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  void set(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  // Empty means TZ was unset, which differs from set but empty; a copy, since setenv may
  // invalidate getenv's pointer.
  std::optional<std::string> saved_;
};

TEST(AuditLogZones, DayFileIsTheUtcDateInEveryZone) {
  const fs::path dir = fs::temp_directory_path() / "kesp-audit-zones";
  ZoneGuard zone;
  // POSIX zone strings, so no time-zone database is needed: UTC+14, UTC-12, UTC-3:30.
  for (const char* tz : {"KIT-14", "BIT+12", "NST+3:30"}) {
    zone.set(tz);
    // Each zone yields the same file names, so the previous pass's entries would otherwise be
    // appended to.
    fs::remove_all(dir);
    auto log = FileAuditLog::open(dir);
    ASSERT_TRUE(log);
    for (const char* t : {"2025-03-01T23:59:59.999Z", "2025-03-02T00:00:00Z"}) {
      AuditEntry e;
      e.time = *time::Timestamp::parse_rfc3339(t);
      e.action = t;
      ASSERT_TRUE((*log)->append(e));
    }
    auto days = day_files(dir);
    ASSERT_TRUE(days);
    // Local dates would give one file: at UTC+14 both times fall on 2025-03-02, at UTC-12 both on
    // 2025-03-01.
    ASSERT_EQ(days->size(), 2u) << tz;
    EXPECT_EQ((*days)[0].path.filename(), "2025-03-02.jsonl") << tz;
    EXPECT_EQ((*days)[1].path.filename(), "2025-03-01.jsonl") << tz;
    auto q = (*log)->query({});
    ASSERT_TRUE(q);
    ASSERT_EQ(q->size(), 2u);
    EXPECT_EQ((*q)[0].action, "2025-03-02T00:00:00Z");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kesp::core::audit
