/*
 * Runs the cleanup on a scratch directory holding real files and checks both the disk and the
 * returned report. One table drives the first test: its paths become the files, and its flags say
 * which must be gone and which must be listed as removed. The second test points the cleanup at a
 * directory that does not exist.
 */
#include "service/leftovers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/temp_dir.hpp"

namespace kesp::service::app {
namespace {

namespace fs = std::filesystem;

// Every temporary name that kesp's writers use goes; every other name stays, the files whose
// temporaries they are among them.
TEST(Leftovers, OnlyKespsOwnTemporariesAreRemoved) {
  struct Case {
    const char* path;
    bool leftover;
  };
  // The folder counts as well as the name: state.json.tmp goes at the top but stays in audit. Near
  // misses mark the limits: secret.key.tmp. needs a number after it, and month 13 makes no date.
  const std::vector<Case> cases = {
      {"state.json.tmp", true},
      {"alerts.json.tmp", true},
      {"secret.key.tmp.4711", true},
      {"blocked/2025-03-01.summary.tmp", true},
      {"monitor/usage-2025-03-01.json.tmp", true},
      {"lists/feodo.json.tmp", true},
      {"state.json", false},
      {"alerts.json", false},
      {"secret.key", false},
      {"secret.key.tmp.", false},
      {"secret.key.tmp.12x", false},
      {"other.json.tmp", false},
      {"notes.tmp", false},
      {"blocked/2025-03-01.summary", false},
      {"blocked/2025-03-01.jsonl", false},
      {"blocked/notes.summary.tmp", false},
      {"blocked/2025-13-01.summary.tmp", false},
      {"blocked/2025-03-01.jsonl.tmp", false},
      {"monitor/usage-2025-03-01.json", false},
      {"monitor/.json.tmp", false},
      {"lists/feodo.txt", false},
      {"lists/Upper.json.tmp", false},
      {"audit/2025-03-01.jsonl.tmp", false},
      {"audit/state.json.tmp", false},
  };
  core::testing::TempDir dir("kesp-leftovers-");
  for (const char* sub : {"blocked", "monitor", "lists", "audit"})
    fs::create_directories(dir.path() / sub);
  // Each stream is a temporary, so its file is written and closed before the cleanup starts.
  for (const Case& c : cases) std::ofstream(dir.path() / c.path) << "x";
  // A folder with a temporary's name is no file to remove.
  fs::create_directories(dir.path() / "blocked" / "2025-03-02.summary.tmp" / "inside");

  const LeftoverCleanup cleanup = remove_leftover_temporaries(dir.path());
  EXPECT_TRUE(cleanup.failures.empty());
  std::vector<fs::path> want;
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(dir.path() / c.path), !c.leftover) << c.path;
    if (c.leftover) want.push_back(dir.path() / c.path);
  }
  // Directory iteration has no fixed order, so both lists are sorted before they are compared.
  std::vector<fs::path> removed = cleanup.removed;
  std::sort(removed.begin(), removed.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(removed, want);
  EXPECT_TRUE(fs::is_directory(dir.path() / "blocked" / "2025-03-02.summary.tmp"));
}

TEST(Leftovers, MissingFoldersAreNoFailure) {
  core::testing::TempDir dir("kesp-leftovers-");
  // The path is never created, so the data directory and its folders are all missing.
  const LeftoverCleanup cleanup = remove_leftover_temporaries(dir.path() / "absent");
  EXPECT_TRUE(cleanup.removed.empty());
  EXPECT_TRUE(cleanup.failures.empty());
}

}  // namespace
}  // namespace kesp::service::app
