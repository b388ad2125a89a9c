/*
 * Drives the gate with made-up times in milliseconds after a fixed start, so no test has to wait.
 * Each test has its own gate, but its steps build on one another: a confirm that gives false has
 * armed the gate for the lines after it, and one that gives true has disarmed it.
 */
#include "ui/logic/confirm_gate.hpp"

#include <gtest/gtest.h>

namespace kesp::ui::logic {
namespace {

using Clock = ConfirmGate::Clock;
using std::chrono::milliseconds;

// A manual clock: every choice names its own time.
const Clock::time_point kT0 = Clock::time_point{} + std::chrono::hours(1);
// Negative values give times before kT0, as needed for a clock that reads earlier than the arming.
Clock::time_point at(int ms) { return kT0 + milliseconds(ms); }

TEST(ConfirmGate, SecondChoiceWithinFourSeconds) {
  ConfirmGate gate;
  EXPECT_FALSE(gate.is_pending("rule-delete:R1", at(0)));
  EXPECT_FALSE(gate.confirm("rule-delete:R1", at(0)));
  EXPECT_TRUE(gate.is_pending("rule-delete:R1", at(3999)));
  EXPECT_FALSE(gate.is_pending("rule-delete:R1", at(4000)));
  // The time steps back from 4000 to 3900: is_pending changes nothing, so the late reading above
  // left the key armed.
  EXPECT_TRUE(gate.confirm("rule-delete:R1", at(3900)));
  // Disarmed: a third choice arms anew and runs nothing.
  EXPECT_FALSE(gate.is_pending("rule-delete:R1", at(3901)));
  EXPECT_FALSE(gate.confirm("rule-delete:R1", at(3950)));
  // Armed at 3950, so 7949 is 3999 ms later and still inside the window.
  EXPECT_TRUE(gate.confirm("rule-delete:R1", at(7949)));
}

TEST(ConfirmGate, FourSecondsOrLaterArmsAgain) {
  ConfirmGate gate;
  EXPECT_FALSE(gate.confirm("profile:off", at(0)));
  // Exactly 4000 ms is too late, so this choice arms anew, and 7999 is then 3999 ms after it.
  EXPECT_FALSE(gate.confirm("profile:off", at(4000)));
  EXPECT_TRUE(gate.is_pending("profile:off", at(7999)));
  EXPECT_TRUE(gate.confirm("profile:off", at(7999)));
}

TEST(ConfirmGate, AnotherKeyReplacesTheArmedOne) {
  ConfirmGate gate;
  EXPECT_FALSE(gate.confirm("A", at(0)));
  EXPECT_FALSE(gate.confirm("B", at(100)));
  EXPECT_FALSE(gate.is_pending("A", at(200)));
  // B took A's place at 100, so the choice of A at 0 no longer counts and this one only arms.
  EXPECT_FALSE(gate.confirm("A", at(200)));
  EXPECT_TRUE(gate.confirm("A", at(300)));
  // Keys compare exactly: letter case and blanks count.
  EXPECT_FALSE(gate.confirm("rule-delete:abc", at(400)));
  EXPECT_FALSE(gate.confirm("rule-delete:ABC", at(500)));
  EXPECT_FALSE(gate.confirm("rule-delete:ABC ", at(600)));
}

TEST(ConfirmGate, ClearAndAClockBeforeTheArming) {
  ConfirmGate gate;
  EXPECT_FALSE(gate.confirm("monitor:clear", at(0)));
  gate.clear();
  EXPECT_FALSE(gate.is_pending("monitor:clear", at(1)));
  EXPECT_FALSE(gate.confirm("monitor:clear", at(2)));
  // A reading before the arming time counts as no time passed.
  EXPECT_TRUE(gate.is_pending("monitor:clear", at(-5000)));
  EXPECT_TRUE(gate.confirm("monitor:clear", at(-5000)));
}

TEST(ConfirmGate, RemainingTimeOfTheArmedKey) {
  ConfirmGate gate;
  EXPECT_EQ(gate.remaining(at(0)), std::nullopt);
  EXPECT_FALSE(gate.confirm("list-remove:L1", at(1000)));
  EXPECT_EQ(gate.remaining(at(1000)), ConfirmGate::kWindow);
  // Armed at 1000, the window ends at 5000, which leaves 200 ms at 4800.
  EXPECT_EQ(gate.remaining(at(4800)), milliseconds(200));
  EXPECT_EQ(gate.remaining(at(4999)), milliseconds(1));
  EXPECT_EQ(gate.remaining(at(5000)), std::nullopt);
  // A clock that went backwards keeps the whole window.
  EXPECT_EQ(gate.remaining(at(0)), ConfirmGate::kWindow);
  EXPECT_TRUE(gate.confirm("list-remove:L1", at(2000)));
  EXPECT_EQ(gate.remaining(at(2000)), std::nullopt);
}

}  // namespace
}  // namespace kesp::ui::logic
