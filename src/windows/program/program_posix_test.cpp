/*
 * Checks what open_system_info and boot_time report on a system that names no signer for a program
 * and lists no services for a process.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "windows/program/program.hpp"

namespace kesp::windows::program {
namespace {

using core::time::Timestamp;

TEST(PosixSystemFacts, BootTimeIsInThePastAndKeptFromConstruction) {
  const std::unique_ptr<core::backend::SystemInfo> info = open_system_info();
  const Timestamp kept = info->boot_time();
  const Timestamp fresh = boot_time();
  const Timestamp now = Timestamp::now();
  EXPECT_LE(kept, now);
  EXPECT_LE(fresh, now);
  // The lower bound catches a default or zero result, which the comparisons with now would accept.
  EXPECT_GT(kept, Timestamp::unix_epoch());
  // Both read the same instant through two clocks; only clock adjustments in between move it.
  EXPECT_LT(std::chrono::abs(fresh.since(kept)), std::chrono::seconds(1));
  // The object must return the stored value exactly, while a fresh boot_time() may differ
  // slightly.
  EXPECT_EQ(info->boot_time(), kept);
  EXPECT_EQ(info->boot_time(), kept);
}

TEST(PosixSystemFacts, NoSignerAndNoServices) {
  const std::unique_ptr<core::backend::SystemInfo> info = open_system_info();
  EXPECT_EQ(info->signer("C:\\Windows\\notepad.exe"), std::nullopt);
  EXPECT_EQ(info->services(1), std::vector<std::string>{});
}

}  // namespace
}  // namespace kesp::windows::program
