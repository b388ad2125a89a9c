/*
 * Checks the scan's own rules (extension, pattern match, entry limit, completeness) and the path
 * tests on a tree in memory, so no disk, permissions or platform are involved. Pattern texts go
 * through the parser, and the fixture's MemoryProgramFiles supplies the entries in the order they
 * were added, which lets the tests compare unsorted lists and say which entry a limit stops at.
 * The tree is rebuilt for each test, so a test may add or remove entries freely, but additions
 * below C:\Apps raise the count that kEntries stands for.
 */
#include "core/engine/program_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/program_files_memory.hpp"

namespace kesp::core::engine {
namespace {

using Paths = std::vector<std::string>;

path::CompiledPattern pattern(std::string_view text) {
  auto p = path::parse_pattern(text);
  EXPECT_TRUE(p.has_value()) << text;
  return std::move(p).value();
}

// In \"..exe\" the last dot is at index 1, so a name precedes the extension; in \".exe\" it is at
// index 0 and nothing does. Exactly three letters must follow the last dot, which rules out
// \"tool.exe1\" and \"a.\".
TEST(HasExeExtension, LastDotAndNotALeadingOnlyDot) {
  EXPECT_TRUE(has_exe_extension("APP.EXE"));
  EXPECT_TRUE(has_exe_extension("a.b.exe"));
  EXPECT_TRUE(has_exe_extension("..exe"));
  EXPECT_FALSE(has_exe_extension(".exe"));
  EXPECT_FALSE(has_exe_extension("setup.exe.bak"));
  EXPECT_FALSE(has_exe_extension("tool.exe1"));
  EXPECT_FALSE(has_exe_extension("exe"));
  EXPECT_FALSE(has_exe_extension("a."));
}

class ScanTest : public ::testing::Test {
 protected:
  // The order of the calls is part of the fixture: the limit tests rely on C.ExE being the fifth
  // entry, counting the base. C:\Other lies outside C:\Apps and adds nothing to the count, though
  // b.exe and Junction lead there.
  void SetUp() override {
    fs.add_file("C:\\Other\\real.exe");
    fs.add_dir("C:\\Apps");
    fs.add_file("C:\\Apps\\.exe");
    fs.add_file("C:\\Apps\\a.exe.old");
    fs.add_link("C:\\Apps\\b.exe", "C:\\Other\\real.exe");
    fs.add_file("C:\\Apps\\C.ExE");
    fs.add_dir("C:\\Apps\\Sub.exe");  // a folder, whatever its name
    fs.add_file("C:\\Apps\\Sub.exe\\deep.exe");
    fs.add_unreadable("C:\\Apps\\Locked");
    fs.add_link("C:\\Apps\\Junction", "C:\\Other");
    fs.add_file("C:\\Apps\\readme.txt");
  }
  // Entries under C:\Apps, the base counted.
  static constexpr std::uint64_t kEntries = 10;

  MemoryProgramFiles fs;
};

// Sub.exe is not listed itself, being a folder, but it is entered, so deep.exe is found.
TEST_F(ScanTest, ExeOnlySkipsFoldersLinksAndOtherExtensions) {
  const ScanResult r = fs.list_executables(pattern("C:\\Apps\\**\\*.exe"));
  EXPECT_EQ(r.paths, (Paths{"C:\\Apps\\C.ExE", "C:\\Apps\\Sub.exe\\deep.exe"}));
  EXPECT_TRUE(r.complete);
}

// Without .exe in the pattern the extension test does not apply, so .exe and a.exe.old are taken.
// The base appears as the pattern spelled it, c:\apps, while the names below keep their stored
// case.
TEST_F(ScanTest, StarPatternTakesEveryRegularFileThatMatches) {
  const ScanResult r = fs.list_executables(pattern("c:\\apps\\*"));
  EXPECT_EQ(r.paths, (Paths{"c:\\apps\\.exe", "c:\\apps\\a.exe.old", "c:\\apps\\C.ExE",
                            "c:\\apps\\readme.txt"}));
}

TEST_F(ScanTest, EntryLimitCountsEveryEntry) {
  const auto p = pattern("C:\\Apps\\**\\*.exe");
  const ScanResult none = fs.list_executables_limited(p, 0);
  EXPECT_TRUE(none.paths.empty());
  EXPECT_FALSE(none.complete);
  const ScanResult exact = fs.list_executables_limited(p, kEntries);
  EXPECT_TRUE(exact.complete);
  EXPECT_EQ(exact.paths.size(), 2U);
  const ScanResult short_by_one = fs.list_executables_limited(p, kEntries - 1);
  EXPECT_FALSE(short_by_one.complete);
  // base, .exe, a.exe.old, b.exe, C.ExE: the fifth entry is the last one examined.
  const ScanResult five = fs.list_executables_limited(p, 5);
  // What was found before the limit is kept, so an incomplete result can still hold paths.
  EXPECT_EQ(five.paths, (Paths{"C:\\Apps\\C.ExE"}));
  EXPECT_FALSE(five.complete);
}

// gone.exe sits between deep.exe and after.exe, so finding after.exe shows that the walk goes on
// within the same folder. The two additions raise the count from 10 to 12.
TEST_F(ScanTest, UnreadableEntriesCountButDoNotStopTheWalk) {
  fs.add_unreadable("C:\\Apps\\Sub.exe\\gone.exe");
  fs.add_file("C:\\Apps\\Sub.exe\\after.exe");
  const auto p = pattern("C:\\Apps\\**\\*.exe");
  const ScanResult r = fs.list_executables(p);
  EXPECT_EQ(r.paths, (Paths{"C:\\Apps\\C.ExE", "C:\\Apps\\Sub.exe\\deep.exe",
                            "C:\\Apps\\Sub.exe\\after.exe"}));
  EXPECT_TRUE(fs.list_executables_limited(p, kEntries + 2).complete);
  EXPECT_FALSE(fs.list_executables_limited(p, kEntries + 1).complete);
}

TEST_F(ScanTest, MissingBaseIsEmptyAndComplete) {
  const auto p = pattern("C:\\Nowhere\\*.exe");
  EXPECT_EQ(fs.list_executables(p), (ScanResult{{}, true}));
  // The failed base is itself one entry.
  EXPECT_TRUE(fs.list_executables_limited(p, 1).complete);
  // The one entry for the failed base already exceeds a limit of 0.
  EXPECT_FALSE(fs.list_executables_limited(p, 0).complete);
}

// The reported path keeps Junction, as the pattern wrote it, and does not switch to C:\Other.
TEST_F(ScanTest, BaseThroughAJunctionIsWalkedLinksBelowAreNot) {
  fs.add_link("C:\\Apps\\Other", "C:\\Apps\\Sub.exe");
  EXPECT_EQ(fs.list_executables(pattern("C:\\Apps\\Junction\\*.exe")).paths,
            (Paths{"C:\\Apps\\Junction\\real.exe"}));
  // C:\Apps\Junction and C:\Apps\Other lead elsewhere and stay out of a walk of C:\Apps.
  const ScanResult r = fs.list_executables(pattern("C:\\Apps\\**\\real.exe"));
  EXPECT_TRUE(r.paths.empty());
}

// Such a pattern names no folder to start from. The walk counter tells a walk that was never made
// from one that found nothing.
TEST_F(ScanTest, LeadingDoubleStarIsNeverWalked) {
  const ScanResult r = fs.list_executables(pattern("**\\*.exe"));
  EXPECT_EQ(r, (ScanResult{{}, true}));
  EXPECT_EQ(fs.walks(), 0U);
}

TEST_F(ScanTest, FileTestsFollowLinks) {
  EXPECT_TRUE(fs.is_file("C:\\Apps\\b.exe"));
  EXPECT_TRUE(fs.is_file("c:/apps/c.exe"));
  EXPECT_FALSE(fs.is_file("C:\\Apps"));
  EXPECT_FALSE(fs.is_file("C:\\Apps\\Locked"));
  EXPECT_FALSE(fs.is_file("C:\\Apps\\missing.exe"));
  EXPECT_TRUE(fs.is_dir("C:\\Apps\\Junction"));
  EXPECT_FALSE(fs.is_dir("C:\\Apps\\C.ExE"));
  // The target need not exist when the link is added; following it then fails, so the path is not
  // a file and has no canonical form.
  fs.add_link("C:\\Apps\\dangling.exe", "C:\\Gone\\x.exe");
  EXPECT_FALSE(fs.is_file("C:\\Apps\\dangling.exe"));
  EXPECT_EQ(fs.canonical_path("C:\\Apps\\dangling.exe"), std::nullopt);
}

// Links in the middle and at the end are both followed, the verbatim prefix is dropped, and a bare
// drive gains its backslash. An unreadable entry has no canonical path.
TEST_F(ScanTest, CanonicalPathResolvesLinksAndStoredCase) {
  EXPECT_EQ(fs.canonical_path("c:\\apps\\junction\\REAL.EXE"), "C:\\Other\\real.exe");
  EXPECT_EQ(fs.canonical_path("\\\\?\\C:\\apps\\b.exe"), "C:\\Other\\real.exe");
  EXPECT_EQ(fs.canonical_path("C:\\apps\\sub.exe\\..\\c.exe"), "C:\\Apps\\C.ExE");
  EXPECT_EQ(fs.canonical_path("c:"), "C:\\");
  EXPECT_EQ(fs.canonical_path("C:\\Apps\\Locked"), std::nullopt);
  EXPECT_EQ(fs.canonical_path("relative\\x"), std::nullopt);
  // A link to itself has to end in no result instead of being followed forever.
  fs.add_link("C:\\Loop", "C:\\Loop");
  EXPECT_EQ(fs.canonical_path("C:\\Loop"), std::nullopt);
}

// Removal ignores case like the lookups. The second call returns false, which shows that the
// folder went along with its content.
TEST_F(ScanTest, RemoveTakesTheSubtree) {
  EXPECT_TRUE(fs.remove("c:\\apps\\sub.exe"));
  EXPECT_FALSE(fs.is_file("C:\\Apps\\Sub.exe\\deep.exe"));
  EXPECT_FALSE(fs.remove("C:\\Apps\\Sub.exe"));
}

}  // namespace
}  // namespace kesp::core::engine
