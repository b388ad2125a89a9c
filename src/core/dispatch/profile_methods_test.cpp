// The profile methods through the dispatcher: answered once saved, taken back whole when the save
// fails.

#include <gtest/gtest.h>

#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::dispatch {
namespace {

using testing::DispatchFixture;
using testing::error_code_of;

// Checks profile.get, profile.set and profile.release as a Cli caller over an in-memory firewall
// and store. Each test builds this session first, which starts the engine and says hello. One test
// follows the replies from an unmanaged firewall through a permanent and a timed profile to
// release. The other makes saves fail and compares firewall, state and audit log with copies taken
// before.
struct ProfileSession {
  ProfileSession() {
    EXPECT_TRUE(f.start());
    EXPECT_FALSE(f.hello(model::ClientKind::Cli).error);
  }
  DispatchFixture f;
};

TEST(ProfileMethods, GetSetAndRelease) {
  ProfileSession t;
  // Before any profile is set, the policies are still reported as the firewall has them, while
  // `profile` and `snapshot` are null.
  auto got = t.f.call("profile.get");
  ASSERT_TRUE(got.result);
  EXPECT_EQ(json::dump(*got.result),
            R"({"profile":null,"applied":false,"conflict":false,"policies":[)"
            R"({"network":"domain","firewall_enabled":true,"default_inbound_action":"block",)"
            R"("default_outbound_action":"allow"},{"network":"private","firewall_enabled":true,)"
            R"("default_inbound_action":"block","default_outbound_action":"allow"},)"
            R"({"network":"public","firewall_enabled":true,"default_inbound_action":"block",)"
            R"("default_outbound_action":"allow"}],"snapshot":null})");
  auto set = t.f.call("profile.set", R"({"profile":"medium","reason":"why"})");
  ASSERT_TRUE(set.result) << set.error->message;
  EXPECT_EQ((*set.result)["profile"], "medium");
  EXPECT_EQ((*set.result)["applied"], true);
  EXPECT_TRUE((*set.result)["snapshot"].is_object());
  // A timed switch remembers the profile it replaces: high for 30 minutes over medium returns to
  // medium.
  auto limited = t.f.call("profile.set", R"({"profile":"high","minutes":30})");
  ASSERT_TRUE(limited.result);
  EXPECT_EQ((*limited.result)["returns"]["to"], "medium");
  auto refused = t.f.call("profile.set", R"({"profile":"low","minutes":0})");
  EXPECT_EQ(error_code_of(refused), "E_INVALID_ARGUMENT");
  // Release while the timed profile is running also drops the planned return, and the reply then
  // lacks the `returns` key instead of carrying a null.
  auto released = t.f.call("profile.release");
  ASSERT_TRUE(released.result);
  EXPECT_EQ((*released.result)["profile"], json::Value());
  EXPECT_FALSE(released.result->contains("returns"));
  // Release cannot be repeated: with nothing managed it is an error.
  EXPECT_EQ(error_code_of(t.f.call("profile.release")), "E_NOT_MANAGED");
}

// A switch or a release whose save fails leaves the firewall, the state, the in-memory flag and
// the audit log as they were.
TEST(ProfileMethods, AFailedSaveTakesTheChangeBack) {
  ProfileSession t;
  const auto policies = t.f.firewall->policies();
  const auto rules = t.f.firewall->rules();
  const std::size_t audits = t.f.audit_entries().size();
  t.f.saves->fail_saves = true;
  auto set = t.f.call("profile.set", R"({"profile":"high"})");
  ASSERT_TRUE(set.error);
  EXPECT_EQ(t.f.firewall->policies(), policies);
  EXPECT_EQ(t.f.firewall->rules(), rules);
  EXPECT_FALSE(t.f.engine->state.snapshot.has_value());
  EXPECT_FALSE(t.f.engine->state.settings.profile.has_value());
  // This flag lies outside `state`, so undoing a failed switch has to reset it separately.
  EXPECT_FALSE(t.f.engine->profile_applied);
  EXPECT_EQ(t.f.audit_entries().size(), audits);

  t.f.saves->fail_saves = false;
  // A switch that is really saved, to give the failing release something to undo.
  ASSERT_TRUE(t.f.call("profile.set", R"({"profile":"high"})").result);
  const auto managed = t.f.firewall->policies();
  const auto state = t.f.engine->state;
  const std::size_t after_set = t.f.audit_entries().size();
  t.f.saves->fail_saves = true;
  auto released = t.f.call("profile.release");
  ASSERT_TRUE(released.error);
  EXPECT_EQ(t.f.firewall->policies(), managed);
  // The high profile holds two rules more than the firewall had at first, and a failed release
  // must leave both in place.
  EXPECT_EQ(t.f.firewall->rules().size(), rules.size() + 2);
  EXPECT_EQ(t.f.engine->state, state);
  EXPECT_TRUE(t.f.engine->profile_applied);
  EXPECT_EQ(t.f.audit_entries().size(), after_set);
}

}  // namespace
}  // namespace kesp::core::dispatch
