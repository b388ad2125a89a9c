/*
 * Checks that ownership of an OwningThread moves with claim(), and that engine operations end the
 * process when a thread without ownership calls them. The engine part hands ownership to a second
 * thread and back.
 */
#include "core/engine/thread_check.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/api/rule_results.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"

namespace kesp::core::engine {
namespace {

using testing::EngineHarness;

TEST(OwningThread, TheBuilderOwnsUntilAnotherThreadClaims) {
  OwningThread owner;
  EXPECT_TRUE(owner.is_current());
  bool current_elsewhere = true;
  // join() completes the write to the plain bool before the test reads it.
  std::thread([&] { current_elsewhere = owner.is_current(); }).join();
  EXPECT_FALSE(current_elsewhere);

  bool current_after_claim = false;
  std::thread([&] {
    owner.claim();
    current_after_claim = owner.is_current();
  }).join();
  EXPECT_TRUE(current_after_claim);
  EXPECT_FALSE(owner.is_current());
  owner.claim();
  EXPECT_TRUE(owner.is_current());
}

#ifndef NDEBUG
// Only debug builds carry the check; release builds compile it away.
TEST(EngineThreadDeathTest, AnOperationOffTheOwningThreadStopsTheProcess) {
  // This style runs the death test in a freshly started process, which suits a statement that
  // starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EngineHarness h;
  auto engine = h.start();
  ASSERT_TRUE(engine.has_value()) << engine.error().message;
  Engine& e = *engine;
  (void)e.list_wildcards();  // the building thread owns it

  EXPECT_DEATH(std::thread([&] { (void)e.list_wildcards(); }).join(),
               "list_wildcards.* called off its owning thread");
  // The claim outlasts the thread that made it, so the building thread is now the wrong one.
  std::thread([&] {
    e.claim_thread();
    (void)e.query_audit({});
  }).join();
  EXPECT_DEATH((void)e.query_audit({}), "query_audit.* called off its owning thread");
  e.claim_thread();
  EXPECT_TRUE(e.query_audit({}).has_value());
}
#endif

}  // namespace
}  // namespace kesp::core::engine
