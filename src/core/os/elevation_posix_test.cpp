/*
 * Checks the calling process against its own effective uid, and a pid above Linux's limit of
 * 4194304, which has no /proc entry.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/os/elevation.hpp"

namespace kesp::core::os {
namespace {

TEST(Elevation, OwnProcessAndMissingProcess) {
  EXPECT_EQ(process_elevated(static_cast<std::uint32_t>(::getpid())), ::geteuid() == 0);
  EXPECT_FALSE(process_elevated(4000000000U));
}

}  // namespace
}  // namespace kesp::core::os
