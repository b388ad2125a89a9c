#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "windows/events/events.hpp"

namespace kesp::windows::events {
namespace {

// These expectations are wine's (no Security log, no audit policy); on Windows the same calls
// read and change the machine's real state, which tests must not do.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(SecurityLogWine, FailedSubscriptionShowsInTheStatus) {
  if (!under_wine()) GTEST_SKIP() << "wine only";
  // wine's EvtSubscribe fails without setting the last error: a code left from before must not
  // show up as its reason.
  SetLastError(ERROR_FILE_NOT_FOUND);
  auto source = open_system_block_events({});
  const BlockEventsStatus want{false, "cannot subscribe to the Security log: Call failed."};
  EXPECT_EQ(source->status(), want);
  EXPECT_EQ(source->status(), want);
  EXPECT_TRUE(source->drain().empty());
}

TEST(SecurityLogWine, UnreadablePolicyIsUndeterminedAndNeverSet) {
  if (!under_wine()) GTEST_SKIP() << "wine only";
  auto source = open_system_block_events({});
  // wine's AuditSetSystemPolicy ends the process: go on only while the query fails.
  ASSERT_EQ(source->audit_policy_state(), AuditPolicyState::Undetermined);
  for (const bool on : {true, false}) {
    const auto r = source->set_audit_policy(on);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), core::api::KespError(core::api::ErrorCode::Backend,
                                              "AuditQuerySystemPolicy: Call not implemented."));
  }
}

TEST(SecurityLogWine, DriveTableNamesTheSystemDrive) {
  const DriveTable drives = drive_device_table(*system_events_api());
  if (under_wine()) {
    EXPECT_NE(
        std::find(drives.begin(), drives.end(), DriveEntry{"\\device\\harddiskvolume1", "C:"}),
        drives.end());
  }
  for (const DriveEntry& d : drives) {
    ASSERT_EQ(d.drive.size(), 2U);
    EXPECT_EQ(d.drive[1], ':');
    EXPECT_FALSE(d.device.empty());
  }
}

}  // namespace
}  // namespace kesp::windows::events
