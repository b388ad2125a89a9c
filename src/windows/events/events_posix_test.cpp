/*
 * Checks the source opened where there is no Windows: its status is unavailable with a fixed
 * reason, it drains nothing, its policy state is undetermined.
 */
#include <gtest/gtest.h>

#include "windows/events/events.hpp"

namespace kesp::windows::events {
namespace {

TEST(SystemBlockEventsTest, UnavailableOnThisSystem) {
  auto source = open_system_block_events({});
  EXPECT_EQ(
      source->status(),
      (BlockEventsStatus{false, "blocked-connection events are not available on this system"}));
  EXPECT_TRUE(source->drain().empty());
  EXPECT_EQ(source->audit_policy_state(), AuditPolicyState::Undetermined);
}

}  // namespace
}  // namespace kesp::windows::events
