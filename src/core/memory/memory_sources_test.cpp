/*
 * Checks the in-memory sources, the table of system facts and the assembled set by the answers a
 * caller gets. What a source's own interface cannot change, such as its queue or an undetermined
 * audit state, is set through the second handle on its state. The last test builds the whole set
 * and confirms that ports and handles see the same data.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/memory/memory_set.hpp"

namespace kesp::core::memory {
namespace {

using backend::AuditPolicyState;

TEST(MemoryEvents, StatusFollowsTheAuditPolicy) {
  MemoryEvents events;
  EXPECT_EQ(events.audit_policy_state(), AuditPolicyState::On);
  EXPECT_EQ(events.status(), (backend::BlockEventsStatus{true, std::nullopt}));
  EXPECT_TRUE(events.drain().empty());

  ASSERT_TRUE(events.set_audit_policy(false));
  EXPECT_EQ(events.audit_policy_state(), AuditPolicyState::Off);
  EXPECT_EQ(events.status(),
            (backend::BlockEventsStatus{
                false, "audit policy 'Filtering Platform Connection' (Failure) is disabled"}));

  ASSERT_TRUE(events.set_audit_policy(true));
  EXPECT_EQ(events.audit_policy_state(), AuditPolicyState::On);
  EXPECT_TRUE(events.status().available);
}

// Status depends on two things, the flag given at creation and the audit state. With the flag
// false the source is unavailable without a reason, and Undetermined leaves that as it is.
TEST(MemoryEvents, AvailabilityFixedAtCreationCountsUnlessAuditIsOff) {
  auto state = std::make_shared<MemoryEventsState>(false);
  MemoryEvents events(state);
  EXPECT_EQ(events.status(), (backend::BlockEventsStatus{false, std::nullopt}));
  state->set_audit(AuditPolicyState::Undetermined);
  EXPECT_EQ(events.status(), (backend::BlockEventsStatus{false, std::nullopt}));
  EXPECT_EQ(events.audit_policy_state(), AuditPolicyState::Undetermined);

  MemoryEvents available;
  // Set through the state, because `set_audit_policy` can only choose between on and off.
  available.state()->set_audit(AuditPolicyState::Undetermined);
  EXPECT_EQ(available.status(), (backend::BlockEventsStatus{true, std::nullopt}));
}

TEST(MemoryEvents, DrainTakesEveryQueuedEventInOrder) {
  MemoryEvents events;
  backend::BlockedConnection a;
  // The two events differ in their address, so the comparison below would notice a swapped order.
  a.remote_address = "a";
  backend::BlockedConnection b;
  b.remote_address = "b";
  events.state()->push(a);
  events.state()->push(b);
  EXPECT_EQ(events.drain(), (std::vector<backend::BlockedConnection>{a, b}));
  EXPECT_TRUE(events.drain().empty());
}

TEST(MemoryTraffic, ReportsAvailabilityAndNeverCollects) {
  MemoryTraffic traffic;
  EXPECT_EQ(traffic.status(), (backend::SourceStatus{true, std::nullopt}));
  const auto batch = traffic.take_samples();
  EXPECT_TRUE(batch.samples.empty());
  EXPECT_TRUE(batch.dns.empty());

  ASSERT_TRUE(traffic.set_enabled(false));
  EXPECT_FALSE(traffic.state()->enabled());
  ASSERT_TRUE(traffic.set_enabled(true));
  EXPECT_TRUE(traffic.state()->enabled());

  // The source has no setter for this flag, so only the handle on the state can change it.
  traffic.state()->set_available(false);
  EXPECT_EQ(traffic.status(),
            (backend::SourceStatus{false, "the traffic source is not available"}));
}

// A fallback with fixed answers unlike those in the table, so a lookup that wrongly reaches it
// shows in the result. It also records each path whose signer it is asked for.
class FixedSigner : public backend::SystemInfo {
 public:
  std::optional<std::string> signer(std::string_view program_path) override {
    asked.emplace_back(program_path);
    return "Fallback Signer";
  }
  std::vector<std::string> services(std::uint32_t) override { return {"fallback"}; }
  time::Timestamp boot_time() override { return time::Timestamp::from_unix(1); }

  std::vector<std::string> asked;
};

TEST(DevSystemInfo, AnswersFromItsTableAndFallsBackForSignersOnly) {
  auto fallback = std::make_unique<FixedSigner>();
  // Taken before the move, since `fallback` gives no access to the object afterwards and the test
  // still has to read `asked`.
  FixedSigner* seen = fallback.get();
  const auto boot = time::Timestamp::from_unix(1'700'000'000);
  DevSystemInfo info(boot, std::move(fallback));

  info.set_signer("C:\\A\\one.exe", "First");
  info.set_signer("c:/a/ONE.exe", "Second");  // same program key: replaces
  EXPECT_EQ(info.signer("C:\\a\\One.EXE"), "Second");
  EXPECT_TRUE(seen->asked.empty());
  EXPECT_EQ(info.signer("C:\\other.exe"), "Fallback Signer");
  // One entry only: the lookup found in the table never got here, and the other path arrived as
  // the caller wrote it.
  EXPECT_EQ(seen->asked, (std::vector<std::string>{"C:\\other.exe"}));

  info.set_services(7, {"a", "b"});
  // A second call for the same process replaces its list and does not add to it.
  info.set_services(7, {"c"});
  EXPECT_EQ(info.services(7), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(info.services(8).empty());  // no fall-back for services
  EXPECT_EQ(info.boot_time(), boot);      // nor for the boot time

  // With no fallback, a program the table lacks has no signer.
  DevSystemInfo alone(boot);
  EXPECT_EQ(alone.signer("C:\\other.exe"), std::nullopt);
}

TEST(MemorySet, IsBuiltAsTheHostNeedsIt) {
  const auto now = time::Timestamp::from_unix(1'800'000'000, 5);
  // The null fallback is allowed, and it is why the signer of wget.exe below is empty.
  MemorySet set = build_memory_set(now, nullptr);
  // Stops the test if a port is null, before the checks below use them.
  ASSERT_TRUE(set.firewall && set.events && set.traffic && set.system);

  EXPECT_EQ(set.firewall->name(), "memory");
  EXPECT_EQ(set.firewall->list_rules()->size(), 3u);
  EXPECT_EQ(set.firewall_state->rules(), *set.firewall->list_rules());

  EXPECT_EQ(set.events->audit_policy_state(), AuditPolicyState::On);
  EXPECT_TRUE(set.events->status().available);
  EXPECT_TRUE(set.traffic->status().available);

  // Only the seconds go back by an hour, from 1,800,000,000 to 1,799,996,400; the 5 must come
  // through unchanged.
  EXPECT_EQ(set.system->boot_time(), time::Timestamp::from_unix(1'800'000'000 - 3600, 5));
  EXPECT_EQ(set.system->signer("C:/tools/CURL.EXE"), "Example Signer (development)");
  EXPECT_EQ(set.system->signer("C:\\Tools\\wget.exe"), std::nullopt);
  EXPECT_EQ(set.system->services(4711), (std::vector<std::string>{"Dnscache"}));
  EXPECT_TRUE(set.system->services(4712).empty());

  // A change made through the port has to show in the handle, which proves that both use one
  // state.
  ASSERT_TRUE(set.events->set_audit_policy(false));
  EXPECT_EQ(set.events_state->audit(), AuditPolicyState::Off);
}

}  // namespace
}  // namespace kesp::core::memory
