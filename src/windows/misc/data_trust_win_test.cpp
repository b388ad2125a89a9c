// The data folder's look through a held-open folder, with the Windows calls (under wine in CI).

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/testing/temp_dir.hpp"
#include "windows/misc/data_trust.hpp"

namespace kesp::windows::misc {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(DataTrustWin, EntriesAreSetAsideThroughTheOpenFolderAndToldOnce) {
  core::testing::TempDir tmp("kesp-trust-win-");
  const fs::path dir = tmp.path() / "kesp";
  fs::create_directories(dir);
  // A second name of a file outside, a file where the untrusted folder belongs, and the name it
  // would step aside to taken by a folder.
  put(tmp.path() / "outside.json", "[]");
  ASSERT_TRUE(CreateHardLinkW((dir / "alerts.json").c_str(), (tmp.path() / "outside.json").c_str(),
                              nullptr));
  put(dir / "untrusted", "planted");
  fs::create_directories(dir / "untrusted.S");
  put(dir / "state.json", "{}");

  auto top = TrustDir::open(dir);
  ASSERT_TRUE(top) << top.error().message;
  // Held open, the folder cannot be renamed away meanwhile.
  EXPECT_FALSE(MoveFileExW(dir.c_str(), (tmp.path() / "away").c_str(), 0));

  auto moved = set_aside_untrusted(*top, "S");
  ASSERT_TRUE(moved) << moved.error().message;
  std::map<std::string, std::string> got;
  for (const auto& m : *moved) got[m.entry] = m.kept_as + " (" + m.reason + ")";
  const std::map<std::string, std::string> want = {
      {"untrusted", "untrusted/S/untrusted (no folder where one belongs)"},
      {"alerts.json", "untrusted/S/alerts.json (a file with 2 hard links)"},
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(fs::is_regular_file(dir / "state.json"));
  EXPECT_TRUE(fs::is_directory(dir / "untrusted.S"));

  auto untold = unreported_set_asides(*top);
  ASSERT_TRUE(untold) << untold.error().message;
  EXPECT_EQ(untold->size(), 2U);
  ASSERT_TRUE(set_asides_reported(dir, *untold));
  untold = unreported_set_asides(*top);
  ASSERT_TRUE(untold);
  EXPECT_TRUE(untold->empty());
  EXPECT_TRUE(fs::is_regular_file(dir / "untrusted" / "S.list"));
}

}  // namespace
}  // namespace kesp::windows::misc
