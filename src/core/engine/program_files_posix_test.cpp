// The walk on the real file system under a KESP_DRIVES folder: links are reported but never
// entered, and every path goes in and comes out in Windows form.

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

// Runs LocalProgramFiles against a small tree made for each test in a temporary folder, whose
// subfolder C stands for drive C:. SetUp points KESP_DRIVES at that folder and mixes programs with
// near misses such as .exe and a.exe.old, plus links to a file, to folders and to nothing. The
// tests pass Windows paths in, either directly or through a pattern built by the fixture, and
// compare the Windows paths that come back. files_ is constructed before SetUp sets the variable,
// so its answers depend on the environment at the time of the call. TearDown clears the variable
// and deletes the tree.
class LocalScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kesp-scan-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    drives_ = tmpl;
    setenv("KESP_DRIVES", drives_.c_str(), 1);
    root_ = drives_ + "/C";
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/base").c_str(), 0755);
    mkdir((root_ + "/base/sub").c_str(), 0755);
    mkdir((root_ + "/elsewhere").c_str(), 0755);
    touch("/base/App.EXE");
    touch("/base/.exe");
    touch("/base/a.exe.old");
    touch("/base/sub/deep.exe");
    touch("/elsewhere/hidden.exe");
    // The targets are absolute local paths, so canonical_path has to turn what they resolve to
    // back into a drive path. The link via lies outside base, which lets it serve as a walk's base
    // without adding to the entries below C:\base.
    symlink((root_ + "/base/App.EXE").c_str(), (root_ + "/base/b.exe").c_str());
    symlink((root_ + "/elsewhere").c_str(), (root_ + "/base/linked").c_str());
    symlink((root_ + "/base").c_str(), (root_ + "/via").c_str());
    symlink((root_ + "/missing.exe").c_str(), (root_ + "/base/dangling.exe").c_str());
  }
  void TearDown() override {
    unsetenv("KESP_DRIVES");
    const std::string cmd = "rm -rf '" + drives_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void touch(const std::string& rel) { std::ofstream(root_ + rel) << "x"; }

  // Builds the compiled pattern by hand from a base and the glob text after it. The rest is
  // appended unchanged to the base's key, so callers write it with forward slashes, while the base
  // keeps the caller's spelling for the walk.
  path::CompiledPattern pattern(const std::string& base, std::string_view rest) {
    std::string glob = path::program_key(base);
    glob.append(rest);
    auto matcher = path::Glob::build(glob);
    EXPECT_TRUE(matcher.has_value());
    return {base + std::string(rest), glob, base, std::move(matcher).value(), false};
  }
  // readdir promises no order, so results with several paths are sorted on both sides; a path
  // reported twice would still show.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string drives_;
  std::string root_;  // the folder of drive C:
  LocalProgramFiles files_;
};

// b.exe matches by name but is a link, and hidden.exe could be reached only through linked. The
// name .exe is left out because its single dot comes first.
TEST_F(LocalScanTest, FindsProgramsWithoutEnteringLinks) {
  const ScanResult r = files_.list_executables(pattern("C:\\base", "/**/*.exe"));
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(sorted(r.paths), sorted({"C:\\base\\App.EXE", "C:\\base\\sub\\deep.exe"}));
}

// The result keeps via in its path instead of the link's target. deep.exe is absent because a
// single star does not cross into sub.
TEST_F(LocalScanTest, BaseThatIsALinkIsWalked) {
  const ScanResult r = files_.list_executables(pattern("C:\\via", "/*.exe"));
  EXPECT_EQ(r.paths, (std::vector<std::string>{"C:\\via\\App.EXE"}));
}

// linked counts as one entry, and hidden.exe behind it as none. A limit equal to the count is
// still complete; one less is not, and with 0 not even the base is examined.
TEST_F(LocalScanTest, EntryLimitCountsBaseFoldersFilesAndLinks) {
  // base, sub, deep.exe, App.EXE, .exe, a.exe.old, b.exe, linked, dangling.exe
  constexpr std::uint64_t kEntries = 9;
  const auto p = pattern("C:\\base", "/**/*.exe");
  EXPECT_TRUE(files_.list_executables_limited(p, kEntries).complete);
  EXPECT_FALSE(files_.list_executables_limited(p, kEntries - 1).complete);
  const ScanResult none = files_.list_executables_limited(p, 0);
  EXPECT_FALSE(none.complete);
  EXPECT_TRUE(none.paths.empty());
}

// A base that cannot be found is reported to the visitor as one unreadable entry, yet the scan is
// complete: the flag tells whether the limit cut the walk short.
TEST_F(LocalScanTest, MissingBaseGivesNothing) {
  EXPECT_EQ(files_.list_executables(pattern("C:\\none", "/*.exe")), (ScanResult{{}, true}));
  EXPECT_EQ(files_.list_executables(pattern("D:\\base", "/*.exe")), (ScanResult{{}, true}));
}

TEST_F(LocalScanTest, UnreadableFolderDoesNotStopTheWalk) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  mkdir((root_ + "/base/locked").c_str(), 0755);
  touch("/base/locked/x.exe");
  chmod((root_ + "/base/locked").c_str(), 0);
  const ScanResult r = files_.list_executables(pattern("C:\\base", "/**/*.exe"));
  // Access is restored before the checks, since rm in TearDown could not empty a folder with mode
  // 0.
  chmod((root_ + "/base/locked").c_str(), 0755);
  EXPECT_EQ(sorted(r.paths), sorted({"C:\\base\\App.EXE", "C:\\base\\sub\\deep.exe"}));
}

// On disk this is one name containing a backslash. Written as a Windows path it would read as
// name.exe inside a folder odd, so the walk passes it on as neither file nor folder.
TEST_F(LocalScanTest, NameWindowsCannotHoldIsNoProgram) {
  touch("/base/odd\\name.exe");
  const ScanResult r = files_.list_executables(pattern("C:\\base", "/*.exe"));
  EXPECT_EQ(r.paths, (std::vector<std::string>{"C:\\base\\App.EXE"}));
}

TEST_F(LocalScanTest, FileTestsAndCanonicalPathFollowLinks) {
  EXPECT_TRUE(files_.is_file("C:\\base\\b.exe"));
  EXPECT_TRUE(files_.is_file("c:/base/sub/deep.exe"));
  EXPECT_FALSE(files_.is_file("C:\\base\\dangling.exe"));
  EXPECT_FALSE(files_.is_file("C:\\base"));
  EXPECT_TRUE(files_.is_dir("C:\\via"));
  EXPECT_TRUE(files_.is_dir("C:\\"));
  EXPECT_FALSE(files_.is_dir("C:\\base\\App.EXE"));
  EXPECT_FALSE(files_.is_file("base\\App.EXE"));  // relative paths are never looked at
  EXPECT_FALSE(files_.is_file("C:base\\App.EXE"));
  EXPECT_FALSE(files_.is_file(root_ + "/base/App.EXE"));  // nor local ones
  // Two links are followed here: via leads to base, then b.exe leads to App.EXE.
  EXPECT_EQ(files_.canonical_path("C:\\via\\b.exe"), "C:\\base\\App.EXE");
  // The first two \"..\" climb from sub to base and from base to the drive root; the third has
  // nowhere to go and stays there.
  EXPECT_EQ(files_.canonical_path("C:\\base\\sub\\..\\..\\..\\base\\App.EXE"),
            "C:\\base\\App.EXE");  // ".." stops at the drive
  EXPECT_EQ(files_.canonical_path("C:\\base\\dangling.exe"), std::nullopt);
  EXPECT_EQ(files_.canonical_path("C:\\base\\linked"), "C:\\elsewhere");
}

TEST_F(LocalScanTest, NamesAreFoundInAnyCase) {
  EXPECT_TRUE(files_.is_file("C:\\BASE\\app.exe"));
  EXPECT_TRUE(files_.is_dir("c:\\Base\\SUB"));
  EXPECT_EQ(files_.canonical_path("C:\\BASE\\SUB\\DEEP.EXE"), "C:\\base\\sub\\deep.exe");
  // The folder is found on disk first and reported from its local path, so the results carry the
  // stored case and not the pattern's.
  EXPECT_EQ(files_.list_executables(pattern("C:\\BASE\\SUB", "/*.exe")).paths,
            (std::vector<std::string>{"C:\\base\\sub\\deep.exe"}));
  EXPECT_FALSE(files_.is_file("C:\\BASE\\nothing.exe"));
}

TEST_F(LocalScanTest, NothingOutsideTheDriveFolders) {
  // A link out of the drive folders: the file is there, but no drive path names it.
  std::ofstream(drives_ + "/outside.exe") << "x";
  symlink((drives_ + "/outside.exe").c_str(), (root_ + "/base/out.exe").c_str());
  EXPECT_EQ(files_.canonical_path("C:\\base\\out.exe"), std::nullopt);
  // The \"..\" stays at the drive root, so this asks for C:\outside.exe, which does not exist.
  EXPECT_FALSE(files_.is_file("C:\\..\\outside.exe"));
}

TEST_F(LocalScanTest, WithoutDrivesNoDriveExists) {
  unsetenv("KESP_DRIVES");
  EXPECT_FALSE(files_.is_file("C:\\base\\App.EXE"));
  EXPECT_FALSE(files_.is_dir("C:\\"));
  EXPECT_EQ(files_.canonical_path("C:\\base\\App.EXE"), std::nullopt);
  EXPECT_TRUE(files_.list_executables(pattern("C:\\base", "/*.exe")).paths.empty());
  setenv("KESP_DRIVES", "relative/dir", 1);
  EXPECT_FALSE(files_.is_dir("C:\\"));
}

}  // namespace
}  // namespace kesp::core::engine
