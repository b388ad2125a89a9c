// The walk on the real file system: links are reported but never entered.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine/program_files.hpp"
#include "core/path/path.hpp"

namespace kesp::core::engine {
namespace {

class LocalScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesp-scan-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    mkdir((root_ + "/base").c_str(), 0755);
    mkdir((root_ + "/base/sub").c_str(), 0755);
    mkdir((root_ + "/elsewhere").c_str(), 0755);
    touch("/base/App.EXE");
    touch("/base/.exe");
    touch("/base/a.exe.old");
    touch("/base/sub/deep.exe");
    touch("/elsewhere/hidden.exe");
    symlink((root_ + "/base/App.EXE").c_str(), (root_ + "/base/b.exe").c_str());
    symlink((root_ + "/elsewhere").c_str(), (root_ + "/base/linked").c_str());
    symlink((root_ + "/base").c_str(), (root_ + "/via").c_str());
    symlink((root_ + "/missing.exe").c_str(), (root_ + "/base/dangling.exe").c_str());
  }
  void TearDown() override {
    const std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void touch(const std::string& rel) { std::ofstream(root_ + rel) << "x"; }

  path::CompiledPattern pattern(const std::string& base, std::string_view rest) {
    std::string glob = path::program_key(base);
    glob.append(rest);
    auto matcher = path::Glob::build(glob);
    EXPECT_TRUE(matcher.has_value());
    return {base + std::string(rest), glob, base, std::move(matcher).value(), false};
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string root_;
  LocalProgramFiles files_;
};

TEST_F(LocalScanTest, FindsProgramsWithoutEnteringLinks) {
  const ScanResult r = files_.list_executables(pattern(root_ + "/base", "/**/*.exe"));
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(sorted(r.paths), sorted({root_ + "/base/App.EXE", root_ + "/base/sub/deep.exe"}));
}

TEST_F(LocalScanTest, BaseThatIsALinkIsWalked) {
  const ScanResult r = files_.list_executables(pattern(root_ + "/via", "/*.exe"));
  EXPECT_EQ(r.paths, (std::vector<std::string>{root_ + "/via/App.EXE"}));
}

TEST_F(LocalScanTest, EntryLimitCountsBaseFoldersFilesAndLinks) {
  // base, sub, deep.exe, App.EXE, .exe, a.exe.old, b.exe, linked, dangling.exe
  constexpr std::uint64_t kEntries = 9;
  const auto p = pattern(root_ + "/base", "/**/*.exe");
  EXPECT_TRUE(files_.list_executables_limited(p, kEntries).complete);
  EXPECT_FALSE(files_.list_executables_limited(p, kEntries - 1).complete);
  const ScanResult none = files_.list_executables_limited(p, 0);
  EXPECT_FALSE(none.complete);
  EXPECT_TRUE(none.paths.empty());
}

TEST_F(LocalScanTest, MissingBaseGivesNothing) {
  EXPECT_EQ(files_.list_executables(pattern(root_ + "/none", "/*.exe")), (ScanResult{{}, true}));
}

TEST_F(LocalScanTest, UnreadableFolderDoesNotStopTheWalk) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  mkdir((root_ + "/base/locked").c_str(), 0755);
  touch("/base/locked/x.exe");
  chmod((root_ + "/base/locked").c_str(), 0);
  const ScanResult r = files_.list_executables(pattern(root_ + "/base", "/**/*.exe"));
  chmod((root_ + "/base/locked").c_str(), 0755);
  EXPECT_EQ(sorted(r.paths), sorted({root_ + "/base/App.EXE", root_ + "/base/sub/deep.exe"}));
}

TEST_F(LocalScanTest, FileTestsAndCanonicalPathFollowLinks) {
  EXPECT_TRUE(files_.is_file(root_ + "/base/b.exe"));
  EXPECT_FALSE(files_.is_file(root_ + "/base/dangling.exe"));
  EXPECT_FALSE(files_.is_file(root_ + "/base"));
  EXPECT_TRUE(files_.is_dir(root_ + "/via"));
  EXPECT_FALSE(files_.is_dir(root_ + "/base/App.EXE"));
  EXPECT_FALSE(files_.is_file("base/App.EXE"));  // relative paths are never looked at
  char real[4096];
  ASSERT_NE(realpath(root_.c_str(), real), nullptr);
  EXPECT_EQ(files_.canonical_path(root_ + "/via/b.exe"), std::string(real) + "/base/App.EXE");
  EXPECT_EQ(files_.canonical_path(root_ + "/base/dangling.exe"), std::nullopt);
}

}  // namespace
}  // namespace kesp::core::engine
