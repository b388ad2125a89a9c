#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/time/timestamp.hpp"
#include "windows/traffic/etw_api.hpp"
#include "windows/traffic/etw_traffic.hpp"
#include "windows/traffic/traffic.hpp"

namespace kesp::windows::traffic {
namespace {

using namespace std::chrono_literals;

// A session of the tests' own, so a run never stops the service's or the probe's.
constexpr Session kTestSession{
    "kesp-traffic-test",
    {0x3D7A51C2, 0x64E0, 0x4B9F, {0x8A, 0x13, 0x5C, 0xE2, 0x07, 0xB4, 0x91, 0x6D}}};

class Warnings {
 public:
  WarningFn fn() {
    return [this](std::string_view m) {
      const std::lock_guard lock(m_);
      seen_.emplace_back(m);
      cv_.notify_all();
    };
  }
  bool wait_for_one() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 30s, [this] { return !seen_.empty(); });
  }
  std::vector<std::string> seen() {
    const std::lock_guard lock(m_);
    return seen_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

// wine answers the controller calls with success and has no real-time consumer: OpenTraceW
// gives the invalid handle.
TEST(EtwTrafficWine, TheSessionStartsAndTheConsumerEndsAtOnce) {
  Warnings warnings;
  auto source = open_system_traffic(kTestSession, warnings.fn());
  ASSERT_TRUE(source->set_enabled(true)) << source->status().reason.value_or("");
  ASSERT_TRUE(warnings.wait_for_one());
  EXPECT_EQ(warnings.seen(), std::vector<std::string>{"network monitor: OpenTraceW failed"});
  EXPECT_EQ(source->status(), (core::backend::SourceStatus{
                                  false, "cannot read the network trace (OpenTraceW failed)"}));
  EXPECT_TRUE(source->take_samples().samples.empty());
  ASSERT_TRUE(source->set_enabled(false));
  EXPECT_EQ(source->status(),
            (core::backend::SourceStatus{false, "the network monitor is turned off"}));
}

TEST(EtwTrafficWine, ControllerCallsAnswerAsMeasured) {
  auto api = system_etw_api();
  EXPECT_EQ(api->stop_trace(kTestSession), 0U);
  const auto handle = api->start_trace(kTestSession);
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(api->enable_provider(*handle, kKernelNetworkProvider, 4, 0x30, 0), 0U);
  EXPECT_EQ(api->enable_provider(*handle, kDnsClientProvider, 4, ~std::uint64_t{0}, 0), 0U);
  EXPECT_EQ(api->stop_trace(kTestSession), 0U);
}

TEST(EtwTrafficWine, ImagePathAndClocks) {
  auto api = system_etw_api();
  const auto own = api->image_path(::GetCurrentProcessId());
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->ends_with("kesp_windows_test.exe")) << *own;
  EXPECT_EQ(own->find('/'), std::string::npos) << *own;  // Win32 form
  EXPECT_FALSE(process_image_path(*api, 4));
  EXPECT_FALSE(process_image_path(*api, 0));

  // The precise system time is the same clock as the standard one.
  const auto utc = api->utc_now().unix_seconds();
  const auto reference = core::time::Timestamp::now().unix_seconds();
  EXPECT_LE(std::abs(utc - reference), 60);  // a wrong epoch is off by centuries
}

}  // namespace
}  // namespace kesp::windows::traffic
