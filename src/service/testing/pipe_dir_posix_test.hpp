/*
 * Gives a test fixture its own empty directory under the system's temporary path: SetUp builds it
 * and points the environment at it, TearDown undoes both. A derived fixture passes a name and can
 * use root_ once SetUp has run.
 */
#pragma once

// Test support: a private folder per test, with the pipes in its "pipes" (KESP_PIPE_DIR).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace kesp::service::testing {

class PipeDirTest : public ::testing::Test {
 protected:
  explicit PipeDirTest(std::string_view name) : name_(name) {}

  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("kesp-" + name_ + "-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of a killed run whose process id came up again would otherwise reach this test.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "pipes");
    ::setenv("KESP_PIPE_DIR", (root_ / "pipes").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KESP_PIPE_DIR");
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;

 private:
  std::string name_;
};

}  // namespace kesp::service::testing
