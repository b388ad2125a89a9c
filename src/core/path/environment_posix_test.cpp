#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/path/path.hpp"

namespace kesp::core::path {
namespace {

TEST(ProcessEnvironment, ReadsThisProcess) {
  ::setenv("KESP_PATH_TEST_VAR", "D:\\x", 1);
  auto got = expand_env_vars("%KESP_PATH_TEST_VAR%\\a.exe");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "D:\\x\\a.exe");
  // Names are case-sensitive here, as the platform looks them up.
  EXPECT_FALSE(expand_env_vars("%kesp_path_test_var%").has_value());
  ::unsetenv("KESP_PATH_TEST_VAR");
  auto gone = expand_env_vars("%KESP_PATH_TEST_VAR%");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "unknown environment variable %KESP_PATH_TEST_VAR%");
}

}  // namespace
}  // namespace kesp::core::path
