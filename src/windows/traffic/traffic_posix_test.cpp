/*
 * Checks the source opened where no kernel trace exists: for the service and the probe session
 * alike it refuses to start, reports one fixed reason before and after the attempt, and hands out
 * empty batches.
 */
#include <gtest/gtest.h>

#include "windows/traffic/traffic.hpp"

namespace kesp::windows::traffic {
namespace {

TEST(SystemTrafficHere, IsNeverAvailable) {
  const std::string reason = "the network monitor is not available on this system";
  for (const Session& session : {kServiceSession, kProbeSession}) {
    auto source = open_system_traffic(session, nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->status(), (core::backend::SourceStatus{false, reason}));
    // Turning off succeeds, since the source is already stopped; only turning on is an error.
    EXPECT_TRUE(source->set_enabled(false));
    const auto started = source->set_enabled(true);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code, core::api::ErrorCode::Unsupported);
    EXPECT_EQ(started.error().message, reason);
    EXPECT_EQ(source->status(), (core::backend::SourceStatus{false, reason}));
    const auto batch = source->take_samples();
    EXPECT_TRUE(batch.samples.empty());
    EXPECT_TRUE(batch.dns.empty());
  }
}

}  // namespace
}  // namespace kesp::windows::traffic
